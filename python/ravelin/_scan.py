"""Scanning many files with a pool of worker processes.

The library serialises calls within a process, so parallel work needs
processes; each worker has its own copy of the library's static state.
`scan_one` is a module-level function so that it pickles for a pool or a
Dask cluster.
"""

from __future__ import annotations

import functools
import multiprocessing
import os
import sys
from typing import Any, Iterable, Iterator, Sequence, Union

from . import Error, PathArg, get_many, get_many_data, gps, gps_data, read, read_data

# What a directory walk picks up; files named explicitly are always scanned
# (the library tells formats by their first bytes, not by the name).
IMAGE_SUFFIXES = (".jpg", ".jpeg", ".jpe", ".png", ".bmp")

Record = dict[str, Any]


def _record(name: str, src: Any, tags: Sequence[str] | None, decode: bool,
            fns: tuple[Any, Any, Any]) -> Record:
    read_fn, get_many_fn, gps_fn = fns
    try:
        record: Record = {"file": name}
        if tags is None:
            record["report"] = read_fn(src, decode=decode)
        else:
            record.update(get_many_fn(src, tags))
        pos = gps_fn(src)
        record["lat"] = pos.lat if pos else None
        record["lng"] = pos.lng if pos else None
        record["altitude"] = pos.altitude if pos else None
        return record
    except (Error, ValueError) as e:
        return {"file": name, "error": getattr(e, "message", str(e))}


def scan_one(path: PathArg, tags: Sequence[str] | None = None, decode: bool = False) -> Record:
    """One file's record: {"file": path as str, then "report" (a Report)
    when tags is None, else one member per tag (its value or None), then
    "lat", "lng", "altitude" (None where the file has no position)}; on
    failure {"file": path, "error": the library's message}. Never raises
    for a file the library refuses."""
    return _record(os.fsdecode(path), path, tags, decode, (read, get_many, gps))


def scan_data(data: Any, name: str, tags: Sequence[str] | None = None,
              decode: bool = False) -> Record:
    """`scan_one` for an image held in memory, recorded under `name`
    (needs the library's memory functions)."""
    return _record(name, data, tags, decode, (read_data, get_many_data, gps_data))


def walk(paths: Union[PathArg, Iterable[PathArg]]) -> list[str]:
    """The files named in `paths`, directories walked in sorted order for
    the files with an image suffix."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    files: list[str] = []
    for p in paths:
        p = os.fsdecode(p)
        if not os.path.isdir(p):
            files.append(p)
            continue
        for root, dirs, names in os.walk(p):
            dirs.sort()
            files.extend(os.path.join(root, n) for n in sorted(names)
                         if os.path.splitext(n)[1].lower() in IMAGE_SUFFIXES)
    return files


def _default_workers() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _context() -> multiprocessing.context.BaseContext:
    # fork needs no `if __name__ == "__main__":` guard in the caller's script;
    # elsewhere spawn, where each worker loads the library anew.
    if sys.platform.startswith("linux"):
        return multiprocessing.get_context("fork")
    return multiprocessing.get_context("spawn")


def scan(paths: Union[PathArg, Iterable[PathArg]], tags: Sequence[str] | None = None,
         workers: int | None = None, decode: bool = False) -> Iterator[Record]:
    """Yields one record (see `scan_one`) per file of `paths` (files, and
    directories walked for files with an image suffix), in input order.
    `workers` processes run the calls (default: one per usable core;
    1 runs them in this process). Failures come as error records."""
    if isinstance(tags, (str, bytes)):
        tags = [tags]
    tags = None if tags is None else list(tags)
    if workers is None:
        workers = _default_workers()
    if workers < 1:
        raise ValueError("ravelin.scan: workers must be at least 1")
    files = walk(paths)
    fn = functools.partial(scan_one, tags=tags, decode=decode)
    workers = min(workers, len(files))
    if workers <= 1:
        return map(fn, files)
    return _pooled(fn, files, workers)


def _pooled(fn: Any, files: list[str], workers: int) -> Iterator[Record]:
    # Chunks amortise the pool's messaging; a few per worker keep them balanced.
    chunk = max(1, min(256, len(files) // (workers * 4)))
    with _context().Pool(workers) as pool:
        yield from pool.imap(fn, files, chunksize=chunk)
