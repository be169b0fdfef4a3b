"""Read and write the metadata of JPEG, PNG and BMP files (EXIF, IPTC IIM,
XMP and PNG text) through the ravelin shared library.

Threads run calls in parallel: each thread calls on a library context of
its own, made on its first call, with no lock between threads. The options
(`options`) are process-wide and apply to every thread's context. For work
over many files use `scan` (threads or worker processes) or `ravelin.dask`
(a cluster).

Paths are `str`, `bytes` or `os.PathLike`. Text results are `str`; bytes
that are not UTF-8 are decoded with surrogateescape (`get_bytes` gives the
raw value). "Nothing found" is `None`; failures raise `Error` or one of its
subclasses, chosen by the library's error code, with its message.
"""

from __future__ import annotations

import ctypes
import datetime
import functools
import json
import os
from contextlib import contextmanager
from dataclasses import dataclass
from fractions import Fraction
from typing import Any, BinaryIO, Iterable, Iterator, Mapping, Sequence, Union

from . import _lib, _typed
from ._errors import (CorruptFileError, Error, FileMissingError, InvalidArgumentError, LimitError,
                      NotFoundError, PermissionDeniedError, UnsupportedFormatError, WriteError,
                      error_for)
from ._report import Items, Report, parse_report

__version__ = "0.3.0"

_c, library_version = _lib.open_library(__version__)

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Buffer = Union[bytes, bytearray, memoryview]
Source = Union[PathArg, BinaryIO]

__all__ = [
    "Error", "NotFoundError", "FileMissingError", "PermissionDeniedError", "UnsupportedFormatError",
    "CorruptFileError", "WriteError", "LimitError", "InvalidArgumentError",
    "Report", "Items", "GPS", "Options", "options", "library_version",
    "read", "get", "get_bytes", "get_many", "tags", "tags_data", "gps", "set", "add", "copy", "strip",
    "remove",
    "read_data", "get_data", "get_many_data", "gps_data", "has_memory_functions",
    "scan", "scan_one", "scan_data", "walk", "to_pandas",
]


# ---- arguments ----

def _no_nul(b: bytes, what: str) -> bytes:
    # ctypes would pass the text cut at the NUL, silently naming another file or tag.
    if b"\0" in b:
        raise ValueError(f"ravelin: {what} contains a NUL byte")
    return b


def _path(p: PathArg) -> bytes:
    return _no_nul(os.fsencode(p), "path")


def _text(s: str | bytes, what: str) -> bytes:
    if isinstance(s, str):
        s = s.encode("utf-8", "surrogateescape")
    elif not isinstance(s, (bytes, bytearray)):
        raise TypeError(f"ravelin: {what} must be str or bytes, not {type(s).__name__}")
    return _no_nul(bytes(s), what)


Value = Union[str, bytes, int, float, Fraction, datetime.datetime, Sequence[Union[int, float, Fraction]]]


def _number_text(v: Any) -> str | None:
    if isinstance(v, bool):
        return None
    if isinstance(v, Fraction):
        return f"{v.numerator}/{v.denominator}"
    return repr(v) if isinstance(v, (int, float)) else None


def _numbers(v: Any) -> bool:
    return isinstance(v, (list, tuple)) and bool(v) and all(_number_text(x) is not None for x in v)


def _value(v: Any) -> bytes:
    if isinstance(v, (str, bytes)):
        return _text(v, "value")
    # A tag of several numbers ("LensInfo"): the library takes them
    # separated by spaces.
    text = " ".join(map(_number_text, v)) if _numbers(v) else _number_text(v)
    if text is None:
        raise TypeError(f"ravelin: a value must be str, bytes, int, float, Fraction, datetime "
                        f"or a list of numbers, not {type(v).__name__}")
    return _text(text, "value")


