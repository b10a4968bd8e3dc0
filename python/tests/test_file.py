# SPDX-License-Identifier: MIT
"""huff.open() beside gzip.open(), bz2.open() and lzma.open(): one table of
operations run on each, which must give the same; then what is huff's own:
modes, names, reading the caller's file object only as far as needed and
on the caller's thread, writing with bounded memory."""

import bz2
import gzip
import io
import lzma
import os
import pickle
import tarfile
import threading

import pytest
from conftest import run_child, text_sample

import huff

MODULES = {"huff": huff, "gzip": gzip, "bz2": bz2, "lzma": lzma}
DATA = text_sample(300_000, 3)


def archive_of(mod, data=DATA):
    return mod.compress(data)


def opened(mod, data=DATA, **kw):
    return mod.open(io.BytesIO(archive_of(mod, data)), **kw)


def read_sizes(mod):
    with opened(mod) as f:
        return [f.read(n) for n in (0, 1, 10, 100_000, 7, -1, 5)] + [f.read()]


def read_then_all(mod):
    with opened(mod) as f:
        return f.read(10) + f.read()


def lines(mod):
    with opened(mod) as f:
        return [f.readline(), f.readline(3), f.readline(), f.readlines()[-3:], f.readline()]


def iteration(mod):
    with opened(mod) as f:
        return list(f)


def readinto(mod):
    got = bytearray()
    with opened(mod) as f:
        buf = bytearray(70_001)
        while (n := f.readinto(buf)) > 0:
            got += buf[:n]
        return bytes(got), f.readinto(buf)


def seek_tell(mod):
    with opened(mod) as f:
        out = [f.tell(), f.seek(1000), f.tell(), f.read(5), f.seek(-500, io.SEEK_CUR), f.read(5)]
        out += [f.seek(200_000), f.read(3), f.seek(10), f.read(4), f.tell(), f.seek(-6, io.SEEK_END), f.read()]
        out += [f.seek(0, io.SEEK_END), f.read(), f.seek(len(DATA) + 100), f.read()]
        return out, f.seekable(), f.readable(), f.writable()


def text_read(mod):
    raw = DATA.replace(b"\n", b"\r\n")
    with mod.open(io.BytesIO(archive_of(mod, raw)), "rt", encoding="utf-8") as f:
        return f.readline(), f.read(50), len(f.read())


def text_write(mod):
    buf = io.BytesIO()
    with mod.open(buf, "wt", encoding="latin-1", newline="\r\n") as f:
        f.write("été\nline two\n")
    return mod.decompress(buf.getvalue())


def pickle_round_trip(mod):
    thing = {"words": DATA.split()[:5000], "n": list(range(3000)), "blob": DATA[:70_000]}
    buf = io.BytesIO()
    with mod.open(buf, "wb") as f:
        pickle.dump(thing, f)
    buf.seek(0)
    with mod.open(buf) as f:
        return pickle.load(f) == thing


def tar_stream(mod):
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w") as t:
        for name, data in (("a.txt", DATA[:123_457]), ("b.txt", DATA[:10])):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    with mod.open(io.BytesIO(mod.compress(tar.getvalue()))) as f, tarfile.open(fileobj=f, mode="r|") as t:
        return [(m.name, t.extractfile(m).read()) for m in t]


def write_in_pieces(mod):
    buf = io.BytesIO()
    with mod.open(buf, "wb") as f:
        written = [f.write(DATA[i : i + 7000]) for i in range(0, len(DATA), 7000)]
        written.append(f.write(memoryview(DATA)[:100]))
        tell = f.tell()
    assert not buf.closed  # a file object the caller gave stays open
    return sum(written), tell, mod.decompress(buf.getvalue())


