"""Images held in memory and binary file objects give the answers of the
files they came from (with a library that has the memory functions)."""

from __future__ import annotations

import io

import pytest

import ravelin
from conftest import SAMPLE_FILES, SAMPLES

TAGS = ["Make", "DateTimeOriginal", "Keywords", "xmp", "GPSLatitude"]
needs_memory = pytest.mark.skipif(not ravelin.has_memory_functions(),
                                  reason="the loaded library does not read from memory")


def _answers(read, get_many, gps, src):
    try:
        return read(src).to_json(), get_many(src, TAGS), gps(src)
    except ravelin.Error as e:
        return type(e), e.message.replace("<memory>", "FILE")


@needs_memory
@pytest.mark.parametrize("path", SAMPLE_FILES, ids=lambda p: p.name)
def test_memory_and_file_objects_agree_with_paths(path):
    data = path.read_bytes()
    want = _answers(ravelin.read, ravelin.get_many, ravelin.gps, path)
    if isinstance(want[0], type):
        want = (want[0], want[1].replace(str(path), "FILE"))
    for buffer in (data, bytearray(data), memoryview(data)):
        assert _answers(ravelin.read_data, ravelin.get_many_data, ravelin.gps_data,
                        buffer) == want
    with open(path, "rb") as f:
        assert _answers(lambda s: ravelin.read(io.BytesIO(s)),
                        lambda s, t: ravelin.get_many(io.BytesIO(s), t),
                        lambda s: ravelin.gps(io.BytesIO(s)), f.read()) == want
    if not isinstance(want[0], type):
        assert ravelin.get_data(data, "Make") == ravelin.get(path, "Make")


@needs_memory
def test_memory_errors_have_no_path():
    with pytest.raises(ravelin.UnsupportedFormatError) as e:
        ravelin.read_data(b"not an image")
    assert e.value.path is None


def test_wrong_buffer_types():
    with pytest.raises(TypeError):
        ravelin.read_data("a str is not image data")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="binary mode"):
        ravelin.read(io.StringIO("text"))


def test_memory_without_the_library_functions(library_without):
    library_without("ravelin_ctx_read_mem", "ravelin_ctx_get_mem", "ravelin_ctx_gps_mem")
    with pytest.raises(ravelin.Error, match="ravelin_ctx_read_mem"):
        ravelin.read_data((SAMPLES / "canon-a20.jpg").read_bytes())
    with open(SAMPLES / "canon-a20.jpg", "rb") as f, \
            pytest.raises(ravelin.Error, match="ravelin_ctx_get_mem"):
        ravelin.get(f, "Make")
