"""Typed values built from the library's typed answers: the stored TIFF
type, count, byte order and value bytes of the item `get` answers with.

The rules: integers as int, rationals as Fraction (None for a zero
denominator), FLOAT and DOUBLE as float, more than one element as a tuple,
ASCII as str, UNDEFINED as bytes, IPTC, XMP and PNG text as str, and the
EXIF dates as datetime. Nothing here raises for what a file holds: a value
that cannot be read is None.
"""

from __future__ import annotations

import datetime as _dt
import re
import struct
from fractions import Fraction
from typing import Any

# TIFF field types and the struct code of one element.
_INT_CODES = {1: "B", 3: "H", 4: "L", 6: "b", 8: "h", 9: "l", 13: "L"}
_FLOAT_CODES = {11: "f", 12: "d"}
_RATIONAL_CODES = {5: "LL", 10: "ll"}
_ASCII, _UNDEFINED = 2, 7

# Tags whose value get gives as text whatever their type: UserComment with
# its character code, and the XP tags (UCS-2 in BYTEs). Their text comes
# from get, which holds the one decoding of them.
TEXT_TAGS = frozenset({0x9286, 0x9C9B, 0x9C9C, 0x9C9D, 0x9C9E, 0x9C9F})

# Each date tag with its time-zone offset and its fraction of a second.
_DATE_PARTS = {
    ("ifd0", 0x0132): ("OffsetTime", "SubSecTime"),
    ("exif", 0x9003): ("OffsetTimeOriginal", "SubSecTimeOriginal"),
    ("exif", 0x9004): ("OffsetTimeDigitized", "SubSecTimeDigitized"),
}
_GPS_DATE, _GPS_TIME = ("gps", 0x001D), "GPS:TimeStamp"

# What a date needs beyond its own value, asked with every query.
COMPANIONS = tuple(n for parts in _DATE_PARTS.values() for n in parts) + (_GPS_TIME,)

# The names of the date tags, as set takes them, to their numbers.
_DATE_NAMES = {"datetime": 0x0132, "modifydate": 0x0132, "datetimeoriginal": 0x9003,
               "datetimedigitized": 0x9004, "createdate": 0x9004}
_NUMBERED = re.compile(r"(?:unknown_)?0x([0-9a-f]{1,4})")

_DATE = re.compile(r"\s*(\d{4})[:-](\d\d)[:-](\d\d)(?:[ T](\d\d):(\d\d)(?::(\d\d))?)?")
_OFFSET = re.compile(r"\s*([+-])(\d\d):?(\d\d)\s*$")


# The library's typed answer, whose members come in this order; a regular
# expression reads the few fixed members faster than a JSON parser does.
_ANSWER = re.compile(rb'\{"type":(\d+),"count":(\d+)(?:,"order":"(II|MM)")?,"place":"([a-z0-9]+)"'
                     rb'(?:,"tag":(\d+))?,"hex":"([0-9a-f]*)"')


def parse(answer: bytes | None) -> dict[str, Any] | None:
    """The library's typed answer as a dict (as its JSON reads), None for
    nothing found."""
    m = _ANSWER.match(answer) if answer else None
    if m is None:
        return None
    t, count, order, place, tag, hexed = m.groups()
    a: dict[str, Any] = {"type": int(t), "count": int(count), "place": place.decode(), "hex": hexed.decode()}
    if order is not None:
        a["order"] = order.decode()
        a["tag"] = int(tag)
    return a


