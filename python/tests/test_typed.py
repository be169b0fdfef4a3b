"""Typed values: tags, Report.value and scan(typed=True) against exiftool's
numbers and a hand-built EXIF block; typed values written by set; the
report's name lookups."""

from __future__ import annotations

import datetime as dt
import json
import pickle
import re
import shutil
import struct
import subprocess
from fractions import Fraction

import pytest

import ravelin
from conftest import SAMPLE_FILES, SAMPLES

UTC = dt.timezone.utc


def _exiftool_numbers(path) -> dict:
    if shutil.which("exiftool") is None:
        pytest.skip("exiftool is not installed")
    # exiftool exits 1 for a file it reads with errors, and still answers.
    out = subprocess.run(["exiftool", "-n", "-j", "-G1", str(path)], capture_output=True, check=False)
    return {k.split(":", 1)[1]: v for k, v in json.loads(out.stdout or b"[{}]")[0].items()
            if k.split(":", 1)[0] in ("IFD0", "ExifIFD", "GPS")}


def _floats(v) -> list[float] | None:
    """A typed number or tuple of numbers as floats; None for anything else."""
    items = v if isinstance(v, tuple) else (v,)
    if not items or not all(isinstance(x, (int, float, Fraction)) and not isinstance(x, bool)
                            for x in items):
        return None
    return [float(x) for x in items]


# exiftool -n still converts these from APEX units.
APEX = {"ShutterSpeedValue", "ApertureValue", "MaxApertureValue"}


@pytest.mark.parametrize("path", [p for p in SAMPLE_FILES if p.suffix != ".bmp"], ids=lambda p: p.name)
def test_numbers_and_dates_agree_with_exiftool(path):
    theirs = _exiftool_numbers(path)
    try:
        ours = ravelin.tags(path)
    except ravelin.Error:
        return  # a file the library refuses has no tags to compare
    for name, value in ours.items():
        if name not in theirs:
            continue
        want = theirs[name]
        if name in APEX:
            continue
        if isinstance(value, dt.datetime):  # some files write 2015-06-29T18:19:12
            digits = re.sub(r"\D", "", str(want))[:14]  # GPSDateStamp: the date alone
            assert value.strftime("%Y%m%d%H%M%S")[:len(digits)] == digits, name
            continue
        got = _floats(value)
        if got is None or isinstance(want, str) and not want.replace(" ", "").replace(".", "").replace("-", "").isdigit():
            continue
        wanted = [float(x) for x in str(want).split()]
        if len(wanted) == 1 and len(got) == 3 and name in ("GPSLatitude", "GPSLongitude"):
            got = [got[0] + got[1] / 60 + got[2] / 3600]  # exiftool -n gives the degrees
        assert got == pytest.approx(wanted, rel=1e-6, abs=1e-9), name


# ---- a hand-built EXIF block ----

def _tiff(dirs: list[list[tuple]], big_endian: bool) -> bytes:
    """A TIFF block of directories (IFD0 first), each a list of (tag, type,
    count, value bytes little-endian or a directory index to point at)."""
    o = ">" if big_endian else "<"
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 9: 4, 10: 8, 11: 4, 12: 8}
    widths = {3: "H", 4: "L", 5: "L", 9: "l", 10: "l", 11: "f", 12: "d"}
    starts, at = [], 8
    for d in dirs:
        starts.append(at)
        at += 2 + 12 * len(d) + 4
    heads, tail = b"", b""
    for d in dirs:
        head = struct.pack(o + "H", len(d))
        for tag, typ, count, value in d:
            if isinstance(value, int):  # a pointer to a directory
                raw = struct.pack(o + "L", starts[value])
            else:
                raw = value
                if typ in widths:  # the little-endian numbers in the block's order
                    w = "<" + widths[typ]
                    n = struct.calcsize(w)
                    raw = b"".join(struct.pack(o + widths[typ], *struct.unpack(w, raw[i:i + n]))
                                   for i in range(0, len(raw), n))
            if len(raw) <= 4:
                field = raw.ljust(4, b"\0")
            else:
                field = struct.pack(o + "L", at + len(tail))
                tail += raw + b"\0" * (len(raw) % 2)
            head += struct.pack(o + "HHL", tag, typ, count) + field
        heads += head + b"\0\0\0\0"
    return (b"MM\0*" if big_endian else b"II*\0") + struct.pack(o + "L", 8) + heads + tail