class _Input:
    """A file path (relative to the directory open as dir_fd, when set), or
    bytes already in memory (with the library's memory functions)."""

    __slots__ = ("path", "data", "dir_fd")

    def __init__(self, path: bytes | None, data: Any = None, dir_fd: int | None = None) -> None:
        self.path = path
        self.data = data
        self.dir_fd = dir_fd

    @property
    def name(self) -> str | None:
        """The path as messages name it; None for bytes in memory."""
        return os.fsdecode(self.path) if self.path is not None else None

    def call(self, ctx: int, fn: str, *extra: Any) -> Any:
        """ravelin_ctx_<fn> for a path, ravelin_ctx_<fn>_at for a path in a
        directory, ravelin_ctx_<fn>_mem for bytes."""
        if self.dir_fd is not None:
            return getattr(_c, f"ravelin_ctx_{fn}_at")(ctx, self.dir_fd, self.path, *extra)
        if self.path is not None:
            return getattr(_c, "ravelin_ctx_" + fn)(ctx, self.path, *extra)
        return getattr(_c, f"ravelin_ctx_{fn}_mem")(ctx, self.data, len(self.data), *extra)


def _buffer(data: Buffer) -> Any:
    if isinstance(data, bytes):
        return data
    if not isinstance(data, (bytearray, memoryview)):
        raise TypeError(f"ravelin: data must be bytes, bytearray or memoryview, "
                        f"not {type(data).__name__}")
    view = memoryview(data)
    if view.readonly or not view.c_contiguous:
        return view.tobytes()
    view = view.cast("B")
    return (ctypes.c_char * len(view)).from_buffer(view)


def _source(src: Source, dir_fd: int | None = None) -> _Input:
    if dir_fd is not None:
        # As the os module's dir_fd: a path to open from that directory.
        if hasattr(src, "read"):
            raise TypeError("ravelin: dir_fd is for paths, not file objects")
        if not isinstance(dir_fd, int) or isinstance(dir_fd, bool):
            raise TypeError(f"ravelin: dir_fd must be an int, not {type(dir_fd).__name__}")
        return _Input(_path(src), dir_fd=dir_fd)  # type: ignore[arg-type]
    if hasattr(src, "read"):
        data = src.read()  # type: ignore[union-attr]
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("ravelin: a file object must be opened in binary mode")
        return _Input(None, _buffer(data))
    return _Input(_path(src))  # type: ignore[arg-type]


# ---- calls ----
# Each runs on this thread's context (_ctx()), whose texts it copies before
# the thread's next call.

_KEEP_PIXELS, _JPEG_QUALITY, _REPORT_DECODE, _MAX_PIXELS, _XMP_PROPERTIES, _MWG_READ, _SYNC = range(1, 8)
# The package's process-wide option settings, applied to each thread's
# context before its next call; _generation counts the changes.
_settings = {_KEEP_PIXELS: 0, _JPEG_QUALITY: 95, _REPORT_DECODE: 1, _MAX_PIXELS: 178956970,
             _XMP_PROPERTIES: 0, _MWG_READ: 0, _SYNC: 0}
_generation = 0


def _ctx() -> int:
    cx = getattr(_lib.LOCAL, "ctx", None)
    if cx is None:
        cx = _lib.LOCAL.ctx = _lib.Context(_c)
    if cx.generation != _generation:
        # Read first: a change made meanwhile is applied by the next call.
        generation = _generation
        for number, value in list(_settings.items()):
            _c.ravelin_ctx_set_option(cx.handle, number, value)
        cx.generation = generation
    return cx.handle


def _fail(ctx: int, names: tuple[str | None, ...]) -> Error:
    message = _c.ravelin_ctx_last_error(ctx).decode("utf-8", "surrogateescape")
    return error_for(message or "ravelin: the library failed without a message",
                     _c.ravelin_ctx_last_error_code(ctx), tuple(n for n in names if n))


def _get(inp: _Input, tag: bytes) -> bytes | None:
    ctx = _ctx()
    raw = inp.call(ctx, "get", tag)
    if raw:
        return raw
    if _c.ravelin_ctx_last_error_code(ctx):
        raise _fail(ctx, (inp.name,))
    return None


# Queries one ravelin_get_many call takes (RAVELIN_GET_MANY_MAX).
_GET_MANY_MAX = 256


