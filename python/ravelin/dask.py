"""Scanning with Dask, on one machine or a cluster.

    import ravelin.dask
    bag = ravelin.dask.read_bag("/photos", tags=["DateTimeOriginal"])
    records = bag.compute()          # or bag.to_dataframe(), on any scheduler

which is the same as

    import dask.bag, ravelin
    dask.bag.from_sequence(ravelin.walk("/photos")).map(ravelin.scan_one, tags=[...])

Each Dask worker process loads its own copy of the library. Paths must be
readable from the workers (a shared file system); with a library that reads
from memory, URLs go through fsspec instead, so archives in object storage
or in zip files are read without temporary files.
"""

from __future__ import annotations

from typing import Any, Iterable, Sequence, Union

import dask.bag

from . import Error, PathArg, has_memory_functions, library_version
from ._scan import Record, scan_data, scan_one, walk


def _is_url(paths: Any) -> bool:
    items = [paths] if isinstance(paths, str) else paths if isinstance(paths, list) else []
    return bool(items) and all(isinstance(p, str) and ("://" in p or "::" in p) for p in items)


def scan_open_file(of: Any, tags: Sequence[str] | None = None, decode: bool = False) -> Record:
    """The record of one fsspec OpenFile, read into memory on the worker."""
    name = getattr(of, "full_name", None) or of.path
    try:
        with of as f:
            data = f.read()
    except OSError as e:
        return {"file": name, "error": f"cannot read {name} ({e})"}
    return scan_data(data, name, tags, decode)


def read_bag(paths: Union[PathArg, Iterable[PathArg]], tags: Sequence[str] | None = None,
             decode: bool = False, npartitions: int | None = None,
             storage_options: dict[str, Any] | None = None) -> dask.bag.Bag:
    """A Dask bag of the records `ravelin.scan` would give for `paths`, in
    the same order. Local paths and directories are walked here and read on
    the workers by path. URLs ("file://...", "zip://*.jpg::file:///a.zip",
    "s3://bucket/*.jpg", ...) are opened with fsspec.open_files (with
    `storage_options`) and read into memory on the workers; that needs a
    library with the memory functions and raises Error otherwise."""
    if _is_url(paths):
        if not has_memory_functions():
            raise Error(f"ravelin.dask: URLs need a library that reads from memory "
                        f"(loaded: {library_version})")
        import fsspec
        files = list(fsspec.open_files(paths, mode="rb", **(storage_options or {})))
        fn: Any = scan_open_file
    else:
        files, fn = walk(paths), scan_one  # type: ignore[assignment]
    if not files:
        return dask.bag.from_sequence([], npartitions=1)
    parts = npartitions or min(len(files), 100)
    return dask.bag.from_sequence(files, npartitions=parts).map(fn, tags=tags, decode=decode)
