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

import os
import stat
from typing import Any, Iterable, Sequence, Union

import dask.bag

from . import Error, PathArg, has_memory_functions, library_version
from ._scan import Record, scan_data, scan_one, walk

# RAVELIN_ARENA_BYTES of ravelin.h: the largest image the library takes.
ARENA_BYTES = 256 * 1024 * 1024


def _is_url(paths: Any) -> bool:
    items = [paths] if isinstance(paths, str) else paths if isinstance(paths, list) else []
    return bool(items) and all(isinstance(p, str) and ("://" in p or "::" in p) for p in items)


def _too_large(name: str, size: int | None) -> Record:
    told = f"{size} bytes" if size is not None else f"more than {ARENA_BYTES} bytes"
    return {"file": name, "error": f"image too large ({told}): {name}"}


def scan_open_file(of: Any, tags: Sequence[str] | None = None, decode: bool = False) -> Record:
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
