"""The package's version and how it finds the library."""

from __future__ import annotations

import os
import re
import subprocess
import sys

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