# Callers ask for the same few tags file after file: their C array is built
# once. (The tags are the keys of the answer, so they are hashable.)
@functools.lru_cache(maxsize=64)
def _query_array(tags: tuple[str | bytes, ...]) -> Any:
    encoded = [_text(t, "tag") for t in tags]
    return (ctypes.c_char_p * len(encoded))(*encoded)


def _call_many(inp: _Input, fn: str, tags: tuple[Any, ...]) -> list[bytes | None]:
    """The answers of one ravelin_get_many-shaped call (fn: "get_many" or
    "get_typed", file or memory form) for at most _GET_MANY_MAX tags, None
    for nothing found."""
    queries = _query_array(tags)
    values = (ctypes.c_char_p * len(tags))()
    ctx = _ctx()
    if inp.call(ctx, fn, queries, len(tags), values) != 1:
        raise _fail(ctx, (inp.name,))
    # Reading an element copies its text, as the next call overwrites it.
    return [v or None for v in values]


def _get_many(inp: _Input, tags: tuple[Any, ...]) -> dict[Any, str | None]:
    answers: dict[Any, str | None] = {}
    for i in range(0, max(len(tags), 1), _GET_MANY_MAX):  # more than one call takes
        chunk = tags[i:i + _GET_MANY_MAX]
        answers.update(zip(chunk, map(_decoded, _call_many(inp, "get_many", chunk))))
    return answers


def _tags(inp: _Input, tags: tuple[Any, ...]) -> dict[Any, Any]:
    answers: dict[Any, Any] = {}
    text_tags = []
    step = _GET_MANY_MAX - len(_typed.COMPANIONS)
    for i in range(0, max(len(tags), 1), step):
        chunk = tags[i:i + step]
        raw = _call_many(inp, "get_typed", chunk + _typed.COMPANIONS)
        parts: dict[str, Any] | None = None  # the companions' values, once a date needs them
        for t, r in zip(chunk, raw):
            a = _typed.parse(r)
            v = _typed.value(a)
            if a is not None and "order" in a:
                if a["tag"] in _typed.TEXT_TAGS:
                    text_tags.append(t)
                elif _typed.is_date(a):
                    if parts is None:
                        parts = {n: _typed.value(_typed.parse(c))
                                 for n, c in zip(_typed.COMPANIONS, raw[len(chunk):])}
                    v = _typed.joined(a, v, parts)
            answers[t] = v
    if text_tags:
        answers.update(_get_many(inp, tuple(text_tags)))
    return answers


def _read(inp: _Input, decode: bool) -> Report:
    with _option_for_call(_REPORT_DECODE, int(decode)) as ctx:
        raw = inp.call(ctx, "read")
        err = _c.ravelin_ctx_last_error(ctx).decode("utf-8", "surrogateescape")
        if not raw:
            raise _fail(ctx, (inp.name,))
    return parse_report(raw, err, inp)


def _gps(inp: _Input) -> GPS | None:
    ctx = _ctx()
    raw = inp.call(ctx, "gps")
    if not raw and _c.ravelin_ctx_last_error_code(ctx):
        raise _fail(ctx, (inp.name,))
    return GPS(**json.loads(raw)) if raw else None


def _decoded(raw: bytes | None) -> str | None:
    return None if raw is None else raw.decode("utf-8", "surrogateescape")


# ---- options ----

def _set_option(number: int, value: int) -> None:
    global _generation
    ctx = _ctx()
    # The library checks the value; a refused one changes nothing anywhere.
    if _c.ravelin_ctx_set_option(ctx, number, value) != 1:
        raise _fail(ctx, ())
    _settings[number] = value
    _generation += 1


@contextmanager
def _option_for_call(number: int, value: int) -> Iterator[int]:
    """This thread's context with one option set for a call, and then back
    to the package's setting."""
    ctx = _ctx()
    if value == _settings[number]:
        yield ctx
        return
    if _c.ravelin_ctx_set_option(ctx, number, value) != 1:
        raise _fail(ctx, ())
    try:
        yield ctx
    finally:
        _c.ravelin_ctx_set_option(ctx, number, _settings[number])


