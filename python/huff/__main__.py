# SPDX-License-Identifier: MIT
"""python -m huff: compress and restore files, as `python -m gzip` does.

    python -m huff [-d] [-T THREADS] [FILE ...]

Each FILE is compressed to FILE.huf (the archive `huff a` writes), or with
-d restored from FILE.huf to FILE. Inputs are kept, and an existing output
is never replaced. Without a FILE, or for -, standard input goes to
standard output. The exit status is 1 when any file failed.
"""

import argparse
import builtins
import os
import shutil
import sys

from . import HuffError, _huff, _threads
from . import open as huff_open

SUFFIX = ".huf"
_PIECE = 1 << 20


def _compress(src, dst, threads):
    if src.seekable():
        # A file is read twice: counted, then encoded; nothing kept aside.
        encoder = _huff.Encoder(threads)
        start = src.tell()
        while piece := src.read(_PIECE):
            encoder.count(piece)
        src.seek(start)
        encoder.encode(src, dst.write)
    else:
        with huff_open(dst, "wb", threads=threads) as f:
            shutil.copyfileobj(src, f, _PIECE)


def _restore(src, dst, threads):
    with huff_open(src, "rb", threads=threads) as f:
        shutil.copyfileobj(f, dst, _PIECE)


def _streams(restore, threads):
    work = _restore if restore else _compress
    work(sys.stdin.buffer, sys.stdout.buffer, threads)
    sys.stdout.buffer.flush()


def _file(name, restore, threads):
    if restore:
        if not name.endswith(SUFFIX) or os.path.basename(name) == SUFFIX:
            raise ValueError(f"does not end in {SUFFIX}: left alone")
        out = name[: -len(SUFFIX)]
    else:
        out = name + SUFFIX
    with builtins.open(name, "rb") as src:
        try:
            dst = builtins.open(out, "xb")
        except FileExistsError:
            raise ValueError(f"{out} exists: not replaced") from None
        try:
            with dst:
                (_restore if restore else _compress)(src, dst, threads)
        except BaseException:
            # Only what this run made goes: a part of an output.
            os.unlink(out)
            raise


def _why(e):
    if isinstance(e, HuffError):
        return e.reason
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    return str(e)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m huff",
        description="Compress FILEs to FILE.huf, or restore them (-d); standard input to standard output "
        "without a FILE. Inputs are kept; existing outputs are not replaced.",
    )
    parser.add_argument("-d", "--decompress", action="store_true", help="restore FILE.huf to FILE")
    parser.add_argument(
        "-T", "--threads", type=int, default=1, metavar="N", help="threads to use (0: one per core; default 1)"
    )
    parser.add_argument("files", nargs="*", metavar="FILE")
    args = parser.parse_args(argv)
    try:
        threads = _threads(args.threads)
    except HuffError as e:
        parser.error(e.reason)
    failed = False
    for name in args.files or ["-"]:
        try:
            if name == "-":
                _streams(args.decompress, threads)
            else:
                _file(name, args.decompress, threads)
        except BrokenPipeError:
            # The reader went away: nothing more to say to it.
            sys.stderr.close()
            return 1
        except (HuffError, OSError, ValueError) as e:
            print(f"python -m huff: {'standard input' if name == '-' else name}: {_why(e)}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
