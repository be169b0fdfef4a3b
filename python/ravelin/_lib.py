"""Loading the shared library, its declarations, and each thread's context.

A library context holds one call's state (the file's buffer, the result and
error texts, the options): each thread of this process calls on a context
of its own, so calls run in parallel without a lock. Every text a call
returns is copied as the call returns (c_char_p results), before the next
call on that context.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import subprocess
import threading
from pathlib import Path
from typing import Iterator

# Each thread's Context, made on its first call.
LOCAL = threading.local()


class Context:
    """One thread's library context, released with the thread's local data.
    `generation` says which setting of the package's options it holds."""

    __slots__ = ("handle", "generation", "_free")

    def __init__(self, lib: ctypes.CDLL) -> None:
        self.handle = lib.ravelin_ctx_new()
        if not self.handle:
            raise MemoryError("ravelin: cannot create a library context")
        self._free = lib.ravelin_ctx_free
        self.generation = -1

    def __del__(self) -> None:
        if self.handle:
            self._free(self.handle)
            self.handle = None

_NAME = "libravelin.so"


def _checkout_build() -> Path | None:
    # python/ravelin/_lib.py inside a checkout: the build tree is <root>/build.
    root = Path(__file__).resolve().parent.parent.parent
    if (root / "CMakeLists.txt").is_file() and (root / "include" / "ravelin.h").is_file():
        return root / "build" / _NAME
    return None


