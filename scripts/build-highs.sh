#!/usr/bin/env bash
# Builds HiGHS (library with its C API, and the HiPO interior-point solver's
# extras library over OpenBLAS) from the source release that the package
# index carries as the highspy sdist, once per machine, into a cache that every interpreter's
# build and every later set-up reuse. Prints the install prefix (lib/,
# include/highs/) as its only line on stdout; the build's progress goes to
# stderr. Run by cmake/highs.cmake at configure time; may be run by hand.
#
#   PYTHON                  interpreter that fetches the sdist (default python3);
#                           the standard library is enough (fetch_sdist.py)
#   CMAKE                   the CMake to build with (default cmake)
#   CMAKE_GENERATOR         its generator (default Ninja), and
#   CMAKE_MAKE_PROGRAM      the generator's program (default: found on PATH)
#   ZEMLOR_HIGHS_CACHE      cache folder (default ${XDG_CACHE_HOME:-~/.cache}/zemlorpy)
#   ZEMLOR_HIGHS_JOBS       parallel compile jobs (default: the cores this process may use)
#   ZEMLOR_HIGHS_SDIST      a local copy of the source release to build instead
#                           of fetching it (checked against the pinned SHA-256)
#   ZEMLOR_HIGHS_INDEX_URL  the package index to fetch it from (default: the
#                           one pip is set to use, fetch_sdist.py)
#
# Without OpenBLAS's development files HiGHS is built without HiPO (one line
# says so and names the package); its barrier then runs IPX. Such a build
# has a cache folder of its own, so that once OpenBLAS is there the next
# set-up builds HiPO.
#
# The released sources get four patches, applied after the sdist's hash is
# checked: HiGHS's task scheduler starts with the worker threads the system
# makes instead of ending the process at the first it refuses, and a child
# made by fork can forget the scheduler it inherited
# (highs-scheduler.patch); HiGHS loads its extras library (HiPO's, with
# OpenBLAS) only for a solver that uses it, not at the first check of a
# "solver" option nor for its log's header (highs-extras.patch); HiPO's
# dense factorisation refuses a block whose diagonal holds no number (an
# iterate that overflowed, as on an LP with coefficients of 1e13) as an
# invalid pivot, where it swapped the column with index -1 and wrote before
# its arrays, corrupting the heap (highs-hipo-pivot.patch); a run does not
# assess the whole model again where the caller says (a new option) that it
# changes the model only through calls that assess what they change, a run
# assessed it since it was passed, and the options that bear on the
# assessment are the same (highs-run-assess.patch): on a small LP
# re-solved after one change, that assessment was a third of the run. The
# library needs no more of HiGHS than its public calls.
#
# The cache folder's name carries a digest of everything that changes the
# result (the sdist's and the patches' hashes, the build's options, the compilers), so a change
# to any of them builds a new copy beside the old one instead of reusing a
# stale one. Concurrent set-ups take a lock; the build goes to a temporary folder
# renamed into place when complete, so an interrupted build leaves nothing
# that looks finished, and the next set-up removes what it left. The build's
# processes end with this script, however it ends, and never hold the lock.
#
# The cache may be shared by several checkouts, so nothing in it is taken on
# trust: its folder must belong to this user and be writable by no one else,
# the lock is never opened through a link, and a finished build records the
# SHA-256 of each of its files in its .complete, checked before every use.
set -euo pipefail
umask 022

HIGHS_VERSION=1.16.1
HIGHS_SDIST=highspy-$HIGHS_VERSION.tar.gz
HIGHS_SDIST_SHA256=09d0f85d61ca8b1caa0b7bcaa02e75a51d11aaa5ff789b9d19637a99db6c56d4
HIGHS_SDIST_SIZE=1918802

PYTHON=${PYTHON:-python3}
CMAKE=${CMAKE:-cmake}
CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
root=${ZEMLOR_HIGHS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zemlorpy}
jobs=${ZEMLOR_HIGHS_JOBS:-$(nproc)}
CXX=${CXX:-c++}
CC=${CC:-cc}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
HIGHS_PATCHES=(highs-scheduler.patch highs-extras.patch highs-hipo-pivot.patch highs-run-assess.patch)
HIGHS_PATCH_SHA256=()
for patch_name in "${HIGHS_PATCHES[@]}"; do
  HIGHS_PATCH_SHA256+=("$(sha256sum "$here/$patch_name" | cut -d' ' -f1)")
done