class _Option:
    def __init__(self, number: int, kind: type) -> None:
        self.number, self.kind = number, kind

    def __get__(self, obj: Any, owner: Any = None) -> Any:
        return self if obj is None else self.kind(_c.ravelin_ctx_get_option(_ctx(), self.number))

    def __set__(self, obj: Any, value: Any) -> None:
        _set_option(self.number, int(value))


class Options:
    """The package's process-wide options, applied to every thread's library
    context; assignments raise `Error` for a value out of range.

    keep_pixels (bool, default False): writers keep the image data where the
        output's format allows instead of re-encoding it. The writers of this
        package set it for each call from their own `keep_pixels` argument.
    jpeg_quality (int, 1 to 100, default 95): quality of re-encoded JPEG output.
    report_decode (bool, default True): `read` decodes the pixels for width
        and height; `read(decode=...)` sets it for its call.
    max_pixels (int, 1 to 2**28, default 178956970): the most pixels of an
        image that is decoded; larger ones fail with "cannot decode image
        (W x H pixels, above the limit of N)".
    xmp_properties (bool, default False): each "xmp" item of a report is
        followed by an "xmp_properties" item, the packet's properties as a
        mapping like the other items (None for a packet that does not parse).
    mwg_read (bool, default False): `get` reads the values kept in EXIF, XMP
        and IPTC at once (Artist, Copyright, DateTimeOriginal, Keywords, ...)
        in the Metadata Working Group's order, EXIF, then XMP, then IPTC.
    sync (bool, default False): writers keep those copies in step: an edit
        of one updates or removes the others the file holds.
    """

    keep_pixels = _Option(_KEEP_PIXELS, bool)
    jpeg_quality = _Option(_JPEG_QUALITY, int)
    report_decode = _Option(_REPORT_DECODE, bool)
    max_pixels = _Option(_MAX_PIXELS, int)
    xmp_properties = _Option(_XMP_PROPERTIES, bool)
    mwg_read = _Option(_MWG_READ, bool)
    sync = _Option(_SYNC, bool)


options = Options()


# ---- reading ----

@dataclass(frozen=True)
class GPS:
    """A position: degrees (south and west negative) and metres (negative
    below sea level); a member the file does not hold is None."""

    lat: float | None = None
    lng: float | None = None
    altitude: float | None = None


def read(path: Source, decode: bool = True, *, dir_fd: int | None = None) -> Report:
    """The whole-file report of a JPEG, PNG or BMP file (or a binary file
    object). With decode=False width and height come from the image header
    and the pixels are not decoded. Pixels that cannot be decoded give a
    report with width and height 0 and `warning` set, not an exception.
    Raises Error (NotFoundError, UnsupportedFormatError, CorruptFileError).

    dir_fd, here and in the other reading functions, is as the os module's:
    a directory's descriptor (os.open, os.fwalk), which a relative path is
    opened from; errors then name the path as given."""
    return _read(_source(path, dir_fd), decode)


def get_bytes(path: Source, tag: str | bytes, *, dir_fd: int | None = None) -> bytes | None:
    """The raw value text of one tag, or None when the file has none."""
    return _get(_source(path, dir_fd), _text(tag, "tag"))


def get(path: Source, tag: str | bytes, *, dir_fd: int | None = None) -> str | None:
    """The value of one tag as text ("NIKON", "0.005", "43/1,28/1,..."), or
    None when the file has none. Tags: EXIF and GPS names or "0x" numbers,
    IPTC names or "record:dataset", "xmp", PNG text keywords; letter case
    is ignored. Raises Error when the file cannot be loaded."""
    return _decoded(get_bytes(path, tag, dir_fd=dir_fd))


def get_many(path: Source, tags: Iterable[str | bytes], *, dir_fd: int | None = None) -> dict[Any, str | None]:
    """{tag: value or None} for each tag, as `get` answers it, from one
    reading of the file. Raises Error as `get` does (a malformed tag among
    them included)."""
    return _get_many(_source(path, dir_fd), tuple(tags))


