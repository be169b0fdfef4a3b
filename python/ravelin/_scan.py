"""Scanning many files with threads or a pool of worker processes.

Each thread calls on a library context of its own, so threads scan in
parallel within this process; worker processes do so as well, each with its
own contexts. `scan_one` is a module-level function so that it pickles for
a pool or a Dask cluster.
"""

from __future__ import annotations

import functools
import multiprocessing
import os
import sys
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Iterable, Iterator, Sequence, Union

from . import (Error, PathArg, _c, get_many, get_many_data, gps, gps_data, read, read_data,
               tags as _tags, tags_data)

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


def scan_one(path: PathArg, tags: Sequence[str] | None = None, decode: bool = False,
             typed: bool = False) -> Record:
    """One file's record: {"file": path as str, then "report" (a Report)
    when tags is None, else one member per tag (its value or None: text as
    `get_many` gives it, or with typed=True the value `ravelin.tags`
    gives), then "lat", "lng", "altitude" (None where the file has no
    position)}; on failure {"file": path, "error": the library's message}.
    Never raises for a file the library refuses."""
    return _record(os.fsdecode(path), path, tags, decode, (read, _tags if typed else get_many, gps))


def scan_data(data: Any, name: str, tags: Sequence[str] | None = None,
              decode: bool = False, typed: bool = False) -> Record:
    """`scan_one` for an image held in memory, recorded under `name`
    (needs the library's memory functions)."""
    return _record(name, data, tags, decode,
                   (read_data, tags_data if typed else get_many_data, gps_data))


def _walk_takes(name: str) -> bool:
    """The library's rule for the files of a directory walk (the tool's -r
    follows the same): those whose name or content says image, the ones the
    library cannot read included, which then give error records. It touches
    no library state, so it needs no lock."""
    return bool(_c.ravelin_walk_takes(os.fsencode(name)))


def walk(paths: Union[PathArg, Iterable[PathArg]]) -> list[str]:
    """The files named in `paths`, directories walked in sorted order for
    the files whose name or content says image (see `_walk_takes`)."""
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
            files.extend(f for f in (os.path.join(root, n) for n in sorted(names)) if _walk_takes(f))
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


def _walk_likely_directories(names: list[str]) -> list[str]:
    """walk(names), but a name with an image extension is taken for a file
    unlooked-at: a stat per name would cost this process, which takes every
    record, more than a worker spends on the file. The rare directory named
    like an image is found by a worker, as the library refuses to read it,
    and walked where it stands."""
    files: list[str] = []
    for name in names:
        if _walk_takes(name):
            files.append(name)
        else:
            files.extend(walk(name))
    return files


def _path_record(path: str, tags: Sequence[str] | None, decode: bool,
                 typed: bool = False) -> Record | None:
    """scan_one's record, or None for a directory that is still to be walked."""
    record = scan_one(path, tags, decode, typed)
    if "error" in record and os.path.isdir(path):
        return None
    return record


def scan(paths: Union[PathArg, Iterable[PathArg]], tags: Sequence[str] | None = None,
         workers: int | None = None, decode: bool = False, typed: bool = False,
         threads: int | None = None) -> Iterator[Record]:
    """Yields one record (see `scan_one`, typed as there) per file of
    `paths` (files, and directories walked for the files whose name or
    content says image), in input order.
    `workers` processes run the calls (default: one per usable core;
    1 runs them in this process), or, with `threads` given, that many
    threads of this process (each on a library context of its own; no
    worker processes then). Threads pay where the library's work dominates
    (decoding reports); cheap queries are bound by the interpreter's lock,
    which each record's Python work holds. Failures come as error records."""
    if isinstance(tags, (str, bytes)):
        tags = [tags]
    tags = None if tags is None else list(tags)
    if threads is not None and (workers is not None or threads < 1):
        raise ValueError("ravelin.scan: threads must be at least 1, and not given with workers")
    if workers is None:
        workers = _default_workers()
    if workers < 1:
        raise ValueError("ravelin.scan: workers must be at least 1")
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    names = _walk_likely_directories([os.fsdecode(p) for p in paths])
    fn = functools.partial(_path_record, tags=tags, decode=decode, typed=typed)
    if threads is not None:
        return _threaded(fn, names, threads)
    return _run(fn, names, workers)


