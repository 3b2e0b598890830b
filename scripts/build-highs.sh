#!/usr/bin/env bash
# Builds HiGHS (library with its C API, and the HiPO interior-point solver's
# extras library over OpenBLAS) from the source release that PyPI carries as
# the highspy sdist, once per machine, into a cache that every interpreter's
# build and every later set-up reuse. Prints the install prefix (lib/,
# include/highs/) as its only line on stdout; the build's progress goes to
# stderr. Run by cmake/highs.cmake at configure time; may be run by hand.
#
#   PYTHON                interpreter whose pip fetches the sdist (default python3)
#   ZEMLOR_HIGHS_CACHE    cache folder (default ${XDG_CACHE_HOME:-~/.cache}/zemlorpy)
#   ZEMLOR_HIGHS_JOBS     parallel compile jobs (default: the cores this process may use)
#
# The cache folder's name carries a digest of everything that changes the
# result (the sdist's hash, the build's options, the compilers), so a change
# to any of them builds a new copy beside the old one instead of reusing a
# stale one. Concurrent set-ups take a lock; the build goes to a temporary folder
# renamed into place when complete, so an interrupted build leaves nothing
# that looks finished.
set -euo pipefail

HIGHS_VERSION=1.16.1
HIGHS_SDIST=highspy-$HIGHS_VERSION.tar.gz
HIGHS_SDIST_SHA256=09d0f85d61ca8b1caa0b7bcaa02e75a51d11aaa5ff789b9d19637a99db6c56d4

PYTHON=${PYTHON:-python3}
root=${ZEMLOR_HIGHS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zemlorpy}
jobs=${ZEMLOR_HIGHS_JOBS:-$(nproc)}
CXX=${CXX:-c++}
CC=${CC:-cc}

say() { echo "highs: $*" >&2; }

# The library is shared, with link-time optimisation (HiGHS's default for a
# shared build) and without semantic interposition, so that calls inside it
# are inlined as in a static build.
highs_cmake_args=(
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_CXX_FLAGS=-fno-semantic-interposition
  -DCMAKE_C_FLAGS=-fno-semantic-interposition
  -DBUILD_SHARED_LIBS=ON
  -DBUILD_TESTING=OFF
  -DBUILD_EXAMPLES=OFF
  -DBUILD_CXX_EXE=OFF
  -DHIPO=ON
  -DBLA_VENDOR=OpenBLAS
)
# The compilers count by what they are, not by the name they were called
# by (c++ and g++ are one compiler): their first --version line without
# the program's name.
key=$( {
  echo "$HIGHS_SDIST_SHA256"
  printf '%s\n' "${highs_cmake_args[@]}"
  "$CXX" --version | head -n 1 | cut -d' ' -f2-
  "$CC" --version | head -n 1 | cut -d' ' -f2-
} | sha256sum | cut -c1-12)
prefix=$root/highs-$HIGHS_VERSION-$key
done_mark=$prefix/.complete

if [ -f "$done_mark" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$root"
exec 9>"$root/highs.lock"
if ! flock -n 9; then
  say "waiting for another set-up building HiGHS in $root"
  flock 9
fi
if [ -f "$done_mark" ]; then
  echo "$prefix"
  exit 0
fi

sdist=$root/$HIGHS_SDIST
verify() { echo "$HIGHS_SDIST_SHA256  $sdist" | sha256sum --check --status; }
if [ -f "$sdist" ] && ! verify; then
  say "cached $HIGHS_SDIST does not match its pinned SHA-256: fetching it again"
  rm -f "$sdist"
fi
if [ ! -f "$sdist" ]; then
  say "fetching the HiGHS $HIGHS_VERSION source release ($HIGHS_SDIST) with pip"
  fetch=$(mktemp -d "$root/fetch.XXXXXX")
  trap 'rm -rf "$fetch"' EXIT
  echo "highspy==$HIGHS_VERSION --hash=sha256:$HIGHS_SDIST_SHA256" >"$fetch/req.txt"
  # pip prepares the sdist's metadata, which needs its build backend: the
  # one already in this environment when there is one (no download).
  isolation=()
  if "$PYTHON" -c 'import scikit_build_core' 2>/dev/null; then
    isolation=(--no-build-isolation)
  fi
  "$PYTHON" -m pip download --quiet --no-deps --no-binary highspy "${isolation[@]}" \
    --require-hashes -r "$fetch/req.txt" -d "$fetch" >&2
  mv "$fetch/$HIGHS_SDIST" "$sdist"
  rm -rf "$fetch"
  trap - EXIT
fi
# Checked again here, whoever fetched it: only a file with the pinned hash
# is ever unpacked.
if ! verify; then
  say "error: $sdist does not match the pinned SHA-256 $HIGHS_SDIST_SHA256"
  exit 1
fi

work=$(mktemp -d "$root/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xzf "$sdist" -C "$work"
src=$work/highspy-$HIGHS_VERSION
# The sdist leaves out two files its top-level CMakeLists.txt reads: the
# command-line program's folder (app/, not wanted here) and the pkg-config
# template. Empty stand-ins are added beside the fetched sources, which
# stay as released.
mkdir -p "$src/app"
echo "# the command-line program is not built" >"$src/app/CMakeLists.txt"
: >"$src/highs.pc.in"

say "building HiGHS $HIGHS_VERSION (Release, C API, HiPO over OpenBLAS) with $jobs jobs into $prefix"
start=$(date +%s)
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_INSTALL_PREFIX="$work/prefix" "${highs_cmake_args[@]}" >&2
cmake --build "$work/build" --parallel "$jobs" >&2
cmake --install "$work/build" >&2
date -u +%FT%TZ >"$work/prefix/.complete"
rm -rf "$prefix"
mv "$work/prefix" "$prefix"
say "HiGHS $HIGHS_VERSION built in $(( $(date +%s) - start )) s"
echo "$prefix"
