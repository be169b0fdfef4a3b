"""read, get, get_bytes, get_many and gps: answers, agreement with the
command-line tool, repeated keys, text that is not UTF-8, and errors."""

from __future__ import annotations

import json
import os
from pathlib import Path

import pytest

import ravelin
from conftest import SAMPLE_FILES, SAMPLES, cli_read, jpeg_segments, run_cli

CLI_TAGS = ["Make", "Model", "DateTimeOriginal", "ExposureTime", "GPSLatitude",
            "0x0110", "Keywords", "2:25", "xmp", "Software", "Creation"]


@pytest.mark.parametrize("path", SAMPLE_FILES, ids=lambda p: p.name)
def test_agrees_with_the_command_line_tool(cli, path):
    text, warning, error = cli_read(cli, path)
    if error is None:
        report = ravelin.read(path)
        assert report.to_json().encode("utf-8", "surrogateescape") == text
        assert report.warning == warning
    else:
        with pytest.raises(ravelin.Error) as e:
            ravelin.read(path)
        assert e.value.message == error
        return
    for tag in CLI_TAGS:
        got = run_cli(cli, "get", path, tag)
        want = got.stdout[:-1] if got.returncode == 0 else None
        assert ravelin.get_bytes(path, tag) == want, tag
    assert ravelin.get_many(path, CLI_TAGS) == {t: ravelin.get(path, t) for t in CLI_TAGS}
    got = run_cli(cli, "gps", path)
    pos = ravelin.gps(path)
    if got.returncode == 0:
        assert pos == ravelin.GPS(**json.loads(got.stdout))
    else:
        assert pos is None


def test_report_members():
    report = ravelin.read(SAMPLES / "nikon-d1x-iptc.jpg")
    assert (report.format, report.width, report.height, report.count) == ("jpeg", 600, 391, 2)
    assert report.file_size == os.path.getsize(SAMPLES / "nikon-d1x-iptc.jpg")
    assert [k for k, _ in report.items] == ["exif", "iptc"]
    exif = report.exif[0]
    assert exif.get("Make") == "NIKON CORPORATION"
    assert exif.get("Exif").get("ExposureTime") == 0.0125
    assert ("Exif/ExposureTime", 0.0125) in list(exif.walk())
    assert report.iptc[0].get("Keywords") == "Woodworking"
    assert report.xmp == [] and report.warning is None


def test_repeated_keys_are_kept(tmp_path):
    iptc = ravelin.read(SAMPLES / "photoshop-iptc-xmp.jpg").iptc[0]
    assert iptc.get_all("Keywords") == ["test keyword 1", "test keyword 2"]
    # A second copy of the EXIF segment gives a second "exif" member.
    data = (SAMPLES / "canon-a20.jpg").read_bytes()
    off, n = next((o, n) for o, n in jpeg_segments(data) if data[o + 4:o + 8] == b"Exif")
    twice = tmp_path / "twice.jpg"
    twice.write_bytes(data[:off + n] + data[off:])
    report = ravelin.read(twice)
    assert len(report.exif) == 2 and report.exif[0] == report.exif[1]
    assert report.count == 2


def test_text_that_is_not_utf8(tmp_path, cli):
    out = tmp_path / "latin1.jpg"
    ravelin.set(SAMPLES / "iptc-be.jpg", out, {"Keywords": b"caf\xe9"})
    assert ravelin.get_bytes(out, "Keywords") == b"caf\xe9"
    assert ravelin.get(out, "Keywords") == "caf\udce9"
    # The report is JSON, always UTF-8: a byte outside any UTF-8 sequence is
    # the Latin-1 character of the same number.
    report = ravelin.read(out)
    assert report.iptc[0].get("Keywords") == "caf\u00e9"
    assert report.to_json().encode("utf-8") == cli_read(cli, out)[0]


def test_undecodable_pixels_give_a_warning(tmp_path):
    data = bytearray((SAMPLES / "exif-chunk.png").read_bytes())
    i = data.find(b"IDAT")
    data[i + 10:i + 60] = bytes(50)
    bad = tmp_path / "bad-pixels.png"
    bad.write_bytes(data)
    report = ravelin.read(bad)
    assert (report.width, report.height) == (0, 0)
    assert report.warning.startswith("cannot decode image (")
    assert report.exif[0].get("Copyright") == "Acme"
    # The metadata queries do not decode pixels.
    assert ravelin.get(bad, "Copyright") == "Acme"


def test_get_many_and_nothing_found():
    path = SAMPLES / "canon-a20.jpg"
    assert ravelin.get_many(path, ["Make", "Model", "DateTimeOriginal", "Keywords"]) == {
        "Make": "Canon", "Model": "Canon PowerShot A20",
        "DateTimeOriginal": "2001:04:21 11:06:44", "Keywords": None}
    assert ravelin.gps(path) is None
    assert ravelin.get(SAMPLES / "rgb24.bmp", "Make") is None
    assert ravelin.gps(SAMPLES / "nikon-coolpix-gps.jpg") == ravelin.GPS(43.467448, 11.885127)


def test_get_many_beyond_one_library_call():
    # One library call answers at most 256 tags; more are split over calls.
    path = SAMPLES / "canon-a20.jpg"
    tags = [f"0x{n:04X}" for n in range(0x0100, 0x0100 + 300)] + [b"Make"]
    answers = ravelin.get_many(path, tags)
    assert answers["0x010F"] == answers[tags[-1]] == "Canon"
    assert answers["0x0110"] == "Canon PowerShot A20" and answers["0x0100"] is None
    assert len(answers) == 301
    with pytest.raises(ravelin.Error) as e:
        ravelin.get_many(path, ["Make", "0x1G"])
    assert e.value.message == "malformed query: '0x1G'"


