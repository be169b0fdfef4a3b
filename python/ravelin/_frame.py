"""Records of a tag scan as a pandas DataFrame (pandas is needed only here,
imported when a frame is made).

Columns: "file", the tags in the order asked, "lat", "lng", "altitude",
"error" (None for a file that was read), whatever the records hold; the
position float64. Each
tag column's dtype follows its values: integers Int64 (nullable), other
numbers and rationals float64 (with exact=True the Fractions also in an
object column "<tag>:fraction"), dates datetime64[ns, UTC] when every date
of the column is aware, else datetime64[ns] (naive, wall-clock time), and
object for text, bytes, tuples and mixtures. A column without any value is
object.
"""

from __future__ import annotations

import datetime as dt
from fractions import Fraction
from typing import Any, Iterable, Sequence

POSITION = ("lat", "lng", "altitude")
FRACTION_SUFFIX = ":fraction"


def columns(tags: Sequence[str]) -> list[str]:
    return ["file", *tags, *POSITION, "error"]


def _kind(values: list[Any]) -> str:
    present = [v for v in values if v is not None]
    if not present:
        return "object"
    if all(isinstance(v, int) and not isinstance(v, bool) for v in present):
        return "Int64"
    if all(isinstance(v, (int, float, Fraction)) and not isinstance(v, bool) for v in present):
        return "float64"
    if all(isinstance(v, dt.datetime) for v in present):
        return "datetime64[ns, UTC]" if all(v.tzinfo for v in present) else "datetime64[ns]"
    return "object"


def column(pd: Any, values: list[Any], dtype: str) -> Any:
    """values as a pandas Series of dtype; a value the dtype cannot hold
    leaves the column object."""
    try:
        if dtype == "float64":
            return pd.Series([float(v) if v is not None else None for v in values], dtype="float64")
        if dtype == "datetime64[ns, UTC]":
            return pd.Series(pd.to_datetime([v.astimezone(dt.timezone.utc) if isinstance(v, dt.datetime)
                                             and v.tzinfo else None for v in values], utc=True))
        if dtype == "datetime64[ns]":
            return pd.Series(pd.to_datetime([v.replace(tzinfo=None) if isinstance(v, dt.datetime)
                                             else None for v in values]), dtype="datetime64[ns]")
        return pd.Series(values, dtype=dtype)
    except (TypeError, ValueError, OverflowError, AttributeError):
        return pd.Series(values, dtype="object")


def to_pandas(records: Iterable[dict[str, Any]], tags: Sequence[str] | None = None,
              exact: bool = False, dtypes: dict[str, str] | None = None) -> Any:
    """The DataFrame of tag-scan records; tags default to the keys of the
    first record that is not an error. dtypes, when given, fixes the
    dtype of each named column instead of its values."""
    import pandas as pd

    records = list(records)
    if tags is None:
        first = next((r for r in records if "error" not in r), {})
        tags = [k for k in first if k not in ("file", "report", *POSITION)]
    data: dict[str, Any] = {}
    for name in columns(tags):
        values = [r.get(name) for r in records]
        dtype = (dtypes or {}).get(name) or ("float64" if name in POSITION else
                                             _kind(values) if name in tags else "object")
        data[name] = column(pd, values, dtype)
        if exact and name in tags and any(isinstance(v, Fraction) for v in values):
            data[name + FRACTION_SUFFIX] = pd.Series(
                [v if isinstance(v, Fraction) else None for v in values], dtype="object")
    return pd.DataFrame(data, index=pd.RangeIndex(len(records)))
