"""Shared paths and helpers. Run from the project root:

    PYTHONPATH=python RAVELIN_LIBRARY=build/libravelin.so python3 -m pytest python/tests
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import ravelin

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "tests" / "data" / "samples"
SAMPLE_FILES = sorted(p for p in SAMPLES.iterdir() if p.suffix in (".jpg", ".png", ".bmp"))


def _cli() -> Path | None:
    env = os.environ.get("RAVELIN_CLI")
    if env:
        return Path(env)
    lib = os.environ.get("RAVELIN_LIBRARY")
    build = Path(lib).resolve().parent if lib else ROOT / "build"
    tool = build / "tools" / "ravelin"
    return tool if tool.exists() else None


@pytest.fixture(scope="session")
def cli() -> Path:
    tool = _cli()
    if tool is None:
        pytest.skip("the ravelin command-line tool is not built")
    return tool


def run_cli(tool: Path, *args: str | os.PathLike) -> subprocess.CompletedProcess:
    return subprocess.run([str(tool), *map(str, args)], capture_output=True, check=False)


def cli_read(tool: Path, path: os.PathLike) -> tuple[bytes, str | None, str | None]:
    """`ravelin read PATH` taken apart: the library's report text (bytes,
    empty on failure), its "warning" and its "error" members. The tool's
    record is {"file":PATH, then "warning" or "error", then the report's own
    members}."""
    out = run_cli(tool, "read", path).stdout.rstrip(b"\n")
    text = out.decode("utf-8", "surrogateescape")
    decoder = json.JSONDecoder()
    head = '{"file":'
    assert text.startswith(head), text[:80]
    _, at = decoder.raw_decode(text, len(head))
    found: dict[str, str] = {}
    for member in ("warning", "error"):
        key = f',"{member}":'
        if text.startswith(key, at):
            found[member], at = decoder.raw_decode(text, at + len(key))
    rest = text[at + 1:]
    report = ("{" + rest).encode("utf-8", "surrogateescape") if rest else b""
    return report, found.get("warning"), found.get("error")


def exiftool(path: os.PathLike) -> dict:
    """The file's metadata as exiftool reads it, keys "Group:Tag"."""
    if shutil.which("exiftool") is None:
        pytest.skip("exiftool is not installed")
    out = subprocess.run(["exiftool", "-j", "-a", "-G1", str(path)],
                         capture_output=True, check=True)
    return json.loads(out.stdout)[0]


def jpeg_segments(data: bytes) -> list[tuple[int, int]]:
    """(offset, length with marker) of each marker segment before the scan."""
    segs, i = [], 2
    while i + 4 <= len(data) and data[i] == 0xFF and data[i + 1] != 0xDA:
        n = int.from_bytes(data[i + 2:i + 4], "big")
        segs.append((i, n + 2))
        i += n + 2
    return segs
