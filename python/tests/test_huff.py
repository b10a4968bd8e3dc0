# SPDX-License-Identifier: MIT
"""The codec from Python: the golden archives to the byte, the corpus
against the huff program, threads, the exceptions and what they carry,
the length cap, memory and the interpreter's lock."""

import io
import pickle
import subprocess
import threading
import time

import pytest
from conftest import corpus_files, run_child, text_sample

import huff
from huff import _huff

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


@pytest.mark.parametrize("name,data,archive", GOLDEN, ids=[g[0] for g in GOLDEN])
def test_golden_archives(name, data, archive):
    expected = bytes.fromhex(archive)
    assert huff.compress(data) == expected
    assert huff.compress(bytearray(data)) == expected
    assert huff.compress(memoryview(data)) == expected
    assert huff.decompress(expected) == data
    assert huff.decompress(bytearray(expected)) == data


def test_one_byte_value_past_a_word():
    """One byte value, repeated more than 8 times: no code bits, the whole
    length restored from the header alone."""
    for n in (9, 16, 17, 4097, 1 << 20):
        data = b"\x07" * n
        archive = huff.compress(data)
        assert archive == str(n).encode() + b" 1\x07\x00\x00"
        assert huff.decompress(archive) == data


def test_any_buffer_is_read_as_its_bytes():
    import array

    ints = array.array("I", range(1000))
    assert huff.decompress(huff.compress(ints)) == ints.tobytes()
    strided = memoryview(b"a-b-c-d-")[::2]  # not contiguous
    assert huff.decompress(huff.compress(strided)) == b"abcd"


def test_read_info():
    info = huff.read_info(huff.compress(b"abracadabra"))
    assert (info.length, info.symbols, info.header_size) == (11, 5, 28)
    assert info.codes == {ord("a"): "1", ord("b"): "01", ord("c"): "0010", ord("d"): "0011", ord("r"): "000"}
    assert huff.read_info(b"4 1a\0\0").codes == {ord("a"): ""}
    # The largest length a header may declare.
    assert huff.read_info(b"9223372036854775807 1a\0\0").length == 2**63 - 1


def test_corpus_as_the_program_writes(tmp_path, huff_program):
    for path in corpus_files():
        data = path.read_bytes()
        out = tmp_path / "arc.huf"
        subprocess.run([str(huff_program), "a", str(path), str(out)], check=True, stdout=subprocess.DEVNULL)
        archive = huff.compress(data, threads=2)
        assert archive == out.read_bytes(), path.name
        assert huff.decompress(archive, threads=2) == data, path.name
        out.unlink()


def test_threads_give_the_same_archive_and_are_checked():
    data = text_sample(3 << 20, 5)
    one = huff.compress(data, threads=1)
    assert huff.compress(data, threads=2) == one
    assert huff.compress(data, threads=0) == one
    assert huff.compress(data, threads=huff.MAX_THREADS) == one
    assert huff.decompress(one, threads=2) == data
    assert huff.MAX_THREADS == 4096
    for threads in (-1, huff.MAX_THREADS + 1, 2**32, 2**64):
        for call in (lambda: huff.compress(b"x", threads=threads), lambda: huff.decompress(one, threads=threads),
                     lambda: huff.open(io.BytesIO(), "wb", threads=threads)):
            with pytest.raises(huff.BadArgumentError) as e:
                call()
            assert isinstance(e.value, ValueError) and e.value.status == _huff.BAD_ARGUMENT
            assert "4096" in str(e.value)
    with pytest.raises(TypeError):
        huff.compress(b"x", threads=1.5)


# Archives refused, the status and class each gives, and the whole message
# with its figures.
REFUSED = [
    (b"hello", _huff.NOT_ARCHIVE, huff.BadArchiveError, "not a huff archive"),
    (b"", _huff.HEADER_DAMAGED, huff.BadArchiveError, "archive header is damaged"),
    (bytes.fromhex("31 31 20 35 61 01 31 62 02 30 31"), _huff.TRUNCATED, huff.TruncatedArchiveError,
     "archive is truncated"),
    (b"4 1a\0\0\0", _huff.TRAILING_BYTES, huff.BadArchiveError, "archive is damaged: bytes after the end of the data"),
    (b"2 2a\x010a\x011\x40", _huff.DUPLICATE_VALUE, huff.BadArchiveError, "code table lists a byte value twice"),
    (b"5 0\0", _huff.NO_CODE_TABLE, huff.BadArchiveError, "archive has no code table but a length of 5"),
    (b"9223372036854775808 1a\0\0", _huff.LENGTH_OUT_OF_RANGE, huff.BadArchiveError,
     "archive header gives a length out of range"),
]