def tags(path: Source, names: Iterable[str | bytes] | None = None, *,
         dir_fd: int | None = None) -> dict[Any, Any]:
    """{tag: typed value or None} for each of `names` (as `get_many` takes
    them; default: every EXIF and GPS tag the file's report names), from
    the stored values, not their text: int for integer types, Fraction for
    rationals (None for a zero denominator), float for FLOAT and DOUBLE, a
    tuple when the count is above one, str for ASCII (trailing NULs and
    spaces dropped), bytes for UNDEFINED (UserComment and the XP tags as
    str, as `get` gives them), str for IPTC, XMP and PNG text. ModifyDate
    (DateTime), DateTimeOriginal and CreateDate give a datetime, aware when
    the file has their OffsetTime*, with SubSecTime* as microseconds;
    GPSDateStamp gives an aware UTC datetime with GPSTimeStamp (a date
    without it). A blank or impossible date is None. Raises Error as
    `get_many` does."""
    return _tags_of(_source(path, dir_fd), names)


def tags_data(data: Buffer, names: Iterable[str | bytes] | None = None) -> dict[Any, Any]:
    """`tags` for an image held in memory."""
    return _tags_of(_Input(None, _buffer(data)), names)


def _tags_of(inp: _Input, names: Iterable[str | bytes] | None) -> dict[Any, Any]:
    if names is None:
        names = _report_tag_names(_read(inp, False))
    elif isinstance(names, (str, bytes)):
        names = [names]
    return _tags(inp, tuple(names))


def _report_tag_names(report: Report) -> list[str]:
    """The names of the EXIF and GPS tags of a report, each once, sub-directory
    pointers left out."""
    names: dict[str, None] = {}
    for block in report.exif:
        for key, _ in block.walk():
            names.setdefault(key.rpartition("/")[2], None)
    return list(names)


def gps(path: Source, *, dir_fd: int | None = None) -> GPS | None:
    """The file's GPS position, or None when it records no usable one."""
    return _gps(_source(path, dir_fd))


# ---- reading from memory (needs the library's *_mem functions) ----

def has_memory_functions() -> bool:
    """Whether the loaded library reads images from memory: always, since
    the package loads only a library of its own minor version."""
    return True


def read_data(data: Buffer, decode: bool = True) -> Report:
    """`read` for an image held in memory (bytes, bytearray or memoryview)."""
    return _read(_Input(None, _buffer(data)), decode)


def get_data(data: Buffer, tag: str | bytes) -> str | None:
    """`get` for an image held in memory."""
    return get_many_data(data, [tag])[tag]


def get_many_data(data: Buffer, tags: Iterable[str | bytes]) -> dict[Any, str | None]:
    """`get_many` for an image held in memory."""
    return _get_many(_Input(None, _buffer(data)), tuple(tags))


def gps_data(data: Buffer) -> GPS | None:
    """`gps` for an image held in memory."""
    return _gps(_Input(None, _buffer(data)))


# ---- writing ----

def _write(fn: str, args: tuple[bytes, ...], names: tuple[str, ...], keep_pixels: bool) -> None:
    with _option_for_call(_KEEP_PIXELS, int(keep_pixels)) as ctx:
        if getattr(_c, fn)(ctx, *args) != 1:
            raise _fail(ctx, names)


def _edit(path: PathArg, output: PathArg, ops: list[tuple[int, bytes, bytes | None]],
          keep_pixels: bool) -> None:
    """All ops in one library call: the output is written once, as any
    single write is, or not at all."""
    args = (_path(path), _path(output))
    array = (_lib.EditOp * len(ops))(*(_lib.EditOp(*op) for op in ops))
    with _option_for_call(_KEEP_PIXELS, int(keep_pixels)) as ctx:
        if _c.ravelin_ctx_edit(ctx, *args, array, len(ops)) != 1:
            raise _fail(ctx, tuple(os.fsdecode(a) for a in args))


