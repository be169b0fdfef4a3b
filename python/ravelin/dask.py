"""Scanning with Dask, on one machine or a cluster.

    import ravelin.dask
    bag = ravelin.dask.read_bag("/photos", tags=["DateTimeOriginal"])
    records = bag.compute()          # or bag.to_dataframe(), on any scheduler
    frame = ravelin.dask.read_dataframe("/photos", tags=["DateTimeOriginal", "FNumber"])

which is the same as

    import dask.bag, ravelin
    dask.bag.from_sequence(ravelin.walk("/photos")).map(ravelin.scan_one, tags=[...])

Each Dask worker process loads its own copy of the library. Paths must be
readable from the workers (a shared file system); with a library that reads
from memory, URLs go through fsspec instead, so archives in object storage
or in zip files are read without temporary files.
"""

from __future__ import annotations

import os
import stat
from typing import Any, Iterable, Sequence, Union

import dask.bag

from . import PathArg
from ._frame import columns, to_pandas
from ._scan import Record, scan_data, scan_one, walk

# RAVELIN_ARENA_BYTES of ravelin.h: the largest image the library takes.
ARENA_BYTES = 256 * 1024 * 1024


def _is_url(paths: Any) -> bool:
    items = [paths] if isinstance(paths, str) else paths if isinstance(paths, list) else []
    return bool(items) and all(isinstance(p, str) and ("://" in p or "::" in p) for p in items)


def _too_large(name: str, size: int | None) -> Record:
    told = f"{size} bytes" if size is not None else f"more than {ARENA_BYTES} bytes"
    return {"file": name, "error": f"image too large ({told}): {name}"}


def scan_open_file(of: Any, tags: Sequence[str] | None = None, decode: bool = False,
                   typed: bool = False) -> Record:
    """The record of one fsspec OpenFile, read into memory on the worker:
    at most ARENA_BYTES + 1 bytes, so that an endless or oversized stream
    costs no more than the largest image. A local file that is not a
    regular file (a FIFO, a device) is refused without being opened, as the
    library refuses it by path."""
    name = getattr(of, "full_name", None) or of.path
    from fsspec.implementations.local import LocalFileSystem
    if isinstance(getattr(of, "fs", None), LocalFileSystem):
        try:
            st = os.stat(of.path)
        except OSError as e:
            return {"file": name, "error": f"cannot read {name} ({e})"}
        if not stat.S_ISREG(st.st_mode):
            return {"file": name, "error": f"cannot read {name}"}
        if st.st_size > ARENA_BYTES:
            return _too_large(name, st.st_size)
    try:
        with of as f:
            data = f.read(ARENA_BYTES + 1)
            if len(data) > ARENA_BYTES:
                size = getattr(f, "size", None)
                return _too_large(name, size if isinstance(size, int) else None)
    except OSError as e:
        return {"file": name, "error": f"cannot read {name} ({e})"}
    return scan_data(data, name, tags, decode, typed)


class RecordBag(dask.bag.Bag):
    """A bag of scan records whose to_dataframe() knows the columns: "file",
    the tags (or "report"), "lat", "lng", "altitude" and "error", which no
    single record holds all of (a failed file has only "file" and "error")."""

    _tags: Sequence[str] | None = None

    def to_dataframe(self, meta: Any = None, columns: Any = None, optimize_graph: bool = True) -> Any:
        if meta is None and columns is None:
            import pandas as pd
            names = _columns(self._tags)
            meta = pd.DataFrame({n: pd.Series(dtype="float64" if n in ("lat", "lng", "altitude")
                                              else "object") for n in names})
        return super().to_dataframe(meta=meta, columns=columns, optimize_graph=optimize_graph)


def _columns(tags: Sequence[str] | None) -> list[str]:
    return columns(tags) if tags is not None else ["file", "report", "lat", "lng", "altitude", "error"]


def read_bag(paths: Union[PathArg, Iterable[PathArg]], tags: Sequence[str] | None = None,
             decode: bool = False, npartitions: int | None = None,
             storage_options: dict[str, Any] | None = None, typed: bool = False) -> RecordBag:
    """A Dask bag of the records `ravelin.scan` would give for `paths`, in
    the same order (typed as there); its to_dataframe() has every column,
    "error" included. Local paths and directories are walked here and read on
    the workers by path. URLs ("file://...", "zip://*.jpg::file:///a.zip",
    "s3://bucket/*.jpg", ...) are opened with fsspec.open_files (with
    `storage_options`) and read into memory on the workers."""
    if _is_url(paths):
        import fsspec
        files = list(fsspec.open_files(paths, mode="rb", **(storage_options or {})))
        fn: Any = scan_open_file
    else:
        files, fn = walk(paths), scan_one  # type: ignore[assignment]
    tags = [tags] if isinstance(tags, str) else None if tags is None else list(tags)
    if not files:
        bag = dask.bag.from_sequence([], npartitions=1)
    else:
        parts = npartitions or min(len(files), 100)
        bag = dask.bag.from_sequence(files, npartitions=parts).map(fn, tags=tags, decode=decode,
                                                                   typed=typed)
    records = RecordBag(bag.dask, bag.name, bag.npartitions)
    records._tags = tags
    return records


def read_dataframe(paths: Union[PathArg, Iterable[PathArg]], tags: Sequence[str], typed: bool = True,
                   exact: bool = False, npartitions: int | None = None,
                   storage_options: dict[str, Any] | None = None) -> Any:
    """A Dask DataFrame of a tag scan of `paths` (see `read_bag`), with the
    columns and dtypes of `ravelin.to_pandas`: "file", the tags, "lat",
    "lng", "altitude", "error". The dtypes come from the first partition
    (computed here) and hold for every partition; a value another partition
    holds that its column's dtype cannot (text in an Int64 column) fails
    that partition's conversion, so ask for such tags with typed=False."""
    import dask.dataframe

    tags = [tags] if isinstance(tags, str) else list(tags)
    bag = read_bag(paths, tags=tags, npartitions=npartitions, storage_options=storage_options,
                   typed=typed)
    parts = bag.to_delayed()
    first = to_pandas(parts[0].compute(), tags, exact=exact)
    dtypes = {n: str(t) for n, t in first.dtypes.items()}
    frames = [dask.delayed(to_pandas)(p, tags, exact, dtypes) for p in parts]
    return dask.dataframe.from_delayed(frames, meta=first.iloc[:0])
