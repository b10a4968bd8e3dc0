# SPDX-License-Identifier: MIT
"""The Python module: the golden archives to the byte, the corpus against the
huff program, open() in both modes, threads, refusals and the length cap.

The corpus folder is HUFF_CORPUS (default: ../shared/corpus next to the
source tree) and the program HUFF_PROGRAM; without them those tests are
skipped."""

import io
import os
import pathlib
import shutil
import subprocess
import threading
import time

import pytest

import huff

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = pathlib.Path(os.environ.get("HUFF_CORPUS", ROOT.parent / "shared" / "corpus"))
PROGRAM = os.environ.get("HUFF_PROGRAM")

GOLDEN = [
    ("empty", b"", "30 20 30 00"),
    ("aaaa", b"aaaa", "34 20 31 61 00 00"),
    ("abracadabra", b"abracadabra",
     "31 31 20 35 61 01 31 62 02 30 31 63 04 30 30 31 30 64 04 30 30 31 31 72 03 30 30 30 A2 53 A2"),
    ("a8b8", b"aaaaaaaabbbbbbbb", "31 36 20 32 61 01 30 62 01 31 00 FF 00"),
    ("single byte", b"x", "31 20 31 78 00 00"),
    ("abb", b"abb", "33 20 32 61 01 31 62 01 30 80"),
    ("digit after chnum", b"1", "31 20 31 31 00 00"),
    ("0123", b"0123", "34 20 34 30 02 31 30 31 02 31 31 32 02 30 30 33 02 30 31 B1 00"),
]


def text_sample(n, seed=1):
    words = [b"the ", b"huff ", b"archive ", b"of ", b"a ", b"file\n", b"0123 ", b"zebra "]
    out = bytearray()
    s = seed
    while len(out) < n:
        s = (s * 1103515245 + 12345) % 2**31
        out += words[(s >> 16) % len(words)]
    return bytes(out[:n])


@pytest.mark.parametrize("name,data,archive", GOLDEN, ids=[g[0] for g in GOLDEN])
def test_golden_archives(name, data, archive):
    expected = bytes.fromhex(archive)
    assert huff.compress(data) == expected
    assert huff.compress(bytearray(data)) == expected
    assert huff.compress(memoryview(data)) == expected
    assert huff.decompress(expected) == data


def test_read_info():
    info = huff.read_info(huff.compress(b"abracadabra"))
    assert (info.length, info.symbols, info.header_size) == (11, 5, 28)
    assert info.codes == {ord("a"): "1", ord("b"): "01", ord("c"): "0010", ord("d"): "0011", ord("r"): "000"}
    assert huff.read_info(b"4 1a\0\0").codes == {ord("a"): ""}


def corpus_files():
    if not CORPUS.is_dir():
        return []
    return sorted(p for p in CORPUS.rglob("*") if p.is_file())


@pytest.mark.skipif(not corpus_files(), reason="no corpus on this machine")
@pytest.mark.skipif(not PROGRAM, reason="HUFF_PROGRAM not set")
def test_corpus_as_the_program_writes(tmp_path):
    for path in corpus_files():
        data = path.read_bytes()
        out = tmp_path / "arc.huf"
        subprocess.run([PROGRAM, "a", str(path), str(out)], check=True, stdout=subprocess.DEVNULL)
        archive = huff.compress(data, threads=2)
        assert archive == out.read_bytes(), path.name
        assert huff.decompress(archive, threads=2) == data, path.name


@pytest.mark.skipif(not corpus_files(), reason="no corpus on this machine")
def test_corpus_round_trips():
    for path in corpus_files():
        data = path.read_bytes()
        assert huff.decompress(huff.compress(data)) == data, path.name


def test_threads_give_the_same_archive():
    data = text_sample(3 << 20, 5)
    one = huff.compress(data, threads=1)
    assert huff.compress(data, threads=2) == one
    assert huff.compress(data, threads=0) == one
    assert huff.decompress(one, threads=2) == data
    with pytest.raises(ValueError):
        huff.compress(data, threads=-1)


