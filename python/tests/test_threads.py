"""Calls from many threads, each on a context of its own: every answer is
the one a single thread gets, and options set anywhere apply everywhere."""

from __future__ import annotations

import random
import threading

import pytest

import ravelin
from conftest import SAMPLE_FILES

TAGS = ["Make", "Model", "DateTimeOriginal", "Keywords", "xmp"]


def _answer(call, path, tag):
    try:
        if call == "get":
            return ravelin.get(path, tag)
        if call == "get_many":
            return ravelin.get_many(path, TAGS)
        if call == "gps":
            return ravelin.gps(path)
        return ravelin.read(path, decode=False).to_json()
    except ravelin.Error as e:
        return (type(e), e.message)


def test_eight_threads_a_thousand_mixed_calls_each():
    cases = [(c, p, t) for c in ("get", "get_many", "gps", "read")
             for p in SAMPLE_FILES for t in TAGS]
    want = {case: _answer(*case) for case in cases}
    wrong: list = []

    def worker(seed: int) -> None:
        rng = random.Random(seed)
        for _ in range(1000):
            case = rng.choice(cases)
            have = _answer(*case)
            if have != want[case]:
                wrong.append((case, have))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


def test_options_are_process_wide_and_read_from_the_library():
    seen: list = []
    before = ravelin.options.jpeg_quality
    try:
        ravelin.options.jpeg_quality = 42
        t = threading.Thread(target=lambda: seen.append(ravelin.options.jpeg_quality))
        t.start()
        t.join()
        assert seen == [42] and ravelin.options.jpeg_quality == 42
        with pytest.raises(ravelin.InvalidArgumentError) as e:
            ravelin.options.jpeg_quality = 0
        assert e.value.message == "value 0 out of range for option 2 (1 to 100)"
        assert ravelin.options.jpeg_quality == 42  # a refused value changes nothing
    finally:
        ravelin.options.jpeg_quality = before
