"""Builds libravelin.so with CMake from the checkout around this directory
and ships it inside the package, so that an installed package imports
without a separate install of the library.

    python3 -m venv --system-site-packages VENV     # Debian's /usr/bin/python3
    VENV/bin/pip install --no-build-isolation ./python

RAVELIN_SKIP_LIBRARY_BUILD=1 leaves the library out (the package then finds
an installed one). CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
LIBRARY = "libravelin.so"


def _fail(message: str) -> None:
    raise SystemExit(f"ravelin: {message}")


# setuptools takes both commands from wheel (dist_info for the metadata pip asks first).
if {"bdist_wheel", "dist_info"} & set(sys.argv):
    try:
        import wheel  # noqa: F401  (setuptools' bdist_wheel comes from it)
    except ImportError:
        _fail(f"building the package needs the 'wheel' module, which {sys.executable} lacks "
              "(pip then says \"invalid command 'bdist_wheel'\"). Make the virtual "
              "environment from Debian's interpreter, which sees python3-wheel: "
              "/usr/bin/python3 -m venv --system-site-packages VENV")


def _build_library(build_temp: Path) -> Path:
    """libravelin.so built from the checkout into build_temp."""
    if not (ROOT / "CMakeLists.txt").is_file() or not (ROOT / "include" / "ravelin.h").is_file():
        _fail(f"no ravelin checkout around {HERE}: the library is built from its CMakeLists.txt "
              "(or set RAVELIN_SKIP_LIBRARY_BUILD=1 to use an installed library)")
    cmake = shutil.which("cmake")
    if cmake is None:
        _fail("building the library needs cmake, which is not on PATH: run scripts/setup "
              "(as root) or install Debian's cmake")
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    configure = [cmake, "-S", str(ROOT), "-B", str(build_temp), *generator,
                 "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", "-DRAVELIN_BUILD_TOOL=OFF"]
    build = [cmake, "--build", str(build_temp), "--target", "ravelin"]
    env = dict(os.environ)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(min(8, os.cpu_count() or 1)))
    for step in (configure, build):
        done = subprocess.run(step, capture_output=True, text=True, env=env, check=False)
        if done.returncode != 0:
            # CMake's own message names what is missing (a compiler, yyjson, stb).
            tail = "\n".join((done.stdout + done.stderr).strip().splitlines()[-20:])
            _fail(f"building the library failed ({' '.join(step[:2])} ...):\n{tail}")
    built = build_temp / LIBRARY
    if not built.exists():
        _fail(f"the library build gave no {built}")
    return built.resolve()  # the versioned file behind the links


class BuildWithLibrary(build_py):
    """build_py that also puts the freshly built library into the package."""

    def run(self) -> None:
        super().run()
        if os.environ.get("RAVELIN_SKIP_LIBRARY_BUILD") == "1":
            return
        build_temp = Path(self.get_finalized_command("build").build_temp) / "libravelin"
        target = Path(self.build_lib) / "ravelin" / LIBRARY
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(_build_library(build_temp), target)


class BinaryDistribution(Distribution):
    """The wheel holds a shared object: it is tagged for this platform."""

    def has_ext_modules(self) -> bool:
        return os.environ.get("RAVELIN_SKIP_LIBRARY_BUILD") != "1"


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryDistribution)