say() { echo "highs: $*" >&2; }
fail() {
  say "error: $*"
  exit 1
}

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
)
hipo_args=(-DHIPO=ON -DBLA_VENDOR=OpenBLAS)
# The compilers count by what they are, not by the name they were called
# by (c++ and g++ are one compiler): their first --version line without
# the program's name.
compilers=$(
  "$CXX" --version | head -n 1 | cut -d' ' -f2-
  "$CC" --version | head -n 1 | cut -d' ' -f2-
)
# Sets the build's options and its cache folder from the HiPO options given.
choose_build() {
  build_args=("${highs_cmake_args[@]}" "$@")
  key=$(printf '%s\n' "$HIGHS_SDIST_SHA256" "${HIGHS_PATCH_SHA256[@]}" "${build_args[@]}" "$compilers" | sha256sum | cut -c1-12)
  prefix=$root/highs-$HIGHS_VERSION-$key
  done_mark=$prefix/.complete
}
choose_build "${hipo_args[@]}"
me=$(id -u)
generator_args=(-G "$CMAKE_GENERATOR")
if [ -n "${CMAKE_MAKE_PROGRAM:-}" ]; then
  generator_args+=("-DCMAKE_MAKE_PROGRAM=$CMAKE_MAKE_PROGRAM")
fi

# ---- the cache folder: this user's own ----

if ! mkdir -p "$root" 2>/dev/null; then
  fail "the HiGHS cache $root cannot be made ($(mkdir -p "$root" 2>&1 | sed 's/^mkdir: //'))." \
    "Set ZEMLOR_HIGHS_CACHE to a writable folder of your own."
fi
owner=$(stat -L -c %u "$root")
mode=$(stat -L -c %a "$root")
if [ "$owner" != "$me" ]; then
  fail "the HiGHS cache $root belongs to $(stat -L -c %U "$root"), not to $(id -un): its builds are not used." \
    "Set ZEMLOR_HIGHS_CACHE to a folder of your own."
