"""The whole-file report, decoded without losing repeated keys or order."""

from __future__ import annotations

import json
import operator
from dataclasses import dataclass, field, fields
from typing import Any, Iterator


_MISSING = object()


class Items(list):
    """A JSON object as a list of (key, value) pairs in file order.

    Keys can repeat (a repeated IPTC dataset, a tag written twice), so this
    is not a dict: `get` answers with the first value of a key and `get_all`
    with every one. Nested objects (the "Exif" and "GPS" directories) are
    Items too.
    """

    def __getitem__(self, key: Any) -> Any:
        """items[i] is the i-th pair; items["make"] the first value of that
        name, letter case ignored, looked for here and then in the nested
        directories (IFD0, then "Exif", then "GPS"). KeyError when none has it."""
        if not isinstance(key, str):
            return super().__getitem__(key)
        found = self._find(key.casefold())
        if found is _MISSING:
            raise KeyError(key)
        return found

    def _find(self, folded: str) -> Any:
        nested = []
        for k, v in self:
            if k.casefold() == folded:
                return v
            if isinstance(v, Items):
                nested.append(v)
        for v in nested:
            found = v._find(folded)
            if found is not _MISSING:
                return found
        return _MISSING

    def get(self, key: str, default: Any = None) -> Any:
        return next((v for k, v in self if k == key), default)

    def get_all(self, key: str) -> list[Any]:
        return [v for k, v in self if k == key]

    def walk(self, prefix: str = "") -> Iterator[tuple[str, Any]]:
        """Every leaf as ("Exif/ExposureTime", value), nested directories
        joined with "/"."""
        for k, v in self:
            if isinstance(v, Items):
                yield from v.walk(prefix + k + "/")
            else:
                yield prefix + k, v


class Blocks(list):
    """The blocks of one kind (a report's `exif` or `iptc`), in file order:
    blocks[0] is the first; blocks["make"] the first value of that name in
    any of them, as `Items` looks names up."""

    def __getitem__(self, key: Any) -> Any:
        if not isinstance(key, str):
            return super().__getitem__(key)
        for block in self:
            found = block._find(key.casefold())
            if found is not _MISSING:
                return found
        raise KeyError(key)


_PLAIN = ("file_size", "width", "height", "format", "count")
_DECODE_FAILED = "cannot decode image ("


@dataclass
class Report:
    """What `read` returns.

    Plain members: `file_size`, `width`, `height` (both 0 when the pixels
    could not be decoded; `warning` then holds the library's message),
    `format` ("jpeg", "png" or "bmp") and `count` (the number of metadata
    blocks). `items` holds the metadata blocks in file order as (key, value)
    pairs: ("exif", Items), ("xmp", str), ("iptc", Items); `exif`, `xmp`
    and `iptc` list the blocks of one kind, and `exif` and `iptc` also
    look names up in their blocks, letter case ignored
    (`report.exif["make"]`; `get_all` on a block gives every value of a
    repeated key). `value(name)` gives a tag's typed value. Text that is not UTF-8 in the
    file is decoded with surrogateescape.
    """

    file_size: int
    width: int
    height: int
    format: str
    count: int
    items: Items = field(default_factory=Items)
    warning: str | None = None
    _text: str = field(default="", repr=False)
    # Where the report was read from, for value(): a file is read again;
    # bytes in memory are kept with the report but not pickled.
    _source: Any = field(default=None, repr=False, compare=False)

    @property
    def exif(self) -> Blocks:
        return Blocks(self.items.get_all("exif"))

    @property
    def xmp(self) -> list[str]:
        return self.items.get_all("xmp")

    @property
    def iptc(self) -> Blocks:
        return Blocks(self.items.get_all("iptc"))

    def value(self, name: str) -> Any:
        """The typed value of one tag (see `ravelin.tags`), read from the
        report's file as it is now (or from the bytes it was read from);
        None when it holds none. Raises Error as `ravelin.tags` does."""
        if self._source is None:
            raise ValueError("ravelin: this report was unpickled from one of bytes in memory, "
                             "which it does not carry")
        from . import _tags  # the package imports this module first
        return _tags(self._source, (name,))[name]

    def to_json(self) -> str:
        """The library's report text, unchanged."""
        return self._text

    def __reduce__(self) -> tuple[Any, tuple[Any, ...]]:
        # Rebuilt by one call with its members: reports cross from scan's
        # worker processes by the hundred thousand, and this pickles and
        # unpickles in about 60 % of the time the instance dict takes.
        members = _members(self)
        if self._source is not None and self._source.path is None:
            members = members[:-1] + (None,)
        return Report, members


_members = operator.attrgetter(*(f.name for f in fields(Report)))


def parse_report(raw: bytes, error: str, source: Any = None) -> Report:
    text = raw.decode("utf-8", "surrogateescape")
    top = json.loads(text, object_pairs_hook=Items)
    plain = {k: top.get(k) for k in _PLAIN}
    blocks = Items((k, v) for k, v in top if k not in _PLAIN)
    warning = None
    if plain["width"] == 0 and plain["height"] == 0 and error.startswith(_DECODE_FAILED):
        warning = error
    return Report(items=blocks, warning=warning, _text=text, _source=source, **plain)