@pytest.mark.parametrize("archive,status,cls,reason", REFUSED, ids=[r[3] for r in REFUSED])
def test_a_refused_archive_gives_its_reason(archive, status, cls, reason):
    for restore in (huff.decompress, lambda a: huff.open(io.BytesIO(a)).read()):
        with pytest.raises(cls) as e:
            restore(archive)
        assert type(e.value) is cls
        assert (e.value.status, e.value.reason, str(e.value)) == (status, reason, reason)
        assert isinstance(e.value, (huff.HuffError, ValueError, OSError))
        assert isinstance(e.value, EOFError) == (status == _huff.TRUNCATED)
        assert _huff.status_is_refusal(status)
        # What the library names the status is where the message starts.
        assert reason.startswith(_huff.status_name(status))
    copy = pickle.loads(pickle.dumps(e.value))
    assert (type(copy), copy.status, copy.reason) == (cls, status, reason)


def test_the_exception_family():
    for cls, bases in [
        (huff.BadArchiveError, (ValueError, OSError)),
        (huff.TruncatedArchiveError, (huff.BadArchiveError, EOFError)),
        (huff.LimitExceededError, (ValueError,)),
        (huff.BadArgumentError, (ValueError,)),
        (huff.NoMemoryError, (MemoryError,)),
        (huff.ReadError, (OSError,)),
        (huff.WriteError, (OSError,)),
        (huff.InputChangedError, (ValueError,)),
        (huff.UnsupportedOperation, (OSError, ValueError)),
    ]:
        assert issubclass(cls, huff.HuffError) and all(issubclass(cls, b) for b in bases), cls
    # OSError reads two arguments as (errno, strerror): not these.
    e = huff.BadArchiveError("archive is truncated", _huff.TRUNCATED)
    assert e.errno is None and str(e) == "archive is truncated"


def test_the_length_cap():
    huge = b"100000000000 1a\0\0"  # 16 bytes that declare 100 GB
    assert huff.read_info(huge).length == 100000000000
    with pytest.raises(huff.LimitExceededError) as e:
        huff.decompress(huge, max_length=1 << 20)
    assert e.value.status == _huff.LIMIT_EXCEEDED and "100000000000" in str(e.value)
    archive = huff.compress(b"abracadabra")
    assert huff.decompress(archive, max_length=11) == b"abracadabra"
    with pytest.raises(huff.LimitExceededError):
        huff.decompress(archive, max_length=10)
    with pytest.raises(huff.LimitExceededError):
        huff.open(io.BytesIO(huge), max_length=1000).read()
    with pytest.raises(huff.BadArgumentError):
        huff.decompress(archive, max_length=-1)
    assert huff.decompress(archive, max_length=2**70) == b"abracadabra"


def test_no_memory_for_what_an_archive_declares():
    # 2^62 bytes of one byte value, declared in 24 bytes: no bytes object
    # that long can be made.
    with pytest.raises(huff.NoMemoryError) as e:
        huff.decompress(b"4611686018427387904 1a\0\0")
    assert isinstance(e.value, MemoryError) and e.value.status == _huff.NO_MEMORY
    assert "4611686018427387904" in str(e.value)
    # Two byte values: no more room than the data field's bits, and the
    # archive is refused as the cut archive it is.
    with pytest.raises(huff.TruncatedArchiveError):
        huff.decompress(b"4611686018427387904 2a\x010b\x011\x55")


def test_decompress_writes_in_place():
    # A 256 MiB restore from a 32 MiB archive, in a child that measures its
    # peak: the bytes returned, and no second copy of them.
    mib = run_child("""
import huff
n = 256 << 20
archive = huff.compress(bytes(n - 1) + b"\\1")
reset_peak()
before = now()
out = huff.decompress(archive)
assert len(out) == n and out[-1] == 1
print((peak() - before) / n)
""")
    assert float(mib[0]) <= 1.2, mib


def test_two_threads_decompress_at_once():
    big = huff.compress(text_sample(48 << 20, 9))
    small = huff.compress(text_sample(64 << 10, 10))
    inside = {}

    def restore():
        inside["from"] = time.perf_counter()
        huff.decompress(big)
        inside["to"] = time.perf_counter()

    t = threading.Thread(target=restore)
    done = []
    t.start()
    while t.is_alive():
        huff.decompress(small)
        done.append(time.perf_counter())
    t.join()
    during = [x for x in done if inside["from"] < x < inside["to"]]
    # Holding the interpreter's lock through the call would let this thread
    # finish one restore in that time at most, at a switch on its way out.
    assert len(during) >= 10, (len(during), len(done))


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


def test_version():
    from importlib import metadata

    parts = huff.__version__.split(".")
    assert len(parts) == 3 and all(p.isdigit() for p in parts)
    assert metadata.version("huff") == huff.__version__
