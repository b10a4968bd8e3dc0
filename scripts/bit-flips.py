#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How many single flipped bits `huffz -t` finds in an archive.

Each file is compressed with huffz; then, again and again, one bit chosen at
random is flipped in a copy of its archive and `huffz -t` tests the copy.
The figures are given for bits anywhere in the archive and for bits in the
data field alone (after the header and code table), where most of an
archive's bytes are. A flip that -t does not find restores to wrong bytes
without a word: the format has no checksum.

    python3 scripts/bit-flips.py HUFFZ [--flips N] [--seed S] FILE...
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile


def data_start(archive):
    """Where the data field begins: after the two numbers and the table."""
    i = 0
    while archive[i : i + 1].isdigit():
        i += 1
    i += 1  # the space
    j = i
    while archive[j : j + 1].isdigit():
        j += 1
    count = int(archive[i:j])
    at = j
    for _ in range(count):
        at += 2 + archive[at + 1]  # the byte value, the code's length, the code
    return at


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("huffz")
    ap.add_argument("files", nargs="+")
    ap.add_argument("--flips", type=int, default=500, help="flips for each file and each place (default 500)")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    totals = {"anywhere": [0, 0], "data field": [0, 0]}
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "flipped.huf")
        for name in args.files:
            archive = subprocess.run([args.huffz, "-c", name], check=True, capture_output=True).stdout
            start = data_start(archive)
            for place, low in (("anywhere", 0), ("data field", start)):
                found = 0
                for _ in range(args.flips):
                    bit = rng.randrange(low * 8, len(archive) * 8)
                    flipped = bytearray(archive)
                    flipped[bit // 8] ^= 0x80 >> (bit % 8)
                    with open(path, "wb") as f:
                        f.write(flipped)
                    r = subprocess.run([args.huffz, "-tq", path], capture_output=True)
                    found += r.returncode != 0
                totals[place][0] += found
                totals[place][1] += args.flips
                print(f"{os.path.basename(name)}: {len(archive)} bytes, data from byte {start}; "
                      f"{place}: {found} of {args.flips} found")
    for place, (found, tried) in totals.items():
        print(f"in all, {place}: {found} of {tried} found ({100.0 * found / tried:.1f}%)")


if __name__ == "__main__":
    sys.exit(main())
