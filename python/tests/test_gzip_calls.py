# SPDX-License-Identifier: MIT
"""Code written for gzip runs on huff: one table of calls in gzip's shapes
(positional and keyword arguments, compresslevel, mtime, fileobj, the mode
taken from the file object), made on both modules, must give the same bytes
back or fail with the same kind of exception; then what huff adds: threads
and max_length by keyword only, and compresslevel checked."""

import gzip
import io

import pytest
from conftest import text_sample

import huff

MODULES = {"gzip": (gzip, gzip.GzipFile), "huff": (huff, huff.HuffFile)}
DATA = text_sample(50_000, 5)
TEXT = DATA.decode("utf-8")


def written(cls, path, *args, **kw):
    with cls(path, *args, **kw) as f:
        f.write(DATA)
    with cls(path) as f:
        return f.read()


def named_and_given_a_file(cls, path):
    # As gzip: the file object is written, the name only reported.
    buf = io.BytesIO()
    with cls("elsewhere.huf", "wb", 9, buf) as f:
        f.write(DATA)
        name = f.name
    with cls(fileobj=io.BytesIO(buf.getvalue())) as f:
        return name, f.read(), (path.parent / "elsewhere.huf").exists()


def mode_of_the_file_object(cls, path):
    with cls(path, "wb") as f:
        f.write(DATA)
    with open(path, "rb") as raw, cls(fileobj=raw) as f:
        return f.read()


CALLS = {
    # module-level
    "compress level positional": lambda mod, cls, p: mod.decompress(mod.compress(DATA, 1)),
    "compress level and mtime": lambda mod, cls, p: mod.decompress(mod.compress(DATA, compresslevel=0, mtime=7)),
    "compress mtime None": lambda mod, cls, p: mod.decompress(mod.compress(memoryview(DATA), mtime=None)),
    "compress three positional": lambda mod, cls, p: mod.compress(DATA, 9, 0),
    "compress level not an int": lambda mod, cls, p: mod.compress(DATA, 1.5),
    "decompress two positional": lambda mod, cls, p: mod.decompress(mod.compress(DATA), 100),
    "open wb level positional": lambda mod, cls, p: written(mod.open, p, "wb", 5),
    "open wb level keyword": lambda mod, cls, p: written(mod.open, p, mode="wb", compresslevel=5),
    "open xb": lambda mod, cls, p: written(mod.open, p, "xb", 9),
    "open wt all positional": lambda mod, cls, p: text_round_trip(mod, p, "wt", 9, "utf-8", "strict", "\n"),
    "open rt keywords": lambda mod, cls, p: text_round_trip(mod, p, "wt", encoding="utf-8", errors="strict",
                                                            newline=""),
    "open a file object": lambda mod, cls, p: mod.open(io.BytesIO(mod.compress(DATA)), "rb").read(),
    "open neither name nor file": lambda mod, cls, p: mod.open(42),
    "open text encoding in binary": lambda mod, cls, p: mod.open(p, "wb", encoding="utf-8"),
    # the file class
    "class name mode level": lambda mod, cls, p: written(cls, p, "wb", 5),
    "class with mtime positional": lambda mod, cls, p: written(cls, p, "wb", 9, None, 0),
    "class with mtime keyword": lambda mod, cls, p: written(cls, p, mode="wb", mtime=12345),
    "class fileobj and mode": lambda mod, cls, p: cls(fileobj=io.BytesIO(mod.compress(DATA)), mode="rb").read(),
    "class fileobj alone": lambda mod, cls, p: cls(fileobj=io.BytesIO(mod.compress(DATA))).read(),
    "class name and fileobj": lambda mod, cls, p: named_and_given_a_file(cls, p),
    "class mode from the file": lambda mod, cls, p: mode_of_the_file_object(cls, p),
    "class nothing to open": lambda mod, cls, p: cls(),
    "class text mode": lambda mod, cls, p: cls(p, "wt"),
    "class missing file": lambda mod, cls, p: cls(p.parent / "missing", "rb"),
}


def text_round_trip(mod, path, mode, *args, **kw):
    with mod.open(path, mode, *args, **kw) as f:
        f.write(TEXT)
    with mod.open(path, "rt", encoding="utf-8", newline="") as f:
        return f.read()


def outcome(call, mod, cls, path):
    try:
        return "returns", call(mod, cls, path)
    except (TypeError, ValueError, OSError) as e:
        kinds = [k.__name__ for k in (TypeError, ValueError, FileNotFoundError, OSError) if isinstance(e, k)]
        return "raises", kinds[0]


@pytest.mark.parametrize("name", CALLS)
def test_gzips_calls_do_the_same_on_huff(name, tmp_path):
    results = {}
    for label, (mod, cls) in MODULES.items():
        folder = tmp_path / label
        folder.mkdir()
        results[label] = outcome(CALLS[name], mod, cls, folder / "a")
    assert results["huff"] == results["gzip"]


def test_what_the_table_expects(tmp_path):
    # The table compares the modules; here that the calls worked at all.
    assert outcome(CALLS["open wb level positional"], huff, huff.HuffFile, tmp_path / "a") == ("returns", DATA)
    assert outcome(CALLS["class name and fileobj"], huff, huff.HuffFile, tmp_path / "b") == (
        "returns", ("elsewhere.huf", DATA, False))
    assert outcome(CALLS["class mode from the file"], huff, huff.HuffFile, tmp_path / "c") == ("returns", DATA)
    assert outcome(CALLS["compress three positional"], huff, huff.HuffFile, tmp_path) == ("raises", "TypeError")


def test_every_level_gives_the_same_archive():
    one = huff.compress(DATA)
    for level in range(10):
        assert huff.compress(DATA, level) == one
        buf = io.BytesIO()
        with huff.HuffFile(fileobj=buf, mode="wb", compresslevel=level) as f:
            f.write(DATA)
        assert buf.getvalue() == one


@pytest.mark.parametrize("level", [-1, 10, 2**64])
def test_a_level_outside_0_to_9_is_refused(level, tmp_path):
    # gzip takes -1 as its default and refuses the rest with zlib.error or
    # ValueError; huff refuses all of them, with one exception, a ValueError.
    for call in (lambda: huff.compress(DATA, level), lambda: huff.open(tmp_path / "a", "wb", level),
                 lambda: huff.HuffFile(fileobj=io.BytesIO(), mode="wb", compresslevel=level),
                 lambda: huff.open(io.BytesIO(huff.compress(DATA)), "rb", compresslevel=level)):
        with pytest.raises(huff.BadArgumentError, match="compresslevel must be from 0 to 9") as e:
            call()
        assert isinstance(e.value, ValueError)
    assert not (tmp_path / "a").exists()


def test_threads_and_max_length_are_keywords():
    archive = huff.compress(DATA, 9, threads=2)
    assert huff.decompress(archive, threads=2, max_length=len(DATA)) == DATA
    with pytest.raises(huff.LimitExceededError):
        huff.decompress(archive, max_length=len(DATA) - 1)
    buf = io.BytesIO()
    with huff.open(buf, "wb", 1, threads=2) as f:
        f.write(DATA)
    assert buf.getvalue() == archive
    with huff.HuffFile(None, "rb", 9, io.BytesIO(archive), None, threads=2, max_length=len(DATA)) as f:
        assert f.read() == DATA
    with pytest.raises(TypeError):
        huff.HuffFile(None, "rb", 9, io.BytesIO(archive), None, 2)