@pytest.mark.parametrize("kind", [str, Path, os.fsencode])
def test_path_types(kind):
    assert ravelin.get(kind(str(SAMPLES / "canon-a20.jpg")), "Make") == "Canon"


def test_paths_in_a_directory_descriptor(tmp_path):
    fd = os.open(SAMPLES, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for path in SAMPLE_FILES[:8]:
            name = path.name
            assert ravelin.read(name, dir_fd=fd) == ravelin.read(path)
            assert ravelin.get_many(name, ["Make", "xmp"], dir_fd=fd) == ravelin.get_many(path, ["Make", "xmp"])
            assert ravelin.tags(name, dir_fd=fd) == ravelin.tags(path)
            assert ravelin.gps(name, dir_fd=fd) == ravelin.gps(path)
        assert ravelin.get("canon-a20.jpg", "Make", dir_fd=fd) == "Canon"
        # Errors name the path as given, relative to the directory.
        with pytest.raises(ravelin.NotFoundError) as e:
            ravelin.read("missing.jpg", dir_fd=fd)
        assert e.value.message == "cannot read missing.jpg: No such file or directory"
        assert e.value.path == "missing.jpg"
    finally:
        os.close(fd)
    with pytest.raises(ravelin.Error, match="Bad file descriptor"):
        ravelin.gps("canon-a20.jpg", dir_fd=fd)  # closed by now
    with pytest.raises(TypeError):
        ravelin.read(open(SAMPLE_FILES[0], "rb"), dir_fd=0)


ERRORS = [
    ("missing.jpg", ravelin.NotFoundError, "cannot read {}: No such file or directory"),
    ("README.md", ravelin.UnsupportedFormatError, "unsupported image format: {}"),
    ("corrupt.jpg", ravelin.CorruptFileError, "corrupt JPEG: {}"),
]
# A start-of-image marker and then nothing a marker walk can follow.
CORRUPT_JPEG = b"\xff\xd8\x00\x00"


@pytest.mark.parametrize("name,kind,message", ERRORS, ids=[e[0] for e in ERRORS])
@pytest.mark.parametrize("call", [
    lambda p: ravelin.read(p), lambda p: ravelin.get(p, "Make"),
    lambda p: ravelin.get_many(p, ["Make"]), lambda p: ravelin.gps(p)],
    ids=["read", "get", "get_many", "gps"])
def test_errors(name, kind, message, call, tmp_path):
    path = str(SAMPLES / name)
    if name == "corrupt.jpg":
        path = str(tmp_path / name)
        Path(path).write_bytes(CORRUPT_JPEG)
    with pytest.raises(kind) as e:
        call(path)
    assert e.value.message == message.format(path) == str(e.value)
    assert e.value.path == path


# The class follows the library's error code; only a missing file is also a
# FileNotFoundError, and argument errors are also ValueErrors.
def test_exception_classes_follow_the_error_code(tmp_path):
    bmp, out = SAMPLES / "rgb24.bmp", tmp_path / "out.bmp"
    no_ihdr = tmp_path / "no-ihdr.png"
    no_ihdr.write_bytes(bytes.fromhex("89504e470d0a1a0a") + bytes.fromhex("0000000049454e44ae426082"))
    huge = tmp_path / "huge.jpg"
    with open(huge, "wb") as f:
        f.write(b"\xff\xd8")
        f.truncate(256 * 1024 * 1024 + 1)
    cases = [
        (lambda: ravelin.read(tmp_path / "missing.jpg"), ravelin.FileMissingError, FileNotFoundError),
        (lambda: ravelin.read(tmp_path), ravelin.NotFoundError, None),
        (lambda: ravelin.set(bmp, out, {"Artist": "x"}), ravelin.UnsupportedFormatError, None),
        (lambda: ravelin.remove(bmp, out, "Artist"), ravelin.UnsupportedFormatError, None),
        (lambda: ravelin.set(no_ihdr, tmp_path / "o.png", {"Title": "x"}), ravelin.CorruptFileError, None),
        (lambda: ravelin.get(huge, "Make"), ravelin.LimitError, None),
        (lambda: ravelin.get(bmp, "0x1G"), ravelin.InvalidArgumentError, ValueError),
        (lambda: ravelin.set(SAMPLES / "canon-a20.jpg", out, {"Mkae": "x"}), ravelin.InvalidArgumentError,
         ValueError),
    ]
    for call, kind, also in cases:
        with pytest.raises(ravelin.Error) as e:
            call()
        assert type(e.value) is kind, e.value.message
        assert e.value.code != 0
        if also is not None:
            assert isinstance(e.value, also)
        else:
            assert not isinstance(e.value, (OSError, ValueError)), e.value.message


def test_an_error_does_not_leak_into_the_next_call(tmp_path):
    corrupt = tmp_path / "corrupt.jpg"
    corrupt.write_bytes(CORRUPT_JPEG)
    with pytest.raises(ravelin.CorruptFileError):
        ravelin.read(corrupt)
    assert ravelin.read(SAMPLES / "rgba8.png").warning is None
    assert ravelin.get(SAMPLES / "rgba8.png", "Make") is None


@pytest.mark.parametrize("call", [lambda: ravelin.get(SAMPLES / "canon-a20.jpg", "Ma\0ke"),
                                  lambda: ravelin.read(str(SAMPLES / "canon-a20.jpg") + "\0x")])
def test_nul_bytes_are_refused(call):
    with pytest.raises(ValueError, match="NUL"):
        call()
