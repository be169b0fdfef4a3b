"""DataFrames of tag scans: to_pandas, and read_bag / read_dataframe on
Dask's synchronous scheduler: their columns, failed files kept, dtypes."""

from __future__ import annotations

import datetime as dt
import shutil
from fractions import Fraction

import pytest

import ravelin
from conftest import SAMPLES

pd = pytest.importorskip("pandas")

UTC = dt.timezone.utc
TOKYO = dt.timezone(dt.timedelta(hours=9))


@pytest.mark.parametrize("values, dtype", [
    ([1, None, 3], "Int64"),
    ([Fraction(1, 3), 2, None], "float64"),
    ([dt.datetime(2020, 1, 1, tzinfo=UTC), dt.datetime(2020, 1, 1, 9, tzinfo=TOKYO), None],
     "datetime64[ns, UTC]"),
    ([dt.datetime(2020, 1, 1, tzinfo=UTC), dt.datetime(2020, 1, 1), None], "datetime64[ns]"),
    (["a", None], "object"),
    ([(1, 2), 3], "object"),
    ([None, None], "object"),
])
def test_to_pandas_dtypes(values, dtype):
    records = [{"file": f"{i}.jpg", "T": v, "lat": None, "lng": None, "altitude": None}
               for i, v in enumerate(values)]
    records.append({"file": "bad.jpg", "error": "corrupt JPEG: bad.jpg"})
    frame = ravelin.to_pandas(records, ["T"])
    assert list(frame.columns) == ["file", "T", "lat", "lng", "altitude", "error"]
    assert str(frame["T"].dtype) == dtype
    assert frame["error"].tolist() == [None] * len(values) + ["corrupt JPEG: bad.jpg"]
    assert str(frame["lat"].dtype) == "float64"


def test_to_pandas_values_and_exact_fractions():
    frame = ravelin.to_pandas([{"file": "a", "E": Fraction(1, 3),
                                "D": dt.datetime(2020, 1, 1, 9, tzinfo=TOKYO)}], ["E", "D"], exact=True)
    assert frame["E"][0] == pytest.approx(1 / 3)
    assert frame["E:fraction"][0] == Fraction(1, 3)
    assert frame["D"][0] == pd.Timestamp("2020-01-01 00:00", tz="UTC")
    assert "E:fraction" not in ravelin.to_pandas([{"file": "a", "E": Fraction(1, 3)}], ["E"]).columns


@pytest.fixture
def photos(tmp_path):
    for name in ("canon-a20.jpg", "iphone4-gps-be.jpg", "nikon-coolpix-gps.jpg", "rgb24.bmp"):
        shutil.copy(SAMPLES / name, tmp_path)
    (tmp_path / "junk.jpg").write_bytes(b"not an image")
    return tmp_path


def test_dask_frames_keep_failed_files(photos):
    dask = pytest.importorskip("dask")
    import ravelin.dask
    with dask.config.set(scheduler="sync"):
        bagged = ravelin.dask.read_bag(photos, tags=["Make"], npartitions=2).to_dataframe().compute()
        assert list(bagged.columns) == ["file", "Make", "lat", "lng", "altitude", "error"]
        assert bagged["error"].notna().sum() == 1
        frame = ravelin.dask.read_dataframe(photos, ["FNumber", "ISO", "DateTimeOriginal"],
                                            npartitions=2)
        assert {n: str(t) for n, t in frame.dtypes.items()} == {
            "file": "object", "FNumber": "float64", "ISO": "Int64", "DateTimeOriginal": "datetime64[ns]",
            "lat": "float64", "lng": "float64", "altitude": "float64", "error": "object"}
        got = frame.compute().set_index(frame.compute()["file"].str.rsplit("/", n=1).str[-1])
    assert got.loc["canon-a20.jpg", "FNumber"] == 9.0
    assert got.loc["iphone4-gps-be.jpg", "DateTimeOriginal"] == pd.Timestamp("2011-01-13 14:33:39")
    assert got.loc["junk.jpg", "error"].startswith("unsupported image format")
    assert pd.isna(got.loc["rgb24.bmp", "ISO"])
