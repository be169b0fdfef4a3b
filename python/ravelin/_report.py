"""The whole-file report, decoded without losing repeated keys or order."""

from __future__ import annotations

import json
import operator
from dataclasses import dataclass, field, fields
from typing import Any, Iterator


class Items(list):
    """A JSON object as a list of (key, value) pairs in file order.

    Keys can repeat (a repeated IPTC dataset, a tag written twice), so this
    is not a dict: `get` answers with the first value of a key and `get_all`
    with every one. Nested objects (the "Exif" and "GPS" directories) are
    Items too.
    """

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
    and `iptc` list the blocks of one kind. Text that is not UTF-8 in the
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

    @property
    def exif(self) -> list[Items]:
        return self.items.get_all("exif")

    @property
    def xmp(self) -> list[str]:
        return self.items.get_all("xmp")

    @property
    def iptc(self) -> list[Items]:
        return self.items.get_all("iptc")

    def to_json(self) -> str:
        """The library's report text, unchanged."""
        return self._text

    def __reduce__(self) -> tuple[Any, tuple[Any, ...]]:
        # Rebuilt by one call with its members: reports cross from scan's
        # worker processes by the hundred thousand, and this pickles and
        # unpickles in about 60 % of the time the instance dict takes.
        return Report, _members(self)


_members = operator.attrgetter(*(f.name for f in fields(Report)))


def parse_report(raw: bytes, error: str) -> Report:
    text = raw.decode("utf-8", "surrogateescape")
    top = json.loads(text, object_pairs_hook=Items)
    plain = {k: top.get(k) for k in _PLAIN}
    blocks = Items((k, v) for k, v in top if k not in _PLAIN)
    warning = None
    if plain["width"] == 0 and plain["height"] == 0 and error.startswith(_DECODE_FAILED):
        warning = error
    return Report(items=blocks, warning=warning, _text=text, **plain)
