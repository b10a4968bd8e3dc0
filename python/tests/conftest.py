# SPDX-License-Identifier: MIT
"""What the tests share: the source tree's corpus, the huff program (found
as the C++ tests find it: in $HUFF_PROGRAMS_DIR, else in the build folder
`make` uses), text samples, and a child Python for measuring memory."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "corpus"


def corpus_files():
    """The texts committed with the tests, then those of a larger corpus
    in $HUFF_CORPUS when one is given."""
    skip = {"README.md", "SHA256SUMS"}
    files = sorted(p for p in CORPUS.rglob("*") if p.is_file() and p.name not in skip)
    assert files, f"the test corpus is missing: {CORPUS}"
    extra = os.environ.get("HUFF_CORPUS")
    if extra:
        names = {p.name for p in files}
        files += sorted(p for p in pathlib.Path(extra).rglob("*") if p.is_file() and p.name not in names | skip)
    return files


@pytest.fixture(scope="session")
def huff_program():
    folder = os.environ.get("HUFF_PROGRAMS_DIR") or str(ROOT / "build")
    program = pathlib.Path(folder) / "huff"
    if not os.access(program, os.X_OK):
        pytest.fail(
            f"no huff program at {program}: build it (cmake --build build --target huff) "
            "or name its folder in HUFF_PROGRAMS_DIR"
        )
    return program


def text_sample(n, seed=1):
    """n bytes of text in lines, from a seed: 1 MiB of words, repeated."""
    words = [b"the ", b"huff ", b"archive ", b"of ", b"a ", b"file\n", b"0123 ", b"zebra ", b"\xc3\xa9t\xc3\xa9 "]
    out = bytearray()
    s = seed
    while len(out) < min(n, 1 << 20):
        s = (s * 1103515245 + 12345) % 2**31
        out += words[(s >> 16) % len(words)]
    return bytes(out * (n // len(out) + 1))[:n]


# Run first in a child Python: peak() is the most memory the child has held
# since reset_peak(), in bytes.
MEMORY_PRELUDE = """
import re
def _status(field):
    with open("/proc/self/status") as f:
        return int(re.search(field + r":\\s+(\\d+)", f.read()).group(1)) * 1024
def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
def peak():
    return _status("VmHWM")
def now():
    return _status("VmRSS")
"""


def run_child(code, **env):
    """Runs code in a child Python that imports huff as this one does, and
    returns its standard output's last line, split at spaces."""
    environ = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), **env)
    r = subprocess.run(
        [sys.executable, "-c", MEMORY_PRELUDE + code], env=environ, capture_output=True, text=True, timeout=300
    )
    assert r.returncode == 0, r.stderr
    return r.stdout.strip().splitlines()[-1].split()

