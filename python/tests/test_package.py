"""The package's version and how it finds the library."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import ravelin
from conftest import ROOT


def test_version_matches_the_project():
    project = re.search(r"project\(ravelin VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text())
    assert ravelin.__version__ == project.group(1)
    assert ravelin.library_version.split(".")[:2] == ravelin.__version__.split(".")[:2]


def test_import_error_says_what_was_tried(tmp_path):
    env = dict(os.environ, RAVELIN_LIBRARY=str(tmp_path / "libravelin.so"),
               PYTHONPATH=str(ROOT / "python"))
    out = subprocess.run([sys.executable, "-c", "import ravelin"], env=env,
                         capture_output=True, text=True, check=False)
    assert out.returncode != 0
    assert f"RAVELIN_LIBRARY: {tmp_path / 'libravelin.so'} (no such file)" in out.stderr
    assert "ImportError: ravelin: cannot load libravelin.so" in out.stderr


def test_found_in_the_checkout_without_the_variable():
    env = {k: v for k, v in os.environ.items() if k != "RAVELIN_LIBRARY"}
    env["PYTHONPATH"] = str(ROOT / "python")
    out = subprocess.run([sys.executable, "-c", "import ravelin; print(ravelin._c._name)"],
                         env=env, capture_output=True, text=True, check=False, cwd="/")
    if not (ROOT / "build" / "libravelin.so").exists():
        assert "not imported from a checkout" not in out.stderr
        return
    assert out.stdout.strip() == str(ROOT / "build" / "libravelin.so")


# ---- pip install ./python ----

def _source_copy(tmp_path):
    """The parts of the checkout the package's build reads, copied so that
    the build leaves nothing in the checkout."""
    src = tmp_path / "src"
    src.mkdir()
    shutil.copy(ROOT / "CMakeLists.txt", src)
    for part in ("cmake", "include", "src", "python"):
        shutil.copytree(ROOT / part, src / part,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    return src


def _venv(tmp_path):
    venv = tmp_path / "venv"
    # Debian's interpreter, whose system packages hold setuptools and wheel.
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    return venv


def _clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("RAVELIN_LIBRARY", "PYTHONPATH")}
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    if shutil.which("cmake") is None or not Path("/usr/bin/python3").exists():
        pytest.skip("needs cmake and Debian's /usr/bin/python3")
    tmp = tmp_path_factory.mktemp("install")
    src, venv = _source_copy(tmp), _venv(tmp)
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
                          str(src / "python")], capture_output=True, text=True, check=False,
                         env=_clean_env(CMAKE_BUILD_PARALLEL_LEVEL="8"))
    assert pip.returncode == 0, pip.stdout + pip.stderr
    return venv, src


def test_pip_install_ships_the_library(installed, tmp_path):
    venv, _ = installed
    code = ("import ravelin; print(ravelin._c._name); "
            f"print(ravelin.tags({str(ROOT / 'tests/data/samples/canon-a20.jpg')!r}, ['FNumber']))")
    out = subprocess.run([str(venv / "bin" / "python"), "-c", code], capture_output=True, text=True,
                         check=False, cwd=tmp_path, env=_clean_env())
    assert out.returncode == 0, out.stderr
    lib, tags = out.stdout.splitlines()
    assert Path(lib).parent.name == "ravelin" and "site-packages" in lib
    assert tags == "{'FNumber': Fraction(9, 1)}"
    # RAVELIN_LIBRARY still comes first.
    out = subprocess.run([str(venv / "bin" / "python"), "-c", "import ravelin"], capture_output=True,
                         text=True, check=False, cwd=tmp_path,
                         env=_clean_env(RAVELIN_LIBRARY=str(tmp_path / "none.so")))
    assert "RAVELIN_LIBRARY: " in out.stderr and out.returncode != 0


@pytest.mark.parametrize("missing, want", [
    ("cmake", "building the library needs cmake, which is not on PATH"),
    ("yyjson", "yyjson 0.12 or later not found"),  # CMake's message, passed on
])
def test_pip_install_names_what_is_missing(installed, tmp_path, missing, want):
    venv, src = installed[0], _source_copy(tmp_path)  # no configured build to reuse
    if missing == "cmake":
        env = _clean_env(PATH=f"{venv / 'bin'}:{tmp_path}")
    else:  # pkg-config then searches no directory
        env = _clean_env(PKG_CONFIG_LIBDIR=str(tmp_path))
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
                          "--force-reinstall", "--no-deps", str(src / "python")],
                         capture_output=True, text=True, check=False, env=env)
    assert pip.returncode != 0
    assert want in pip.stdout + pip.stderr