def _rationals(*pairs, signed=False) -> bytes:
    return b"".join(struct.pack("<ll" if signed else "<LL", n, d) for n, d in pairs)


def _ascii(s: str) -> tuple:
    raw = s.encode() + b"\0"
    return 2, len(raw), raw


def _jpeg_with(tmp_path, tiff: bytes):
    bare = tmp_path / "bare.jpg"
    ravelin.strip(SAMPLES / "canon-a20.jpg", bare)
    body = bare.read_bytes()
    app1 = b"Exif\0\0" + tiff
    out = tmp_path / "typed.jpg"
    out.write_bytes(body[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + body[2:])
    return out


TYPED_CASES = {
    "Make": "Cam",  # trailing spaces and NULs dropped
    "ModifyDate": None,  # blank
    "Orientation": 6,
    "ISO": (100, 200),
    "ExposureTime": None,  # zero denominator
    "FNumber": Fraction(71, 10),
    "ExposureCompensation": Fraction(-2, 3),
    "ExifVersion": b"0231",
    "DateTimeOriginal": dt.datetime(2020, 2, 29, 23, 59, 58, 250000,
                                    tzinfo=dt.timezone(dt.timedelta(hours=9, minutes=30))),
    "CreateDate": None,  # month 13
    "0xBEEF": pytest.approx(1.5),
    "0xBEF0": (0.25, -2.0),
    "GPSVersionID": (2, 3, 0, 0),
    "GPSLatitude": (Fraction(41), Fraction(2559, 50), Fraction(0)),
    "GPSDateStamp": dt.datetime(2011, 1, 13, 14, 33, 35, 620000, tzinfo=UTC),
    "UserComment": "hello",
    "Nothing": None,
}


@pytest.fixture(params=[False, True], ids=["II", "MM"])
def typed_jpeg(request, tmp_path):
    ifd0 = [(0x010F, *_ascii("Cam  \0")), (0x0112, 3, 1, b"\6\0"),
            (0x0132, *_ascii("    :  :     :  :  ")), (0x8769, 4, 1, 1), (0x8825, 4, 1, 2)]
    exif = [(0x829A, 5, 1, _rationals((1, 0))), (0x829D, 5, 1, _rationals((71, 10))),
            (0x8827, 3, 2, struct.pack("<HH", 100, 200)), (0x9000, 7, 4, b"0231"),
            (0x9003, *_ascii("2020:02:29 23:59:58")), (0x9004, *_ascii("2021:13:01 00:00:00")),
            (0x9011, *_ascii("+09:30")), (0x9204, 10, 1, _rationals((-2, 3), signed=True)),
            (0x9286, 7, 13, b"ASCII\0\0\0hello"), (0x9291, *_ascii("25")),
            (0xBEEF, 11, 1, struct.pack("<f", 1.5)), (0xBEF0, 12, 2, struct.pack("<dd", 0.25, -2.0))]
    gps = [(0x0000, 1, 4, bytes([2, 3, 0, 0])), (0x0002, 5, 3, _rationals((41, 1), (5118, 100), (0, 1))),
           (0x0007, 5, 3, _rationals((14, 1), (33, 1), (3562, 100))), (0x001D, *_ascii("2011:01:13"))]
    return _jpeg_with(tmp_path, _tiff([ifd0, exif, gps], request.param))


def test_typing_rules_in_both_byte_orders(typed_jpeg):
    assert ravelin.tags(typed_jpeg, list(TYPED_CASES)) == TYPED_CASES
    assert ravelin.tags_data(typed_jpeg.read_bytes(), ["FNumber"]) == {"FNumber": Fraction(71, 10)}
    report = ravelin.read(typed_jpeg)
    assert report.value("datetimeoriginal") == TYPED_CASES["DateTimeOriginal"]
    record = ravelin.scan_one(typed_jpeg, ["ISO", "Make"], typed=True)
    assert (record["ISO"], record["Make"]) == ((100, 200), "Cam")


def test_text_items_and_failures():
    iptc = SAMPLES / "iptc-be.jpg"
    assert ravelin.tags(iptc, ["City", "2:25"]) == ravelin.get_many(iptc, ["City", "2:25"])
    with pytest.raises(ravelin.NotFoundError):
        ravelin.tags(SAMPLES / "no-such.jpg", ["Make"])
    with pytest.raises(ravelin.Error, match="malformed query"):
        ravelin.tags(iptc, ["2:"])
    # More names than one library call takes, all answered.
    many = ravelin.tags(iptc, ["City"] * 300 + ["Make"])
    assert many == {"City": "Pasadena", "Make": "Canon"}


def test_report_value_from_memory_is_not_pickled():
    data = (SAMPLES / "canon-a20.jpg").read_bytes()
    report = ravelin.read_data(data, decode=False)
    assert report.value("ExposureTime") == Fraction(1, 250)
    again = pickle.loads(pickle.dumps(report))
    assert again.exif["model"] == "Canon PowerShot A20"
    with pytest.raises(ValueError, match="unpickled"):
        again.value("ExposureTime")
    on_disk = pickle.loads(pickle.dumps(ravelin.read(SAMPLES / "canon-a20.jpg", decode=False)))
    assert on_disk.value("FNumber") == 9


# ---- typed values written ----

@pytest.mark.parametrize("edits, want", [
    ({"DateTimeOriginal": dt.datetime(2020, 5, 1, 8, 9, 10, 500000,
                                      tzinfo=dt.timezone(dt.timedelta(hours=-5, minutes=-30)))},
     {"DateTimeOriginal": dt.datetime(2020, 5, 1, 8, 9, 10, 500000,
                                      tzinfo=dt.timezone(dt.timedelta(hours=-5, minutes=-30))),
      "OffsetTimeOriginal": "-05:30", "SubSecTimeOriginal": "5"}),
    ({"ModifyDate": dt.datetime(2021, 1, 2, 3, 4, 5)},
     {"ModifyDate": dt.datetime(2021, 1, 2, 3, 4, 5), "OffsetTime": None}),
    ({"ExposureTime": Fraction(1, 3), "ISO": 800, "FNumber": 2.8},
     {"ExposureTime": Fraction(1, 3), "ISO": 800, "FNumber": Fraction(14, 5)}),
    ({"LensInfo": (24, 70, Fraction(28, 10), 4.0)},
     {"LensInfo": (Fraction(24), Fraction(70), Fraction(14, 5), Fraction(4))}),
])
def test_set_takes_typed_values(tmp_path, edits, want):
    out = tmp_path / "out.jpg"
    ravelin.set(SAMPLES / "canon-a20.jpg", out, edits)
    assert ravelin.tags(out, list(want)) == want


@pytest.mark.parametrize("value", [True, None, [None], [["one"]], dt.date(2020, 1, 1)])
def test_set_refuses_values_it_cannot_write(tmp_path, value):
    out = tmp_path / "out.jpg"
    with pytest.raises(TypeError, match="a value must be"):
        ravelin.set(SAMPLES / "canon-a20.jpg", out, {"Keywords": value})
    assert not out.exists()


def test_report_blocks_look_names_up_ignoring_case():
    report = ravelin.read(SAMPLES / "iphone4-gps-be.jpg", decode=False)
    assert report.exif["make"] == report.exif[0]["MAKE"] == "Apple"
    assert report.exif["fnumber"] == 2.8  # in the Exif directory
    assert report.exif["gpslatituderef"] == "N"
    with pytest.raises(KeyError):
        report.exif["nothing"]
    iptc = ravelin.read(SAMPLES / "iptc-be.jpg", decode=False).iptc
    assert iptc["supplementalcategories"] == "SPO"
    assert iptc[0].get_all("SupplementalCategories") == ["SPO", "SOC"]
