"""scan and the Dask bag: order, error records, agreement between them."""

from __future__ import annotations

import multiprocessing
import os

import pytest

import ravelin
from conftest import SAMPLE_FILES, SAMPLES

TAGS = ["Make", "DateTimeOriginal"]


def test_records_in_input_order_with_errors():
    paths = [SAMPLES / "nikon-coolpix-gps.jpg", SAMPLES / "missing.jpg", SAMPLES / "canon-a20.jpg"]
    records = list(ravelin.scan(paths, tags=TAGS, workers=2))
    assert records == [
        {"file": str(paths[0]), "Make": "NIKON", "DateTimeOriginal": "2008:10:22 16:28:39",
         "lat": 43.467448, "lng": 11.885127, "altitude": None},
        {"file": str(paths[1]), "error": f"cannot read {paths[1]}: No such file or directory"},
        {"file": str(paths[2]), "Make": "Canon", "DateTimeOriginal": "2001:04:21 11:06:44",
         "lat": None, "lng": None, "altitude": None},
    ]


def test_directory_walk_and_worker_counts_agree():
    one = list(ravelin.scan(SAMPLES, tags=TAGS, workers=1))
    many = list(ravelin.scan([SAMPLES], tags=TAGS, workers=4))
    assert one == many
    assert [r["file"] for r in one] == [str(p) for p in SAMPLE_FILES]  # README.md left out
    assert [r for r in one if "error" in r] == []  # every sample loads


