"""set, add, copy, strip, remove and the options, checked by exiftool."""

from __future__ import annotations

import os

import pytest

import ravelin
from conftest import SAMPLES, exiftool

CANON = SAMPLES / "canon-a20.jpg"


def test_set_several_edits(tmp_path):
    out = tmp_path / "out.jpg"
    ravelin.set(CANON, out, {"Artist": "Jane Doe", "GPS:latitude": -33.5,
                             "Keywords": "harbour"})
    tags = exiftool(out)
    assert tags["IFD0:Artist"] == "Jane Doe"
    assert tags["IFD0:Make"] == "Canon"
    assert tags["GPS:GPSLatitudeRef"] == "South"
    assert tags["IPTC:Keywords"] == "harbour"
    assert ravelin.gps(out).lat == -33.5
    assert os.listdir(tmp_path) == ["out.jpg"]


def test_set_over_its_input(tmp_path):
    path = tmp_path / "photo.jpg"
    path.write_bytes(CANON.read_bytes())
    ravelin.set(path, path, {"Artist": "A", "Copyright": "B"})
    assert ravelin.get_many(path, ["Artist", "Copyright", "Make"]) == {
        "Artist": "A", "Copyright": "B", "Make": "Canon"}


def test_failed_edit_leaves_nothing(tmp_path):
    out = tmp_path / "out.jpg"
    # The second edit fails (an unknown key on a JPEG): no output, no temporary.
    with pytest.raises(ravelin.Error) as e:
        ravelin.set(CANON, out, {"Artist": "x", "NoSuchKey": "y"})
    assert e.value.message == "set: unknown key 'NoSuchKey' for JPEG"
    assert os.listdir(tmp_path) == []
    with pytest.raises(ravelin.UnsupportedFormatError):
        ravelin.set(SAMPLES / "rgb24.bmp", out, {"Artist": "x"})
    with pytest.raises(ravelin.WriteError) as e:
        ravelin.set(CANON, tmp_path / "no-dir" / "out.jpg", {"Artist": "x", "Model": "y"})
    assert e.value.path == str(tmp_path / "no-dir" / "out.jpg")
    assert os.listdir(tmp_path) == []
    with pytest.raises(ValueError):
        ravelin.set(CANON, out, {})
    with pytest.raises(TypeError):
        ravelin.set(CANON, out, {"Artist": True})


def test_lists_of_repeatable_iptc_keys(tmp_path):
    out = tmp_path / "out.jpg"
    ravelin.set(CANON, out, {"Keywords": ["paris", "eiffel"], "By-line": "Zo\u00eb"})
    ravelin.add(out, out, {"Keywords": "night", "Contact": ["a", "b"]})
    tags = exiftool(out)
    assert tags["IPTC:Keywords"] == ["paris", "eiffel", "night"]
    assert tags["IPTC:Contact"] == ["a", "b"]
    assert tags["IPTC:By-line"] == "Zo\u00eb"
    with pytest.raises(ravelin.Error) as e:
        ravelin.add(out, tmp_path / "never.jpg", {"Keywords": "x", "Caption-Abstract": "y"})
    assert e.value.message == "add: Caption-Abstract is not repeatable"
    assert sorted(os.listdir(tmp_path)) == ["out.jpg"]
    with pytest.raises(ValueError):
        ravelin.add(CANON, out, {})


def test_write_error_names_the_output(tmp_path):
    out = str(tmp_path / "no-dir" / "out.png")
    with pytest.raises(ravelin.WriteError) as e:
        ravelin.strip(CANON, out)
    assert (e.value.message, e.value.path) == (f"cannot write {out}: No such file or directory", out)


def test_copy_and_strip(tmp_path):
    copied, stripped = tmp_path / "copied.png", tmp_path / "stripped.jpg"
    ravelin.copy(SAMPLES / "nikon-coolpix-gps.jpg", SAMPLES / "rgba8.png", copied)
    tags = exiftool(copied)
    assert tags["IFD0:Make"] == "NIKON"
    assert ravelin.gps(copied) == ravelin.gps(SAMPLES / "nikon-coolpix-gps.jpg")
    ravelin.strip(SAMPLES / "nikon-coolpix-gps.jpg", stripped)
    tags = exiftool(stripped)
    assert not any(k.startswith(("IFD0:", "GPS:", "XMP")) for k in tags)
    assert ravelin.read(stripped).count == 0
    with pytest.raises(ravelin.Error, match="^copy: cannot load source "):
        ravelin.copy(SAMPLES / "missing.jpg", CANON, copied)


