#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The module's speed beside what Python users already call, in the same
process: huff.compress/decompress and its file object against zstandard
(Debian: python3-zstandard) and the standard library's gzip and zlib, on
text and on binaries. Prints a Markdown table (python/README.md holds one).

    python3 bench/python.py [--mib 16] [--rounds 7]

Text: the files of tests/corpus, then of $HUFF_CORPUS when set (a larger
corpus), in name order, up to the size. Binaries: the executables and shared libraries under /usr/lib,
in name order, concatenated to the size. Each round runs every codec once,
in turn, so that a neighbour's load falls on all of them alike; the table
gives each one's median over the rounds. Times are the process's CPU
time (all its threads; every call here runs on one), which a busy machine
disturbs far less than the wall clock; --wall takes the wall clock. MB/s
count the input's bytes (10^6 a second), for compressing and restoring
alike.

Memory: every call returns a new output of up to the input's size, and
glibc gives such a block back to the system when it is freed, so that the
next call takes page faults to touch it again; on a busy virtual machine
those cost more than the work (10 µs each and more), and vary from call
to call. The script runs itself again with glibc told to keep freed memory
(MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_), and a first round, not
counted, touches it: the figures are the codecs' own. --faults runs as
the process would otherwise.
"""

import argparse
import datetime
import gzip
import io
import os
import pathlib
import platform
import statistics
import sys
import time
import zlib

import huff

try:
    import zstandard
except ImportError:
    zstandard = None

TOP = pathlib.Path(__file__).resolve().parent.parent
PIECE = 1 << 20
# glibc: blocks up to 32 MiB (its most) from the heap, and the heap never
# trimmed.
KEEP_MEMORY = {"MALLOC_MMAP_THRESHOLD_": str(32 << 20), "MALLOC_TRIM_THRESHOLD_": str(1 << 40)}


def text_data(size):
    folders = [TOP / "tests" / "corpus"]
    if os.environ.get("HUFF_CORPUS"):
        folders.append(pathlib.Path(os.environ["HUFF_CORPUS"]))
    skip = {"README.md", "SHA256SUMS"}
    parts = [p.read_bytes() for d in folders for p in sorted(d.rglob("*")) if p.is_file() and p.name not in skip]
    # Never repeated: a repeat would be found by the compressors that look
    # back, and flatter them.
    return b"".join(parts)[:size]


def binary_data(size):
    out = bytearray()
    for root, dirs, files in os.walk("/usr/lib"):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    if f.read(4) != b"\x7fELF":
                        continue
                    f.seek(0)
                    out += f.read(size - len(out))
            except OSError:
                continue
            if len(out) >= size:
                return bytes(out)
    return bytes(out)


def file_calls(opener, reader=None):
    """Compress and restore through a codec's file object: written whole,
    read back in pieces of 1 MiB, as shutil.copyfileobj would."""

    def compress(data):
        buf = io.BytesIO()
        with opener(buf, "wb") as f:
            f.write(data)
        return buf.getvalue()

    def decompress(archive):
        pieces = []
        with (reader or opener)(io.BytesIO(archive), "rb") as f:
            while piece := f.read(PIECE):
                pieces.append(piece)
        return b"".join(pieces)

    return compress, decompress


def codecs():
    out = {
        "huff.compress / decompress": (huff.compress, huff.decompress),
        "huff.open (file object)": file_calls(huff.open),
        "zlib level 1": (lambda d: zlib.compress(d, 1), zlib.decompress),
        "zlib level 6 (its default)": (lambda d: zlib.compress(d, 6), zlib.decompress),
        "gzip.compress (level 9)": (gzip.compress, gzip.decompress),
        "gzip.open (level 9, file object)": file_calls(gzip.open),
    }
    if zstandard is not None:
        for level in (1, 3):
            c = zstandard.ZstdCompressor(level=level)
            d = zstandard.ZstdDecompressor()
            out[f"zstandard level {level}" + (" (its default)" if level == 3 else "")] = (c.compress, d.decompress)
        c, d = zstandard.ZstdCompressor(level=3), zstandard.ZstdDecompressor()

        def zstd_open(fileobj, mode):
            if mode == "wb":
                return c.stream_writer(fileobj, closefd=False)
            return d.stream_reader(fileobj)

        out["zstandard level 3 (stream_writer / stream_reader)"] = file_calls(zstd_open)
    return out


def timed(clock, call, arg):
    t = clock()
    result = call(arg)
    return clock() - t, result


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    versions = [f"Python {platform.python_version()}", f"huff {huff.__version__}", f"zlib {zlib.ZLIB_RUNTIME_VERSION}"]
    if zstandard is not None:
        versions.append(f"zstandard {zstandard.__version__} (libzstd {zstandard.ZSTD_VERSION[0]}."
                        f"{zstandard.ZSTD_VERSION[1]}.{zstandard.ZSTD_VERSION[2]})")
    return f"{model or platform.machine()}, {os.cpu_count()} cores; {', '.join(versions)}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mib", type=int, default=16, help="size of each input in MiB (default 16)")
    ap.add_argument("--rounds", type=int, default=7, help="rounds; the median is kept (default 7)")
    ap.add_argument("--wall", action="store_true", help="time by the wall clock, not the process's CPU time")
    ap.add_argument("--faults", action="store_true", help="leave glibc's handling of freed memory as it is")
    args = ap.parse_args()
    if not args.faults and KEEP_MEMORY.items() - os.environ.items():
        os.execve(sys.executable, [sys.executable] + sys.argv, dict(os.environ, **KEEP_MEMORY))
    size = args.mib << 20
    inputs = {"text": text_data(size), "binaries": binary_data(size)}
    table = codecs()
    clock = time.perf_counter if args.wall else time.process_time
    shown = ", ".join(f"{label} {len(data) / (1 << 20):.1f} MiB" for label, data in inputs.items())
    print(f"{datetime.date.today()}; {machine()}; {shown}; median of {args.rounds} rounds, "
          f"{'wall clock' if args.wall else 'CPU time'}"
          f"{', page faults as they come' if args.faults else ''}", file=sys.stderr)
    print("| input | codec | archive / input | compress MB/s | restore MB/s |")
    print("|---|---|--:|--:|--:|")
    for label, data in inputs.items():
        times = {name: ([], []) for name in table}
        sizes = {}
        for r in range(-1, args.rounds):  # round -1 touches the memory, and is not counted
            for name, (compress, decompress) in table.items():
                tc, archive = timed(clock, compress, data)
                td, restored = timed(clock, decompress, archive)
                if r < 0:
                    if restored != data:
                        sys.exit(f"bench/python.py: {name} did not restore the {label}")
                else:
                    times[name][0].append(tc)
                    times[name][1].append(td)
                sizes[name] = len(archive)
                del archive, restored  # before the next call: no more memory held than one call's
        for name in table:
            tc, td = (statistics.median(t) for t in times[name])
            print(f"| {label} | {name} | {sizes[name] / len(data):.3f} | {len(data) / tc / 1e6:,.0f} | "
                  f"{len(data) / td / 1e6:,.0f} |", flush=True)


if __name__ == "__main__":
    main()
