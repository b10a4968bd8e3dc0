#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package: builds it with `make package`, checks its file list and
# dependencies, unpacks it into a temporary root, round-trips a file with the
# unpacked program, and builds a C++17 program against the unpacked library
# and headers through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v pkg-config >/dev/null || need+=(pkgconf)
command -v file >/dev/null || need+=(file)
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
fi

build=build-package-ci
rm -f "$build"/huff_*.deb
make package PACKAGE_BUILD="$build" CMAKE_FLAGS="-DHUFF_WERROR=ON"
debs=("$build"/huff_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one package, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
major=${version%%.*}

echo "== $(basename "$deb"): file list"
# Each program, with its manual page and bash completion where it has them.
programs=$(cat "$build/installed-programs.txt")
grep -qx huff <<<"$programs"
expected=$(sort <<LIST
$(for p in $programs; do
  echo "./usr/bin/$p"
  if [ -e "man/$p.1" ]; then echo "./usr/share/man/man1/$p.1"; fi
  if [ -e "completion/$p.bash" ]; then echo "./usr/share/bash-completion/completions/$p"; fi
done)
./usr/include/huff/codec.h
./usr/include/huff/error.h
./usr/include/huff/export.h
./usr/include/huff/stream.h
./usr/include/huff/version.h
./usr/lib/$ma/cmake/huff/huffConfig.cmake
./usr/lib/$ma/cmake/huff/huffConfigVersion.cmake
./usr/lib/$ma/cmake/huff/huffTargets-release.cmake
./usr/lib/$ma/cmake/huff/huffTargets.cmake
./usr/lib/$ma/libhuff.so
./usr/lib/$ma/libhuff.so.$major
./usr/lib/$ma/libhuff.so.$version
./usr/lib/$ma/pkgconfig/huff.pc
./usr/share/doc/huff/copyright
./usr/share/doc/huff/format.md
LIST
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
diff <(echo "$expected") <(echo "$actual") || { echo "the package's files differ from the list above (< expected, > in the package)"; exit 1; }
dpkg-deb -f "$deb" Package Version Section Depends
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  [[ "$depends" == *"$lib"* ]] || { echo "Depends lacks $lib: shared library dependencies were not found"; exit 1; }
done

echo "== libhuff exports the public interface only"
# Names the public headers declare HUFF_API; anything else the library
# exports must be the standard library's (template instances).
public=$(sed -n -E 's/.*class HUFF_API ([a-z_]+).*/\1/p; s/^HUFF_API .*[ *]([a-z_]+)\(.*/\1/p' include/huff/*.h | sort -u | paste -sd'|')
[ -n "$public" ]
exports=$(nm -D --defined-only -C "$build"/libhuff.so.$version | cut -d' ' -f3- | sed -E 's/^(typeinfo name for|typeinfo for|vtable for) //')
others=$(grep -v -E "^huff::($public)(::|\(|$)|^std::" <<<"$exports" || true)
[ -z "$others" ] || { echo "libhuff exports internals:"; echo "$others"; exit 1; }
echo "$(wc -l <<<"$exports") symbols, all of: $public"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
export LD_LIBRARY_PATH="$root/usr/lib/$ma"

echo "== the unpacked program"
sample=../shared/corpus/canterbury/alice29.txt
[ -r "$sample" ] || sample=README.md
"$root/usr/bin/huff" a "$sample" "$root/sample.huf" >/dev/null
"$root/usr/bin/huff" d "$root/sample.huf" "$root/sample.out" >/dev/null
cmp "$sample" "$root/sample.out"
echo "$sample: $(stat -c %s "$sample") -> $(stat -c %s "$root/sample.huf") bytes, restored"
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww "$root/usr/share/man/man1/huff.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
fi
grep -q "^\.TH HUFF 1 .*\"huff $version\"" "$root/usr/share/man/man1/huff.1" ||
  { echo "the manual page does not carry version $version"; exit 1; }

echo "== a C++17 program against the unpacked library, through pkg-config"
export PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/usr/lib/$ma/pkgconfig"
[ "$(pkg-config --modversion huff)" = "$version" ]
flags=$(pkg-config --cflags --libs huff)
echo "pkg-config --cflags --libs huff: $flags"
# shellcheck disable=SC2086
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror tests/install/consumer.cpp $flags -o "$root/consumer"
"$root/consumer"
for program in "$root/consumer" "$root/usr/bin/huff"; do
  libs=$(ldd "$program")
  grep -q "libhuff.so.$major => $root/" <<<"$libs" || { echo "$program does not use the unpacked libhuff"; exit 1; }
done