def errors_after_a_cut(mod):
    archive = archive_of(mod)
    cut = archive[: len(archive) * 2 // 3]
    out = []
    with mod.open(io.BytesIO(cut)) as f:
        for read in (f.read, f.read, lambda: f.read(10)):
            try:
                read()
                out.append(None)
            except EOFError:
                out.append("EOFError")
    return out


def bad_data(mod):
    with mod.open(io.BytesIO(b"this is no archive of any kind" * 10)) as f:
        try:
            f.read()
        except OSError as e:
            # lzma's LZMAError is not an OSError: that difference is lzma's.
            return "OSError", isinstance(e, OSError)
        except Exception:
            return "other"


def closed_file(mod):
    f = opened(mod)
    f.read(3)
    f.close()
    f.close()
    try:
        f.read()
    except ValueError:
        return f.closed, "ValueError"


OPERATIONS = [read_sizes, read_then_all, lines, iteration, readinto, seek_tell, text_read, text_write,
              pickle_round_trip, tar_stream, write_in_pieces, errors_after_a_cut, closed_file]


@pytest.mark.parametrize("operation", OPERATIONS, ids=[op.__name__ for op in OPERATIONS])
def test_huff_does_what_gzip_bz2_and_lzma_do(operation):
    results = {name: operation(mod) for name, mod in MODULES.items()}
    for name in ("bz2", "lzma", "huff"):
        assert results[name] == results["gzip"], name


def test_what_the_table_expects():
    # The table compares the modules; here the answers themselves.
    assert read_then_all(huff) == DATA
    assert b"".join(read_sizes(huff)) == DATA
    assert b"".join(iteration(huff)) == DATA
    assert readinto(huff) == (DATA, 0)
    assert errors_after_a_cut(huff) == ["EOFError"] * 3
    assert pickle_round_trip(huff)
    assert bad_data(huff) == ("OSError", True) == bad_data(gzip) == bad_data(bz2)
    assert text_write(huff) == "été\r\nline two\r\n".encode("latin-1")


def test_a_failure_is_raised_again_with_nothing_stale():
    archive = huff.compress(DATA * 4)
    with huff.open(io.BytesIO(archive[:-100])) as f:
        assert f.read(1000) == DATA[:1000]
        for _ in range(3):
            with pytest.raises(huff.TruncatedArchiveError):
                f.read()
        with pytest.raises(huff.TruncatedArchiveError):
            f.read(1)
        # Back to the start: a new restore, failing at the same place.
        f.seek(0)
        assert f.read(10) == DATA[:10]


class Recorder(io.RawIOBase):
    """A file object that notes where and on which thread it is read."""

    def __init__(self, data):
        self._f = io.BytesIO(data)
        self.threads = set()

    def readable(self):
        return True

    def readinto(self, b):
        self.threads.add(threading.get_ident())
        return self._f.readinto(b)

    def tell(self):
        return self._f.tell()


def test_the_callers_file_is_read_on_its_thread_as_far_as_needed():
    data = text_sample(8 << 20, 4)
    archive = huff.compress(data)
    src = Recorder(archive)
    with huff.open(src) as f:
        assert f.read(10) == data[:10]
        assert src.tell() <= 1 << 20 < len(archive)
        assert f.read() == data[10:]
        assert src.tell() == len(archive)
    assert src.threads == {threading.get_ident()}
    # An object with read() alone is read too.
    reader = type("R", (), {"read": lambda self, n: src2.read(n)})()
    src2 = io.BytesIO(archive)
    with huff.open(reader) as f:
        assert f.read() == data


def test_modes_names_and_descriptors(tmp_path):
    path = tmp_path / "a.huf"
    with huff.open(path, "xb") as f:
        assert (f.mode, f.name) == ("wb", os.fspath(path))
        f.write(b"abracadabra")
        assert f.fileno() == f._fp.fileno()
    with pytest.raises(FileExistsError):
        huff.open(path, "xb")
    with pytest.raises(FileExistsError):
        huff.open(path, "xt")
    with huff.open(str(path)) as f:
        assert (f.mode, f.name, f.read()) == ("rb", str(path), b"abracadabra")
        assert os.fstat(f.fileno()).st_ino == os.stat(path).st_ino
    with huff.open(path, "rt", encoding="ascii") as f:
        assert f.read() == "abracadabra"
    with huff.open(io.BytesIO(huff.compress(b"x"))) as f:
        assert f.name == ""
    with pytest.raises(huff.BadArgumentError) as e:
        huff.open(path, "ab")
    assert "appended" in str(e.value)
    for mode in ("rw", "r+b", "wbt", "", "U"):
        with pytest.raises(huff.BadArgumentError):
            huff.open(path, mode)
    with pytest.raises(huff.BadArgumentError):
        huff.open(path, "rb", encoding="utf-8")
    assert path.read_bytes() == huff.compress(b"abracadabra")  # none of that touched it
    with pytest.raises(huff.UnsupportedOperation):
        huff.open(io.BytesIO(), "wb").read()
    with pytest.raises(huff.UnsupportedOperation):
        huff.open(io.BytesIO(huff.compress(b"x"))).write(b"y")
    buf = io.BytesIO()
    with huff.open(buf, "wb") as f:
        f.write(b"ab")
        f.write(memoryview(b"c-d-")[::2])  # not contiguous
        assert f.seek(6) == 6 and f.tell() == 6
        with pytest.raises(huff.WriteError):
            f.seek(1)
    assert huff.decompress(buf.getvalue()) == b"abcd\0\0"


def test_writing_past_the_memory_bound_spills(tmp_path, monkeypatch):
    monkeypatch.setattr(huff, "SPILL_BOUND", 100_000)
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    data = text_sample(1_000_000, 11)
    for threads in (1, 2):
        buf = io.BytesIO()
        with huff.open(buf, "wb", threads=threads) as f:
            for i in range(0, len(data), 30_000):
                f.write(data[i : i + 30_000])
            assert f._spill is not None
        assert buf.getvalue() == huff.compress(data)
    assert list(tmp_path.iterdir()) == []  # the spill had no name
    monkeypatch.setenv("TMPDIR", str(tmp_path / "none"))
    with pytest.raises(huff.WriteError) as e:
        with huff.open(io.BytesIO(), "wb") as f:
            f.write(data)
    assert "needed temporary room in" in str(e.value) and isinstance(e.value, OSError)


def test_writing_a_gib_keeps_memory_bounded(tmp_path):
    peak = run_child("""
import huff
piece = bytes(range(256)) * 4096
written = 0
class Counter:
    def write(self, b):
        global written
        written += len(b)
        return len(b)
with huff.open(Counter(), "wb") as f:
    for _ in range(1024):
        f.write(piece)
print(peak() / 2**20, written)
""", TMPDIR=str(tmp_path))
    assert float(peak[0]) <= 100, peak
    # 1 GiB of 256 byte values, a byte each, after the header and code
    # table of 256 bytes' archive but for the length's digits.
    small = huff.compress(bytes(range(256)))
    expected = len(small) + (1 << 30) - 256 + len(str(1 << 30)) - len("256")
    assert int(peak[1]) == expected


def test_the_callers_file_objects_failing_or_writing_short():
    archive = huff.compress(DATA * 8)

    class Failing(Recorder):
        reads = 0

        def readinto(self, b):
            self.reads += 1
            if self.reads == 12:
                raise ConnectionResetError("gone")
            return super().readinto(memoryview(b)[:50_000])

    with huff.open(Failing(archive)) as f:
        assert f.read(10) == DATA[:10]
        for _ in range(2):  # its own error, raised again
            with pytest.raises(ConnectionResetError):
                f.read()

    class Short(io.RawIOBase):
        def __init__(self):
            self.got = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.got += bytes(b[:1000])
            return min(len(b), 1000)

    out = Short()
    with huff.open(out, "wb") as f:
        f.write(DATA)
    assert bytes(out.got) == huff.compress(DATA)


def test_readers_left_open_stop(tmp_path):
    import gc

    archive = huff.compress(text_sample(16 << 20, 7))
    for threads in (1, 2):
        f = huff.open(io.BytesIO(archive), threads=threads)
        assert len(f.read(100_000)) == 100_000
        del f  # its restore waits for a reader that is gone
        gc.collect()
    t = huff.open(io.BytesIO(archive), "rt", encoding="utf-8")
    t.readline()
    t.close()
    assert t.closed and t.buffer.closed