fi
if (((8#$mode & 8#022) != 0)); then
  fail "the HiGHS cache $root is writable by other users (mode $mode): its builds are not used." \
    "Make it yours alone (chmod go-w $root) or set ZEMLOR_HIGHS_CACHE to a folder of your own."
fi

# ---- a finished build: checked before each use ----

# Every file and link of the prefix, relative to it, .complete left out.
prefix_files() { (cd "$1" && find . \( -type f -o -type l \) ! -path ./.complete -printf '%P\n' | LC_ALL=C sort); }

# Writes the prefix's .complete: when, and each file's SHA-256 (a link's:
# that of the file it leads to). Written beside the folder first, so that
# it does not list itself.
record() {
  {
    echo "# HiGHS $HIGHS_VERSION built $(date -u +%FT%TZ); the SHA-256 of each file of this folder"
    (cd "$1" && prefix_files . | xargs -r -d '\n' sha256sum --)
  } >"$1.complete"
  mv "$1.complete" "$1/.complete"
}

# 0 when the prefix is a finished build that matches its record; 1 when it
# is missing or does not match (said on stderr when $1 is "tell"); ends the
# script when any of it belongs to another user or is writable by others.
usable() {
  [ -f "$done_mark" ] || return 1
  local foreign
  foreign=$(find "$prefix" \( ! -user "$me" -o \( ! -type l -perm /022 \) \) -print -quit)
  if [ -n "$foreign" ]; then
    fail "$foreign belongs to another user or is writable by others: the HiGHS build in $prefix is not used." \
      "Remove $prefix (or set ZEMLOR_HIGHS_CACHE to a folder of your own)."
  fi
  local recorded present bad
  recorded=$(sed -n 's/^[0-9a-f]\{64\}  //p' "$done_mark")
  present=$(prefix_files "$prefix")
  if [ -z "$recorded" ]; then
    bad="its .complete records no file hashes"
  elif [ "$recorded" != "$present" ]; then
    bad="its files are not those its .complete records: $(diff <(echo "$recorded") <(echo "$present") |
      sed -n 's/^\([<>]\) /\1/p' | sed 's/^</missing /; s/^>/unrecorded /' | head -n 1)"
  elif ! bad=$(cd "$prefix" && grep -E '^[0-9a-f]{64}  ' .complete | sha256sum --check --quiet 2>/dev/null); then
    bad="these differ from their recorded SHA-256: $(echo "$bad" | sed -n 's/: FAILED.*$//p' | paste -sd ' ')"
  fi
  if [ -n "$bad" ]; then
    if [ "${1:-}" = tell ]; then
      say "$prefix is not used: $bad"
    fi
    return 1
  fi
}

if usable; then
  echo "$prefix"
  exit 0
fi

# ---- HiPO, where OpenBLAS's development files are found ----

# As HiGHS looks for it (FindBLAS, vendor OpenBLAS), in a throwaway project.
# A probe that fails for another reason (no compiler, say) decides nothing:
# the build itself then says what is wrong.
openblas_found() {
  local probe said
  probe=$(mktemp -d "${TMPDIR:-/tmp}/highs-blas.XXXXXX")
  printf '%s\n' "cmake_minimum_required(VERSION 3.15)" "project(blas_probe LANGUAGES C)" \
    "set(BLA_VENDOR OpenBLAS)" "find_package(BLAS)" "if(NOT BLAS_FOUND)" "  message(FATAL_ERROR \"no-openblas\")" \
    "endif()" >"$probe/CMakeLists.txt"
  said=$("$CMAKE" -S "$probe" -B "$probe/build" "${generator_args[@]}" 2>&1) || true
  rm -rf "$probe"
  [[ $said != *no-openblas* ]]
}
if ! openblas_found; then
  say "OpenBLAS's development files were not found (Debian and Ubuntu: apt-get install libopenblas-dev):" \
    "HiGHS is built without HiPO, and its barrier runs IPX instead"
  choose_build -DHIPO=OFF
  if usable; then
    echo "$prefix"
    exit 0
  fi
fi

# ---- under the lock ----

# A cache on a read-only file system (or one this user may not write) can
# still serve a finished build, above; building needs it writable.
if [ ! -w "$root" ]; then
  fail "the HiGHS cache $root is not writable (read-only file system or permissions): HiGHS cannot be built there." \
    "Set ZEMLOR_HIGHS_CACHE to a writable folder of your own."
fi

# Opened for appending, never truncating, and refused as a link: the file
# opened must be the one in the cache folder.
lock=$root/highs.lock
if [ -L "$lock" ]; then
  fail "$lock is a symbolic link: it is not opened. Remove it."
fi
exec 9>>"$lock"
if [ "$(stat -c %d:%i "$lock")" != "$(stat -L -c %d:%i /proc/self/fd/9)" ] || [ -L "$lock" ]; then
  fail "$lock changed while it was opened: it is not used. Remove it."
fi
if ! flock -n 9; then
  say "waiting for another set-up building HiGHS in $root"
  flock 9
fi
if usable tell; then
  echo "$prefix"
  exit 0
fi

# A set-up that was killed midway (no chance to clean up) left its work
# folder: that of any set-up whose process has ended is removed. The folder
# names carry the process id; one without (from an older script) is as
# stale, since no one builds without the lock held.
for old in "$root"/build.* "$root"/fetch.*; do
  [ -e "$old" ] || continue
  pid=${old##*/}
  pid=${pid#*.}
  pid=${pid%%.*}
  if [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
    continue
  fi
  say "removing $old, left by a set-up that ended midway"
  rm -rf "$old"
done

# The work folders go when this script ends, also by a signal.
work=
fetch=
trap 'rm -rf ${work:+"$work"} ${fetch:+"$fetch"}' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a step of the work (the fetch, CMake's steps) in a process group of
# its own under a small supervisor that the system signals when this script
# ends, however it ends (PR_SET_PDEATHSIG; SIGKILL gives the script itself
# no chance to act): it then ends the whole group, compilers included. The
# lock is not handed down (9>&-): it is this script's alone, so a killed
# set-up frees it at once and the next one takes over, removing the work
# folder; a process that leaves the group (a compiler cache's server) never
# holds it.
group_runner='
import ctypes, os, signal, sys
parent, command, child = int(sys.argv[1]), sys.argv[2:], None
def end(signum, frame):
    if child is not None:
        try:
            os.killpg(child, signal.SIGKILL)
        except OSError:
            pass
    os._exit(128 + signum)
for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(signum, end)
ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
if os.getppid() != parent:
    sys.exit(143)
ends = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}
signal.pthread_sigmask(signal.SIG_BLOCK, ends)
child = os.fork()
if child == 0:
    try:
        os.setpgid(0, 0)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, ends)
        os.execvp(command[0], command)
    except OSError as failure:
        print(f"highs: error: {command[0]}: {failure.strerror}", file=sys.stderr)
    finally:
        os._exit(127)
try:
    os.setpgid(child, child)
except OSError:
    pass
signal.pthread_sigmask(signal.SIG_UNBLOCK, ends)
status = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
try:
    os.killpg(child, signal.SIGKILL)
except OSError:
    pass
sys.exit(status if status >= 0 else 128 - status)
'
in_group() { "$PYTHON" -c "$group_runner" "$BASHPID" "$@" 9>&-; }

# ---- the source release ----

verify() { echo "$HIGHS_SDIST_SHA256  $1" | sha256sum --check --status; }
how_to_provide() {
  say "Provide it instead, with one of:"
  say "  ZEMLOR_HIGHS_SDIST=/path/to/$HIGHS_SDIST  a copy of the file (the highspy $HIGHS_VERSION sdist," \
    "SHA-256 $HIGHS_SDIST_SHA256), e.g. from 'pip download --no-deps --no-binary highspy highspy==$HIGHS_VERSION'" \
    "on a machine that reaches a package index"
  say "  PIP_INDEX_URL=https://host/simple/  a package index this machine reaches that carries it" \
    "(or index-url in pip's configuration file)"
  say "  HIGHS_ROOT=/path/to/prefix  the install prefix of a HiGHS $HIGHS_VERSION built as a shared library" \
    "with its C API (lib/libhighs.so, include/highs/; with HiPO, lib/libhighs_extras.so too)"
}
sdist=$root/$HIGHS_SDIST
if [ -n "${ZEMLOR_HIGHS_SDIST:-}" ]; then
  origin=$ZEMLOR_HIGHS_SDIST
  if [ ! -f "$origin" ]; then
    fail "ZEMLOR_HIGHS_SDIST=$origin: no such file"
  fi
else
  if [ -f "$sdist" ] && ! verify "$sdist"; then
    say "cached $HIGHS_SDIST does not match its pinned SHA-256: fetching it again"
    rm -f "$sdist"
  fi
  if [ ! -f "$sdist" ]; then
    say "no HiGHS $HIGHS_VERSION build in $prefix: fetching its source release ($HIGHS_SDIST)"
    fetch=$(mktemp -d "$root/fetch.$$.XXXXXX")
    if ! in_group "$PYTHON" "$here/fetch_sdist.py" highspy "$HIGHS_SDIST" "$HIGHS_SDIST_SHA256" "$HIGHS_SDIST_SIZE" \
      "$fetch/$HIGHS_SDIST"; then
      say "error: the HiGHS $HIGHS_VERSION source release could not be fetched (above: what, from where, why)."
      how_to_provide
      exit 1
    fi
    mv "$fetch/$HIGHS_SDIST" "$sdist"
  fi
  origin=$sdist
fi

# The copy that is checked is the one unpacked: only a file with the pinned
# hash ever is.
work=$(mktemp -d "$root/build.$$.XXXXXX")
cp "$origin" "$work/$HIGHS_SDIST"
if ! verify "$work/$HIGHS_SDIST"; then
  say "error: $origin is not the HiGHS $HIGHS_VERSION source release: its SHA-256 is" \
    "$(sha256sum "$work/$HIGHS_SDIST" | cut -d' ' -f1), not the pinned $HIGHS_SDIST_SHA256."
  how_to_provide
  exit 1
fi
tar -xzf "$work/$HIGHS_SDIST" -C "$work"
src=$work/highspy-$HIGHS_VERSION
# Each patch is the one whose hash is in the cache key, copied first so
# that the file applied is the file hashed.
for i in "${!HIGHS_PATCHES[@]}"; do
  patch_name=${HIGHS_PATCHES[$i]}
  cp "$here/$patch_name" "$work/$patch_name"
  if [ "$(sha256sum "$work/$patch_name" | cut -d' ' -f1)" != "${HIGHS_PATCH_SHA256[$i]}" ]; then
    fail "$here/$patch_name changed during the build: run the set-up again"
  fi
  if command -v patch >/dev/null; then
    patch -p1 -s -N -d "$src" <"$work/$patch_name" >&2 || fail "$patch_name does not apply to HiGHS $HIGHS_VERSION"
  else
    (cd "$src" && git apply -p1 "$work/$patch_name") >&2 || fail "$patch_name does not apply to HiGHS $HIGHS_VERSION"
  fi
done
# The sdist leaves out two files its top-level CMakeLists.txt reads: the
# command-line program's folder (app/, not wanted here) and the pkg-config
# template. Empty stand-ins are added beside the fetched sources, which
# stay as released.
mkdir -p "$src/app"
echo "# the command-line program is not built" >"$src/app/CMakeLists.txt"
: >"$src/highs.pc.in"

# ---- the build, with the CMake and generator of the build that asked ----

if [ "${build_args[-1]}" = -DHIPO=OFF ]; then
  what="Release, C API, without HiPO"
else
  what="Release, C API, HiPO over OpenBLAS"
fi
say "building HiGHS $HIGHS_VERSION ($what) with $jobs jobs into $prefix"
start=$(date +%s)
in_group "$CMAKE" -S "$src" -B "$work/build" "${generator_args[@]}" -DCMAKE_INSTALL_PREFIX="$work/prefix" \
  "${build_args[@]}" >&2
in_group "$CMAKE" --build "$work/build" --config Release --parallel "$jobs" >&2
in_group "$CMAKE" --install "$work/build" --config Release >&2
# Without HiPO the extras library is a stub that holds no solver. Left out,
# HiGHS finds none to load, and a barrier's log says that it runs IPX.
if [ "${build_args[-1]}" = -DHIPO=OFF ]; then
  rm -f "$work/prefix/lib/libhighs_extras.so"
fi
record "$work/prefix"
rm -rf "$prefix"
mv "$work/prefix" "$prefix"
say "HiGHS $HIGHS_VERSION built in $(($(date +%s) - start)) s"
echo "$prefix"