def test_the_codec_lets_other_threads_run():
    data = text_sample(24 << 20, 6)
    ticks = 0
    stop = threading.Event()

    def count():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1

    t = threading.Thread(target=count)
    t.start()
    time.sleep(0.01)
    before = ticks
    start = time.perf_counter()
    huff.compress(data)
    elapsed = time.perf_counter() - start
    during = ticks - before
    stop.set()
    t.join()
    # Python's switch interval is 5 ms: holding the lock through the call
    # would leave the counter at a few hundred steps at most.
    assert elapsed > 0.02 and during > 10000, (elapsed, during)


@pytest.mark.parametrize(
    "archive,reason",
    [
        (b"hello", "not a huff archive"),
        (b"", "archive header is damaged"),
        (bytes.fromhex("31 31 20 35 61 01 31 62 02 30 31"), "archive is truncated"),
        (b"4 1a\0\0\0", "archive is damaged: bytes after the end of the data"),
        (b"2 2a\x010a\x011\x40", "code table lists a byte value twice"),
        (b"5 0\0", "archive has no code table but a length of"),
    ],
)
def test_a_damaged_archive_gives_its_reason(archive, reason):
    with pytest.raises(huff.BadArchiveError) as e:
        huff.decompress(archive)
    assert e.value.reason == reason
    assert isinstance(e.value, ValueError)
    with pytest.raises(huff.BadArchiveError):
        with huff.open(io.BytesIO(archive)) as f:
            f.read()


def test_the_length_cap():
    huge = b"100000000000 1a\0\0"  # 16 bytes that declare 100 GB
    assert huff.read_info(huge).length == 100000000000
    with pytest.raises(huff.LimitExceededError):
        huff.decompress(huge, max_length=1 << 20)
    archive = huff.compress(b"abracadabra")
    assert huff.decompress(archive, max_length=11) == b"abracadabra"
    with pytest.raises(huff.LimitExceededError):
        huff.decompress(archive, max_length=10)
    with pytest.raises(huff.LimitExceededError):
        huff.open(io.BytesIO(huge), max_length=1000).read()


def test_open_writes_what_compress_gives(tmp_path):
    data = text_sample(300000, 7)
    path = tmp_path / "a.huf"
    with huff.open(path, "wb", threads=2) as f:
        for i in range(0, len(data), 7000):
            assert f.write(data[i : i + 7000]) == len(data[i : i + 7000])
        assert f.writable() and not f.readable()
    assert path.read_bytes() == huff.compress(data)
    buf = io.BytesIO()
    with huff.open(buf, "wb") as f:
        shutil.copyfileobj(io.BytesIO(data), f)
    assert buf.getvalue() == huff.compress(data)
    assert not buf.closed  # a file object the caller gave stays open


def test_open_reads_in_every_way(tmp_path):
    data = text_sample(2 << 20, 8)
    path = tmp_path / "b.huf"
    path.write_bytes(huff.compress(data))
    with huff.open(str(path)) as f:
        assert f.readable() and not f.writable() and not f.seekable()
        assert f.read() == data
        assert f.read() == b""
    with huff.open(path, "rb", threads=2) as f:
        assert b"".join(f) == data
    with huff.open(path) as f:
        assert list(f) == data.splitlines(keepends=True)
    with huff.open(path) as f:
        got = bytearray()
        buf = bytearray(100003)
        while (n := f.readinto(buf)) > 0:
            got += buf[:n]
        assert got == data
    out = io.BytesIO()
    with open(path, "rb") as raw, huff.open(raw) as f:
        shutil.copyfileobj(f, out)
    assert out.getvalue() == data
    # Closed before the end: the restore stops.
    with huff.open(path) as f:
        assert f.read(10) == data[:10]
    assert f.closed
    with pytest.raises(ValueError):
        f.read()


def test_open_refuses_bad_modes():
    with pytest.raises(ValueError):
        huff.open(io.BytesIO(), "ab")
    with pytest.raises(io.UnsupportedOperation):
        huff.open(io.BytesIO(), "wb").read()


def test_version():
    from importlib import metadata

    parts = huff.__version__.split(".")
    assert len(parts) == 3 and all(p.isdigit() for p in parts)
    assert metadata.version("huff") == huff.__version__