def _text(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode("utf-8", "surrogateescape")


def _elements(a: dict[str, Any], raw: bytes) -> list[Any] | None:
    """The numbers of a numeric entry, only the whole ones held; None for a
    type that is not numeric."""
    t = a["type"]
    order = ">" if a.get("order") == "MM" else "<"
    if t in _RATIONAL_CODES:
        pairs = struct.iter_unpack(order + _RATIONAL_CODES[t], raw[:len(raw) // 8 * 8])
        return [Fraction(n, d) if d else None for n, d in pairs]
    code = _INT_CODES.get(t) or _FLOAT_CODES.get(t)
    if code is None:
        return None
    size = struct.calcsize(order + code)
    return [v for (v,) in struct.iter_unpack(order + code, raw[:len(raw) // size * size])]


def value(a: dict[str, Any] | None) -> Any:
    """The Python value of one parsed typed answer (dates not yet joined
    with their parts)."""
    if a is None:
        return None
    raw = bytes.fromhex(a["hex"])
    t = a["type"]
    if "order" not in a or t == _ASCII:  # IPTC, XMP and PNG text; EXIF ASCII
        text = _text(raw)
        return text.rstrip(" ") if "order" in a else text
    numbers = _elements(a, raw)
    if numbers is None:
        return raw
    count = min(a["count"], len(numbers))
    if count == 0:
        return None
    return numbers[0] if count == 1 else tuple(numbers[:count])


def _offset(text: Any) -> _dt.timezone | None:
    m = _OFFSET.match(text) if isinstance(text, str) else None
    if not m:
        return None
    minutes = int(m[2]) * 60 + int(m[3])
    if minutes >= 24 * 60:
        return None
    return _dt.timezone(_dt.timedelta(minutes=-minutes if m[1] == "-" else minutes))


def _microseconds(text: Any) -> int:
    digits = text.strip() if isinstance(text, str) else ""
    return int(digits[:6].ljust(6, "0")) if digits.isdigit() else 0


def exif_date(text: Any, offset: Any = None, subsec: Any = None) -> _dt.datetime | None:
    """A datetime of "YYYY:MM:DD HH:MM:SS", aware when offset is a valid
    "+HH:MM"; None for a blank or impossible date."""
    m = _DATE.match(text) if isinstance(text, str) else None
    if not m:
        return None
    try:
        return _dt.datetime(*(int(g or 0) for g in m.groups()), _microseconds(subsec),
                            tzinfo=_offset(offset))
    except ValueError:
        return None


def _gps_datetime(date: Any, stamp: Any) -> _dt.datetime | _dt.date | None:
    """GPSDateStamp with GPSTimeStamp (hours, minutes, seconds as
    fractions) as an aware UTC datetime; the date alone without a usable
    time stamp."""
    day = exif_date(date)
    if day is None:
        return None
    if not (isinstance(stamp, tuple) and len(stamp) == 3 and None not in stamp):
        return day.date()
    h, m, s = stamp
    try:
        return (_dt.datetime(day.year, day.month, day.day, tzinfo=_dt.timezone.utc)
                + _dt.timedelta(hours=float(h), minutes=float(m), seconds=float(s)))
    except (OverflowError, ValueError):
        return None


def is_date(a: dict[str, Any] | None) -> bool:
    return a is not None and "tag" in a and ((a["place"], a["tag"]) in _DATE_PARTS
                                             or (a["place"], a["tag"]) == _GPS_DATE)


def joined(a: dict[str, Any], v: Any, parts: dict[str, Any]) -> Any:
    """The datetime of a date tag's answer a (is_date) and its value v;
    parts holds the values of COMPANIONS."""
    key = (a["place"], a["tag"])
    if key == _GPS_DATE:
        return _gps_datetime(v, parts.get(_GPS_TIME))
    offset, subsec = _DATE_PARTS[key]
    return exif_date(v, parts.get(offset), parts.get(subsec))


def date_parts_of_key(key: str) -> tuple[str, str] | None:
    """The (offset, fraction of a second) tags that go with a date tag's
    key, None for a key that names no date tag."""
    folded = key.casefold()
    m = _NUMBERED.fullmatch(folded)
    number = int(m[1], 16) if m else _DATE_NAMES.get(folded)
    for (_, tag), parts in _DATE_PARTS.items():
        if tag == number:
            return parts
    return None


def exif_date_edits(key: str, when: _dt.datetime) -> list[tuple[str, str]]:
    """(key, text) edits that write a datetime: the date as EXIF writes it,
    and for a date tag its offset when `when` is aware and its fraction of
    a second when it has one."""
    edits = [(key, when.strftime("%Y:%m:%d %H:%M:%S"))]
    parts = date_parts_of_key(key)
    if parts is None:
        return edits
    offset = when.utcoffset()
    if offset is not None:
        minutes = int(offset.total_seconds()) // 60
        sign = "-" if minutes < 0 else "+"
        edits.append((parts[0], f"{sign}{abs(minutes) // 60:02d}:{abs(minutes) % 60:02d}"))
    if when.microsecond:
        edits.append((parts[1], f"{when.microsecond:06d}".rstrip("0")))
    return edits