def test_walk_gives_every_image_a_record(tmp_path):
    # The library's walk rule, as the tool's -r: content or extension says
    # image; the others (text, sidecars, temporaries) are left out.
    files = {
        "a.heic": b"\0\0\0\x18ftypheic\0\0\0\0mif1heic",
        "b.jpg": b"a page of text\n",
        "c.dat": (SAMPLES / "canon-a20.jpg").read_bytes(),
        "d": b"GIF89a\x01\0\x01\0",
        "notes.txt": b"not an image\n",
        "c.xmp": b"<x:xmpmeta xmlns:x='adobe:ns:meta/'/>",
        ".e.jpg.ravelin-a8Zq0c": (SAMPLES / "canon-a20.jpg").read_bytes(),
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    records = list(ravelin.scan(tmp_path, tags=["Make"], workers=1))
    p = lambda name: str(tmp_path / name)  # noqa: E731
    assert [(r["file"], r.get("error", r.get("Make"))) for r in records] == [
        (p("a.heic"), None),  # read: a HEIF without EXIF
        (p("b.jpg"), f"unsupported image format: {p('b.jpg')}"),
        (p("c.dat"), "Canon"),
        (p("d"), f"unsupported format: GIF: {p('d')}"),
    ]
    with pytest.raises(ravelin.UnsupportedFormatError):
        ravelin.read(tmp_path / "d")


def test_directories_in_a_list_are_walked_in_place(tmp_path):
    # A name with an image suffix is not looked at beforehand: a worker
    # comes upon the directory named like an image, and on the missing file.
    plain, album = tmp_path / "plain", tmp_path / "album.jpg"
    for d in (plain, album):
        d.mkdir()
        for p in SAMPLE_FILES[:3]:
            (d / p.name).write_bytes(p.read_bytes())
    names = [str(p) for p in SAMPLE_FILES] * 20
    names[100:100] = [str(album), str(tmp_path / "missing.jpg"), str(plain)]
    want = [ravelin.scan_one(f, tags=TAGS) for f in ravelin.walk(names)]
    assert len(want) == len(names) + 4  # each directory gives three records
    for workers in (1, 3):
        assert list(ravelin.scan(names, tags=TAGS, workers=workers)) == want
    for threads in (1, 8):
        assert list(ravelin.scan(names, tags=TAGS, threads=threads)) == want


def test_worker_faults_are_raised_and_an_abandoned_scan_stops_its_workers():
    with pytest.raises(TypeError):
        list(ravelin.scan(SAMPLE_FILES, tags=[7], workers=2))
    scan = ravelin.scan([str(p) for p in SAMPLE_FILES] * 40, workers=3)
    assert "file" in next(scan)
    scan.close()
    assert multiprocessing.active_children() == []


def test_spawned_workers_give_the_same_records(monkeypatch):
    # Where fork is not used, each worker is a new interpreter handed the
    # list of names and loading the library itself.
    import ravelin._scan
    monkeypatch.setattr(ravelin._scan, "_context", lambda: multiprocessing.get_context("spawn"))
    assert list(ravelin.scan(SAMPLE_FILES, tags=TAGS, workers=2)) == \
        list(ravelin.scan(SAMPLE_FILES, tags=TAGS, workers=1))


def _die(name):
    os._exit(3)


def test_a_worker_that_dies_is_an_error_not_a_hang():
    from ravelin._scan import _pooled
    with pytest.raises(ravelin.Error, match=r"worker process ended unexpectedly \(exit code 3\)"):
        list(_pooled(_die, [str(p) for p in SAMPLE_FILES], 2))
    assert multiprocessing.active_children() == []


def test_reports_without_tags():
    records = list(ravelin.scan(SAMPLE_FILES[:6], workers=3, decode=True))
    for path, record in zip(SAMPLE_FILES[:6], records):
        if "error" in record:
            continue
        assert record["report"] == ravelin.read(path)


def test_bad_worker_count():
    for bad in ({"workers": 0}, {"threads": 0}, {"threads": 2, "workers": 2}):
        with pytest.raises(ValueError):
            ravelin.scan(SAMPLES, **bad)


@pytest.fixture(scope="module")
def cluster_client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        yield client


def test_dask_bag_on_a_local_cluster(cluster_client):
    import ravelin.dask
    bag = ravelin.dask.read_bag(SAMPLES, tags=TAGS, npartitions=4)
    assert bag.compute() == list(ravelin.scan(SAMPLES, tags=TAGS, workers=1))
    reports = ravelin.dask.read_bag(SAMPLE_FILES[:4]).compute()
    assert reports == list(ravelin.scan(SAMPLE_FILES[:4], workers=1))


def test_dask_bag_over_a_zip_file(cluster_client, tmp_path):
    import zipfile
    import ravelin.dask
    archive = tmp_path / "samples.zip"
    with zipfile.ZipFile(archive, "w") as z:
        for p in SAMPLE_FILES:
            z.write(p, p.name)
    records = ravelin.dask.read_bag(f"zip://*::file://{archive}", tags=TAGS).compute()
    want = list(ravelin.scan(SAMPLE_FILES, tags=TAGS, workers=1))
    assert len(records) == len(want)
    for have, w in zip(sorted(records, key=lambda r: r["file"]), want):
        assert have["file"].endswith(w["file"].rsplit("/", 1)[1])
        if "error" in w:
            assert have["error"] == w["error"].replace(w["file"], "<memory>")
        else:
            assert {k: v for k, v in have.items() if k != "file"} == \
                {k: v for k, v in w.items() if k != "file"}


class _EndlessStream:
    """An fsspec OpenFile of a stream without end, counting the bytes it gives."""
    path = full_name = "endless://stream"

    def __init__(self) -> None:
        self.given = 0

    def __enter__(self) -> "_EndlessStream":
        return self

    def __exit__(self, *exc: object) -> None:
        pass

    def read(self, n: int = -1) -> bytes:
        n = 4 * 1024 * 1024 if n < 0 else n  # what "the rest" gives before the end that never comes
        self.given += n
        return b"\xff\xd8" + bytes(n - 2)


def test_dask_reads_of_urls_are_bounded(tmp_path, monkeypatch):
    fsspec = pytest.importorskip("fsspec")
    import ravelin.dask
    limit = 1 << 16
    monkeypatch.setattr(ravelin.dask, "ARENA_BYTES", limit)
    # A stream of unknown size: ARENA_BYTES + 1 bytes are read, and refused.
    stream = _EndlessStream()
    assert ravelin.dask.scan_open_file(stream) == {
        "file": stream.full_name, "error": f"image too large (more than {limit} bytes): {stream.full_name}"}
    assert stream.given == limit + 1
    # Local files: too large by their size, or not regular, before any read.
    big, fifo = tmp_path / "big.jpg", tmp_path / "fifo.jpg"
    with open(big, "wb") as f:
        f.write(b"\xff\xd8")
        f.truncate(limit + 1)
    os.mkfifo(fifo)
    for url, error in [(f"file://{big}", f"image too large ({limit + 1} bytes): file://{big}"),
                       (f"file://{fifo}", f"cannot read file://{fifo}"),
                       ("file:///dev/zero", "cannot read file:///dev/zero")]:
        of = fsspec.open_files(url, mode="rb")[0]
        assert ravelin.dask.scan_open_file(of) == {"file": url, "error": error}