def _pkg_config_libdir() -> str | None:
    try:
        out = subprocess.run(["pkg-config", "--variable=libdir", "ravelin"],
                             capture_output=True, text=True, timeout=10, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    libdir = out.stdout.strip()
    return libdir if out.returncode == 0 and libdir else None


def _candidates() -> Iterator[tuple[str, str | None]]:
    """(where to look, path or name to load, or None when that place named
    nothing), in order of preference; each place is asked only when the ones
    before it failed."""
    env = os.environ.get("RAVELIN_LIBRARY")
    if env:
        # An explicit choice is the only one tried: falling back silently to
        # another copy would hide a wrong setting.
        yield "RAVELIN_LIBRARY", env
        return
    bundled = Path(__file__).resolve().parent / _NAME  # put there by the package's build
    yield "the package's own copy", str(bundled) if bundled.exists() else None
    build = _checkout_build()
    yield ("the checkout's build tree" if build else "the checkout's build tree (not imported from a checkout)",
           str(build) if build else None)
    yield "ctypes.util.find_library('ravelin')", ctypes.util.find_library("ravelin")
    libdir = _pkg_config_libdir()
    yield "pkg-config ravelin", os.path.normpath(os.path.join(libdir, _NAME)) if libdir else None


def _load() -> ctypes.CDLL:
    tried: list[str] = []
    for origin, target in _candidates():
        if target is None:
            tried.append(f"{origin}: nothing found")
        elif os.sep in target and not os.path.exists(target):
            tried.append(f"{origin}: {target} (no such file)")
        else:
            try:
                return ctypes.CDLL(target)
            except OSError as e:
                tried.append(f"{origin}: {target} ({e})")
    raise ImportError("ravelin: cannot load libravelin.so; tried:\n  " + "\n  ".join(tried)
                      + "\nSet RAVELIN_LIBRARY to the library's path, or build the library.")


# RAVELIN_EDIT_SET, RAVELIN_EDIT_REMOVE and RAVELIN_EDIT_ADD
EDIT_SET, EDIT_REMOVE, EDIT_ADD = 1, 2, 3


class EditOp(ctypes.Structure):
    """ravelin_edit_op: one set, add or removal of a ravelin_edit call."""

    _fields_ = [("kind", ctypes.c_int32), ("key", ctypes.c_char_p), ("value", ctypes.c_char_p)]


def _declare(lib: ctypes.CDLL) -> None:
    c_char_p, c_int, c_int32, c_void_p, c_size_t = (ctypes.c_char_p, ctypes.c_int, ctypes.c_int32,
                                                     ctypes.c_void_p, ctypes.c_size_t)
    # c_char_p results are copied into bytes by ctypes as the call returns,
    # which is what the library's static result text requires.
    signatures = {
        "ravelin_init": (c_int32, []),
        "ravelin_cleanup": (None, []),
        "ravelin_last_error": (c_char_p, []),
        "ravelin_version": (c_char_p, []),
        "ravelin_set_option": (c_int32, [c_int32, c_int32]),
        "ravelin_walk_takes": (c_int32, [c_char_p]),
        "ravelin_read": (c_char_p, [c_char_p]),
        "ravelin_get": (c_char_p, [c_char_p, c_char_p]),
        "ravelin_gps": (c_char_p, [c_char_p]),
        "ravelin_set": (c_int32, [c_char_p, c_char_p, c_char_p, c_char_p]),
        "ravelin_copy": (c_int32, [c_char_p, c_char_p, c_char_p]),
        "ravelin_strip": (c_int32, [c_char_p, c_char_p]),
        "ravelin_edit": (c_int32, [c_char_p, c_char_p, ctypes.POINTER(EditOp), c_size_t]),
        "ravelin_ctx_new": (c_void_p, []),
        "ravelin_ctx_free": (None, [c_void_p]),
        "ravelin_ctx_last_error": (c_char_p, [c_void_p]),
        "ravelin_ctx_last_error_code": (c_int32, [c_void_p]),
        "ravelin_ctx_set_option": (c_int32, [c_void_p, c_int32, c_int32]),
        "ravelin_ctx_get_option": (c_int32, [c_void_p, c_int32]),
        "ravelin_ctx_read": (c_char_p, [c_void_p, c_char_p]),
        "ravelin_ctx_get": (c_char_p, [c_void_p, c_char_p, c_char_p]),
        "ravelin_ctx_gps": (c_char_p, [c_void_p, c_char_p]),
        "ravelin_ctx_copy": (c_int32, [c_void_p, c_char_p, c_char_p, c_char_p]),
        "ravelin_ctx_strip": (c_int32, [c_void_p, c_char_p, c_char_p]),
        "ravelin_ctx_edit": (c_int32, [c_void_p, c_char_p, c_char_p, ctypes.POINTER(EditOp), c_size_t]),
        "ravelin_ctx_read_at": (c_char_p, [c_void_p, c_int, c_char_p]),
        "ravelin_ctx_get_at": (c_char_p, [c_void_p, c_int, c_char_p, c_char_p]),
        "ravelin_ctx_gps_at": (c_char_p, [c_void_p, c_int, c_char_p]),
        "ravelin_ctx_get_many_at": (c_int32, [c_void_p, c_int, c_char_p, ctypes.POINTER(c_char_p), c_size_t,
                                              ctypes.POINTER(c_char_p)]),
        "ravelin_ctx_get_typed_at": (c_int32, [c_void_p, c_int, c_char_p, ctypes.POINTER(c_char_p), c_size_t,
                                               ctypes.POINTER(c_char_p)]),
        "ravelin_ctx_read_mem": (c_char_p, [c_void_p, c_void_p, c_size_t]),
        "ravelin_ctx_get_mem": (c_char_p, [c_void_p, c_void_p, c_size_t, c_char_p]),
        "ravelin_ctx_gps_mem": (c_char_p, [c_void_p, c_void_p, c_size_t]),
        "ravelin_ctx_get_many": (c_int32, [c_void_p, c_char_p, ctypes.POINTER(c_char_p), c_size_t,
                                           ctypes.POINTER(c_char_p)]),
        "ravelin_ctx_get_many_mem": (c_int32, [c_void_p, c_void_p, c_size_t, ctypes.POINTER(c_char_p),
                                               c_size_t, ctypes.POINTER(c_char_p)]),
        "ravelin_ctx_get_typed": (c_int32, [c_void_p, c_char_p, ctypes.POINTER(c_char_p), c_size_t,
                                            ctypes.POINTER(c_char_p)]),
        "ravelin_ctx_get_typed_mem": (c_int32, [c_void_p, c_void_p, c_size_t, ctypes.POINTER(c_char_p),
                                                c_size_t, ctypes.POINTER(c_char_p)]),
        "ravelin_remove": (c_int32, [c_char_p, c_char_p, c_char_p]),
        "ravelin_add": (c_int32, [c_char_p, c_char_p, c_char_p, c_char_p]),
        "ravelin_read_mem": (c_char_p, [c_void_p, c_size_t]),
        "ravelin_get_mem": (c_char_p, [c_void_p, c_size_t, c_char_p]),
        "ravelin_gps_mem": (c_char_p, [c_void_p, c_size_t]),
        "ravelin_get_many": (c_int32, [c_char_p, ctypes.POINTER(c_char_p), c_size_t,
                                       ctypes.POINTER(c_char_p)]),
        "ravelin_get_many_mem": (c_int32, [c_void_p, c_size_t, ctypes.POINTER(c_char_p), c_size_t,
                                           ctypes.POINTER(c_char_p)]),
        "ravelin_get_typed": (c_int32, [c_char_p, ctypes.POINTER(c_char_p), c_size_t,
                                        ctypes.POINTER(c_char_p)]),
        "ravelin_get_typed_mem": (c_int32, [c_void_p, c_size_t, ctypes.POINTER(c_char_p), c_size_t,
                                            ctypes.POINTER(c_char_p)]),
    }
    # The version check came first: a library of this minor version has
    # every one of them.
    for name, (restype, argtypes) in signatures.items():
        fn = getattr(lib, name, None)
        if fn is None:
            raise ImportError(f"ravelin: {lib._name} lacks {name}()")
        fn.restype = restype
        fn.argtypes = argtypes


def _check_version(lib: ctypes.CDLL, wanted: str) -> str:
    if not hasattr(lib, "ravelin_version"):
        raise ImportError(f"ravelin: {lib._name} has no ravelin_version(); "
                          f"this package needs library {wanted}")
    lib.ravelin_version.restype = ctypes.c_char_p
    lib.ravelin_version.argtypes = []
    have = lib.ravelin_version().decode("ascii", "replace")
    if have.split(".")[:2] != wanted.split(".")[:2]:
        raise ImportError(f"ravelin: library {lib._name} is version {have}, "
                          f"this package needs {'.'.join(wanted.split('.')[:2])}.x")
    return have


def open_library(wanted_version: str) -> tuple[ctypes.CDLL, str]:
    """Loads, declares and version-checks the library; raises ImportError."""
    lib = _load()
    have = _check_version(lib, wanted_version)
    _declare(lib)
    return lib, have