def test_remove(tmp_path):
    out = tmp_path / "out.jpg"
    ravelin.remove(SAMPLES / "nikon-d1x-iptc.jpg", out, ["Keywords", "Make"])
    assert ravelin.get_many(out, ["Keywords", "Make", "Model"]) == {
        "Keywords": None, "Make": None, "Model": "NIKON D1X"}
    assert "IPTC:Keywords" not in exiftool(out)


def test_xmp_set_add_and_remove(tmp_path):
    out = tmp_path / "out.jpg"
    ravelin.set(CANON, out, {"dc:title": "Sunset", "XMP-photoshop:City": "Paris"})
    ravelin.add(out, out, {"dc:subject": ["paris", "night"]})
    tags = exiftool(out)
    assert tags["XMP-dc:Title"] == "Sunset"
    assert tags["XMP-dc:Subject"] == ["paris", "night"]
    assert ravelin.get(out, "dc:subject") == "paris; night"
    ravelin.remove(out, out, "XMP-photoshop:City")
    assert ravelin.get(out, "XMP-photoshop:City") is None
    with pytest.raises(ravelin.Error) as e:
        ravelin.add(out, out, {"dc:title": "x"})
    assert e.value.message == "add: dc:title is not a Bag or Seq"
    ravelin.options.xmp_properties = True
    try:
        report = ravelin.read(out)
    finally:
        ravelin.options.xmp_properties = False
    assert report.items.get("xmp_properties").get("dc:subject") == ["paris", "night"]


@pytest.mark.parametrize("edit", [
    lambda src, out: ravelin.set(src, out, {"Artist": "A", "Copyright": "B"}),
    lambda src, out: ravelin.remove(src, out, ["Make", "Model"]),
])
def test_several_edits_keep_the_outputs_mode_and_leave_no_temporary(tmp_path, edit):
    out = tmp_path / "private.jpg"
    out.write_bytes(CANON.read_bytes())
    out.chmod(0o600)
    edit(out, out)
    assert out.stat().st_mode & 0o777 == 0o600
    assert os.listdir(tmp_path) == ["private.jpg"]


def test_options():
    assert ravelin.options.jpeg_quality == 95
    with pytest.raises(ravelin.Error) as e:
        ravelin.options.jpeg_quality = 101
    assert e.value.message == "value 101 out of range for option 2 (1 to 100)"
    assert ravelin.options.jpeg_quality == 95
    ravelin.options.jpeg_quality = 80
    try:
        assert ravelin.options.jpeg_quality == 80
    finally:
        ravelin.options.jpeg_quality = 95


def test_sync_and_mwg_read_options(tmp_path):
    out = tmp_path / "out.jpg"
    src = SAMPLES / "photoshop-iptc-xmp.jpg"
    ravelin.options.sync = True
    try:
        ravelin.set(src, out, {"dc:creator": "Jane"})
    finally:
        ravelin.options.sync = False
    assert exiftool(out)["IPTC:By-line"] == "Jane"
    ravelin.set(src, out, {"dc:creator": "Ann"})
    assert ravelin.get_many(out, ["dc:creator", "By-line", "Artist"]) == {
        "dc:creator": "Ann", "By-line": "Test author string for metadata-", "Artist": None}
    ravelin.options.mwg_read = True
    try:
        assert ravelin.get(out, "Artist") == "Ann"
    finally:
        ravelin.options.mwg_read = False


def test_max_pixels_option():
    grey16 = SAMPLES / "grey16.png"
    width, height = ravelin.read(grey16).width, ravelin.read(grey16).height
    assert ravelin.options.max_pixels == 178956970
    with pytest.raises(ravelin.Error) as e:
        ravelin.options.max_pixels = 2**28 + 1
    assert e.value.message == "value 268435457 out of range for option 4 (1 to 268435456)"
    ravelin.options.max_pixels = width * height - 1
    try:
        assert ravelin.read(grey16).warning == (
            f"cannot decode image ({width} x {height} pixels, above the limit of {width * height - 1})")
    finally:
        ravelin.options.max_pixels = 178956970
    assert ravelin.read(grey16).warning is None


def test_call_options_are_restored(tmp_path):
    assert ravelin.options.keep_pixels is False
    ravelin.strip(CANON, tmp_path / "a.jpg", keep_pixels=True)
    assert ravelin.options.keep_pixels is False
    ravelin.read(CANON, decode=False)
    assert ravelin.options.report_decode is True
    # Restored after a failure too.
    with pytest.raises(ravelin.Error):
        ravelin.strip(SAMPLES / "missing.jpg", tmp_path / "b.jpg", keep_pixels=True)
    assert ravelin.options.keep_pixels is False
