# SPDX-License-Identifier: MIT
"""python -m huff: files and standard streams, the same archives as
huff.compress(), inputs kept and outputs never replaced."""

import os
import subprocess
import sys

from conftest import text_sample

import huff


def run(*args, stdin=b""):
    return subprocess.run([sys.executable, "-m", "huff", *map(str, args)], input=stdin, capture_output=True,
                          timeout=120)


def test_files_both_ways(tmp_path):
    data = text_sample(500_000, 12)
    src = tmp_path / "notes.txt"
    src.write_bytes(data)
    r = run("-T", "2", src)
    assert (r.returncode, r.stderr) == (0, b"")
    archive = tmp_path / "notes.txt.huf"
    assert archive.read_bytes() == huff.compress(data) and src.read_bytes() == data
    src.unlink()
    r = run("-d", archive)
    assert (r.returncode, r.stderr) == (0, b"")
    assert src.read_bytes() == data and archive.exists()


def test_standard_streams():
    data = text_sample(100_000, 13)
    r = run(stdin=data)
    assert r.returncode == 0 and r.stdout == huff.compress(data)
    r = run("-d", "-", stdin=r.stdout)
    assert r.returncode == 0 and r.stdout == data


def test_failures_leave_files_as_they_were(tmp_path):
    src = tmp_path / "a"
    src.write_bytes(b"abracadabra")
    out = tmp_path / "a.huf"
    out.write_bytes(b"mine")
    bad = tmp_path / "b.huf"
    bad.write_bytes(b"hello")
    cut = tmp_path / "c.huf"
    cut.write_bytes(huff.compress(b"abracadabra")[:-1])
    cases = [
        (["a"], "a.huf exists: not replaced"),
        (["-d", "b.huf"], "b.huf: not a huff archive"),
        (["-d", "c.huf"], "c.huf: archive is truncated"),
        (["-d", "a"], "does not end in .huf"),
        (["missing"], "missing: No such file or directory"),
    ]
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    for args, message in cases:
        r = subprocess.run([sys.executable, "-m", "huff", *args], cwd=tmp_path, capture_output=True, timeout=60)
        assert r.returncode == 1, args
        assert message in r.stderr.decode(), (args, r.stderr)
        assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before, args
    r = run("-T", "5000", src)
    assert r.returncode == 2 and b"4096" in r.stderr
    assert not os.path.exists(tmp_path / "b")