def _threaded(fn: Any, names: list[str], threads: int) -> Iterator[Record]:
    """The records of fn over names from `threads` threads, in input order,
    a directory among them replaced by the records of its walk."""
    # Chunks, as for the processes: a future per file would cost more than
    # a cheap query.
    chunk = max(1, min(64, len(names) // (threads * 16)))
    parts = [names[lo:lo + chunk] for lo in range(0, len(names), chunk)]
    with ThreadPoolExecutor(max_workers=threads) as pool:
        for part, records in zip(parts, pool.map(lambda ns: [fn(n) for n in ns], parts)):
            for name, record in zip(part, records):
                if record is None:
                    yield from _threaded(fn, walk(name), threads)
                else:
                    yield record


def _run(fn: Any, names: list[str], workers: int) -> Iterator[Record]:
    """The records of fn over names, a directory among them replaced by the
    records of its walk, with up to `workers` processes."""
    workers = min(workers, len(names))
    return _pooled(fn, names, workers) if workers > 1 else _serial(fn, names)


def _serial(fn: Any, names: list[str]) -> Iterator[Record]:
    for name in names:
        record = fn(name)
        if record is None:
            yield from _serial(fn, walk(name))
        else:
            yield record


# Chunks a worker holds at a time: one it works on and two waiting, so that
# it never waits for this process between two chunks.
_CHUNKS_AHEAD = 3


def _serve(conn: Any, names: list[str], fn: Any) -> None:
    """A worker's loop: the records of names[lo:hi] for each (lo, hi) asked."""
    try:
        while (task := conn.recv()) is not None:
            lo, hi = task
            try:
                conn.send((True, [fn(n) for n in names[lo:hi]]))
            except Exception as e:  # a fault, not a file's failure: raised in the parent
                conn.send((False, e))
    except (EOFError, OSError, KeyboardInterrupt):
        pass  # the parent is gone or stopping
    finally:
        conn.close()


def _pooled(fn: Any, names: list[str], workers: int) -> Iterator[Record]:
    """The records of names from `workers` processes. Chunks go to the workers
    in turn and are read back in the same turn, so they arrive in input
    order with no thread, lock or reordering in this process, which takes
    every record and would otherwise bound the scan. Each worker inherits
    (fork) or is given (spawn) the list of names once; a chunk is asked for
    by its bounds."""
    # Many chunks per worker keep the turns even when some files cost more;
    # at most 64 files, so that a chunk of reports (some 40 KB) fits in the
    # pipe and the worker goes on with its next chunk before its turn comes.
    chunk = max(1, min(64, len(names) // (workers * 16)))
    bounds = [(lo, min(lo + chunk, len(names))) for lo in range(0, len(names), chunk)]
    ctx = _context()
    conns, procs = [], []
    try:
        for _ in range(workers):
            mine, theirs = ctx.Pipe()
            proc = ctx.Process(target=_serve, args=(theirs, names, fn), daemon=True)
            proc.start()
            theirs.close()
            conns.append(mine)
            procs.append(proc)
        def post(k: int) -> None:
            try:
                conns[k % workers].send(bounds[k])
            except OSError:
                pass  # the worker is gone: reading its turn reports it

        sent = min(len(bounds), workers * _CHUNKS_AHEAD)
        for k in range(sent):
            post(k)
        for i, (lo, hi) in enumerate(bounds):
            conn = conns[i % workers]
            try:
                ok, payload = conn.recv()
            except (EOFError, OSError):
                procs[i % workers].join(1)
                raise Error(f"ravelin.scan: a worker process ended unexpectedly "
                            f"(exit code {procs[i % workers].exitcode})") from None
            if not ok:
                raise payload
            if sent < len(bounds):  # the same worker's turn comes round again
                post(sent)
                sent += 1
            for name, record in zip(names[lo:hi], payload):
                if record is None:  # a directory: walked here, scanned by workers of its own
                    yield from _run(fn, walk(name), workers)
                else:
                    yield record
    finally:
        for conn in conns:
            try:
                conn.send(None)
            except OSError:
                pass
            conn.close()
        for proc in procs:
            proc.join(1)
            if proc.is_alive():
                proc.terminate()
                proc.join()
