#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages huff, libhuff1 and libhuff-dev: builds them with `make
# package`, checks their file lists, dependencies and exports, runs lintian
# (no errors, no warnings), installs them with dpkg into a private root (the
# system is left alone), round-trips a file with the installed program, and
# builds against the installed library through pkg-config: a C++17 program,
# and a C99 program linked to the shared library and, with --static, to the
# static one.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v pkg-config >/dev/null || need+=(pkgconf)
command -v file >/dev/null || need+=(file)
command -v lintian >/dev/null || need+=(lintian)
((${#need[@]} == 0)) || bash scripts/setup.sh "${need[@]/#/+}"

build=${BUILD:-build-package-ci}
rm -f "$build"/*.deb
make package PACKAGE_BUILD="$build" CMAKE_FLAGS="-DHUFF_WERROR=ON"
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
major=${version%%.*}
head -1 cmake/debian/changelog | grep -q "^huff ($version) " ||
  { echo "cmake/debian/changelog has no entry for $version at its top"; exit 1; }
arch=$(dpkg --print-architecture)
programs_deb=$build/huff_${version}_$arch.deb
lib_deb=$build/libhuff${major}_${version}_$arch.deb
dev_deb=$build/libhuff-dev_${version}_$arch.deb
for deb in "$programs_deb" "$lib_deb" "$dev_deb"; do
  [ -e "$deb" ] || { echo "missing: $deb (found: $(ls "$build"/*.deb))"; exit 1; }
done
[ "$(ls "$build"/*.deb | wc -l)" -eq 3 ] || { echo "expected three packages: $(ls "$build"/*.deb)"; exit 1; }

# The files of a package, symbolic links included, folders left out.
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
# Compares a package's files with the list on standard input.
check_files() {
  local deb=$1 expected
  expected=$(sort)
  echo "== $(basename "$deb"): $(wc -l <<<"$expected") files"
  diff <(echo "$expected") <(files "$deb") ||
    { echo "the package's files differ from the list (< expected, > in the package)"; exit 1; }
}

programs=$(cat "$build/installed-programs.txt")
grep -qx huff <<<"$programs"
grep -qx huffz <<<"$programs"
check_files "$programs_deb" <<LIST
$(for p in $programs; do
  echo "./usr/bin/$p"
  if [ -e "man/$p.1" ]; then echo "./usr/share/man/man1/$p.1.gz"; fi
  if [ -e "completion/$p.bash" ]; then echo "./usr/share/bash-completion/completions/$p"; fi
done)
./usr/share/doc/huff/changelog.gz
./usr/share/doc/huff/copyright
./usr/share/doc/huff/format.md
LIST
check_files "$lib_deb" <<LIST
./usr/lib/$ma/libhuff.so.$major
./usr/lib/$ma/libhuff.so.$version
./usr/share/doc/libhuff$major/changelog.gz
./usr/share/doc/libhuff$major/copyright
LIST
check_files "$dev_deb" <<LIST
$(cd include && ls -- huff/*.h | sed 's|^|./usr/include/|')
./usr/include/huff/version.h
./usr/lib/$ma/cmake/huff/huffConfig.cmake
./usr/lib/$ma/cmake/huff/huffConfigVersion.cmake
./usr/lib/$ma/cmake/huff/huffTargets-release.cmake
./usr/lib/$ma/cmake/huff/huffTargets.cmake
./usr/lib/$ma/libhuff.a
./usr/lib/$ma/libhuff.so
./usr/lib/$ma/pkgconfig/huff.pc
./usr/share/doc/libhuff-dev/abi.md
./usr/share/doc/libhuff-dev/c-api.md
./usr/share/doc/libhuff-dev/changelog.gz
./usr/share/doc/libhuff-dev/copyright
LIST

echo "== dependencies"
for deb in "$programs_deb" "$lib_deb" "$dev_deb"; do
  echo "$(dpkg-deb -f "$deb" Package): $(dpkg-deb -f "$deb" Depends)"
done
depends=$(dpkg-deb -f "$programs_deb" Depends)
for lib in "libhuff$major (= $version)" libc6 libstdc++6; do
  [[ "$depends" == *"$lib"* ]] || { echo "huff's Depends lacks $lib"; exit 1; }
done
[[ "$(dpkg-deb -f "$dev_deb" Depends)" == *"libhuff$major (= $version)"* ]] ||
  { echo "libhuff-dev must depend on libhuff$major (= $version)"; exit 1; }
control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$lib_deb" "$control/lib"
grep -qx "libhuff $major libhuff$major (>= $version)" "$control/lib/shlibs" || { cat "$control/lib/shlibs"; exit 1; }
grep -qx "activate-noawait ldconfig" "$control/lib/triggers"
[ ! -e "$control/lib/postinst" ] && [ ! -e "$control/lib/postrm" ] ||
  { echo "libhuff$major has maintainer scripts: the ldconfig trigger does their work"; exit 1; }

echo "== libhuff exports the public interface only"
# Names the public headers declare HUFF_API; anything else the library
# exports must be the standard library's (template instances).
lib="$build/libhuff.so.$version"
public=$(sed -n -E 's/.*class HUFF_API ([a-z_]+).*/\1/p; s/^HUFF_API .*[ *]([a-z_]+)\(.*/\1/p' include/huff/*.h | sort -u | paste -sd'|')
[ -n "$public" ]
exports=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3- | sed -E 's/^(typeinfo name for|typeinfo for|vtable for) //')
others=$(grep -v -E "^huff::($public)(::|\(|$)|^($public)$|^std::" <<<"$exports" || true)
[ -z "$others" ] || { echo "libhuff exports internals:"; echo "$others"; exit 1; }
echo "$(wc -l <<<"$exports") symbols, all of: $public"

echo "== lintian"
# Only tags of the severity "info" may remain: README.md, "Installing",
# explains them.
lintian --fail-on error,warning "$programs_deb" "$lib_deb" "$dev_deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error,warning "$programs_deb" "$lib_deb" "$dev_deb" >/dev/null 2>&1 ||
  { echo "lintian reports errors or warnings"; exit 1; }

echo "== installed with dpkg into a private root"
root=$(mktemp -d)
trap 'rm -rf "$control" "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# The root holds none of the system's packages (libc6 ...), hence
# --force-depends; the dependencies among the three are checked above.
dpkg --root="$root" --force-depends --force-not-root --force-bad-path --log=/dev/null --no-triggers \
  -i "$programs_deb" "$lib_deb" "$dev_deb" >"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log"; exit 1; }
dpkg --root="$root" -l | awk '$1 == "ii" { print "installed: " $2 " " $3 }'
export LD_LIBRARY_PATH="$root/usr/lib/$ma"

echo "== the installed programs"
sample=../shared/corpus/canterbury/alice29.txt
[ -r "$sample" ] || sample=README.md
"$root/usr/bin/huff" a "$sample" "$root/sample.huf" >/dev/null
"$root/usr/bin/huff" d "$root/sample.huf" "$root/sample.out" >/dev/null
cmp "$sample" "$root/sample.out"
"$root/usr/bin/huffz" -dc "$root/sample.huf" | cmp - "$sample"
echo "$sample: $(stat -c %s "$sample") -> $(stat -c %s "$root/sample.huf") bytes, restored by huff and huffz"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  if command -v groff >/dev/null; then
    warnings=$(zcat "$page" | groff -man -Tutf8 -ww 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
  fi
  zcat "$page" | grep -q "^\.TH [A-Z]* 1 .*\"huff $version\"" || { echo "$page does not carry version $version"; exit 1; }
done

echo "== programs against the installed library, through pkg-config"
export PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/usr/lib/$ma/pkgconfig"
[ "$(pkg-config --modversion huff)" = "$version" ]
flags=$(pkg-config --cflags --libs huff)
static_flags=$(pkg-config --static --cflags --libs huff)
echo "pkg-config --cflags --libs huff: $flags"
echo "pkg-config --static --cflags --libs huff: $static_flags"
# shellcheck disable=SC2086
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror tests/install/consumer.cpp $flags -o "$root/consumer"
"$root/consumer"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Wpedantic -Werror tests/install/consumer.c $flags -o "$root/consumer_c"
"$root/consumer_c"
for program in "$root/consumer" "$root/consumer_c" "$root/usr/bin/huff" "$root/usr/bin/huffz"; do
  libs=$(ldd "$program")
  grep -q "libhuff.so.$major => $root/" <<<"$libs" || { echo "$program does not use the installed libhuff"; exit 1; }
done
# The static library: a C program linked statically, from libhuff.a.
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -static tests/install/consumer.c $static_flags -o "$root/consumer_static"
file "$root/consumer_static" | grep -q "statically linked" || { file "$root/consumer_static"; exit 1; }
"$root/consumer_static"