def _ops(kind: int, items: Mapping[str, Value | Sequence[Value]]) -> list[tuple[int, bytes, bytes | None]]:
    """One op per value, a list or tuple giving one for each of its items
    (a repeatable IPTC key), but for a list of numbers, which is one value
    of several ("LensInfo"). A datetime that sets a date tag also sets its
    offset and its fraction of a second."""
    ops = []
    for k, v in items.items():
        for one in (v if isinstance(v, (list, tuple)) and not _numbers(v) else [v]):
            pairs = _typed.exif_date_edits(k, one) if isinstance(one, datetime.datetime) else [(k, one)]
            if kind != _lib.EDIT_SET:
                pairs = pairs[:1]
            ops.extend((kind, _text(key, "key"), _value(x)) for key, x in pairs)
    return ops


def set(path: PathArg, output: PathArg, edits: Mapping[str, Value | Sequence[Value]],
        keep_pixels: bool = True) -> None:
    """Writes `output`: `path` with each key of `edits` set to its value, in
    the mapping's order (keys as the library's set takes them: "Artist",
    "GPS:latitude", "Keywords", a PNG text keyword, ...). A list of values
    of a repeatable IPTC key gives it those items, in order
    ({"Keywords": ["paris", "eiffel"]}). `output` may name `path`.
    keep_pixels=False re-encodes the image (once).
    Values: text, int, float, Fraction (written as "n/d"), a list or tuple
    of numbers for a tag of several ("LensInfo"), or a datetime, written as
    "YYYY:MM:DD HH:MM:SS"; for ModifyDate (DateTime), DateTimeOriginal and
    CreateDate an aware datetime also sets their OffsetTime* to its offset
    ("+02:00"), and microseconds their SubSecTime*.
    Raises Error; a failed call leaves `output` as it was."""
    ops = _ops(_lib.EDIT_SET, edits)
    if not ops:
        raise ValueError("ravelin.set: no edits given")
    _edit(path, output, ops, keep_pixels)


def add(path: PathArg, output: PathArg, items: Mapping[str, Value | Sequence[Value]],
        keep_pixels: bool = True) -> None:
    """Writes `output`: `path` with one more item for each value of `items`
    (a value or a list of them), after those the file holds, in one write:
    a dataset of a repeatable IPTC key ("Keywords", "SupplementalCategories",
    "By-line", "Contact", ...) or an item of the XMP Bag or Seq a key names
    ("dc:subject", "XMP-dc:creator"). Any other key raises Error ("add: KEY
    is not repeatable", "add: KEY is not a Bag or Seq"); a failed call
    leaves `output` as it was."""
    ops = _ops(_lib.EDIT_ADD, items)
    if not ops:
        raise ValueError("ravelin.add: no items given")
    _edit(path, output, ops, keep_pixels)


def remove(path: PathArg, output: PathArg, keys: str | bytes | Iterable[str | bytes],
           keep_pixels: bool = True) -> None:
    """Writes `output`: `path` without the items of each key, in one write.
    Raises Error; a failed call leaves `output` as it was."""
    if isinstance(keys, (str, bytes)):
        keys = [keys]
    ops = [(_lib.EDIT_REMOVE, _text(k, "key"), None) for k in keys]
    if not ops:
        raise ValueError("ravelin.remove: no keys given")
    _edit(path, output, ops, keep_pixels)


def copy(source: PathArg, target: PathArg, output: PathArg, keep_pixels: bool = True) -> None:
    """Writes `output`: the pixels of `target` with all metadata of `source`."""
    args = (_path(source), _path(target), _path(output))
    _write("ravelin_ctx_copy", args, tuple(os.fsdecode(a) for a in args), keep_pixels)


def strip(path: PathArg, output: PathArg, keep_pixels: bool = True) -> None:
    """Writes `output`: the pixels of `path` without any metadata, but for
    what describes the pixels (colour profile, PNG gAMA/cHRM/sRGB/pHYs) and
    an Orientation that turns them."""
    args = (_path(path), _path(output))
    _write("ravelin_ctx_strip", args, tuple(os.fsdecode(a) for a in args), keep_pixels)


from ._scan import scan, scan_data, scan_one, walk  # noqa: E402  (needs the functions above)
from ._frame import to_pandas  # noqa: E402
