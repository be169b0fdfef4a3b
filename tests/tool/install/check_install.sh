#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, checks what lands there, and
# builds and runs a small C caller against it twice: once through
# find_package(ravelin), once through pkg-config.
#   check_install.sh BUILD_DIR C_COMPILER GENERATOR IMAGE [EXTRA_C_FLAGS]
set -euo pipefail
build=$1 cc=$2 generator=$3 image=$4 cflags=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# Exactly the public pieces: no internal headers, static library or tests.
while IFS= read -r f; do
  case $f in
    bin/ravelin | include/ravelin.h | include/ravelin_version.h | lib*/libravelin.so | lib*/libravelin.so.[0-9]* | \
    lib*/pkgconfig/ravelin.pc | lib*/cmake/ravelin/ravelin*.cmake) ;;
    *) fail "unexpected installed file $f" ;;
  esac
done < <(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
lib=$(dirname "$(find "$prefix" -name libravelin.so)")
for f in libravelin.so libravelin.so.0; do
  [ -L "$lib/$f" ] || fail "$f is not a symbolic link"
done
soname=$(readelf -d "$lib/libravelin.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libravelin.so.0 ] || fail "SONAME is '$soname'"
for f in ravelinConfig.cmake ravelinConfigVersion.cmake; do
  [ -f "$lib/cmake/ravelin/$f" ] || fail "missing $f"
done
elves=("$lib/libravelin.so")
[ ! -e "$prefix/bin/ravelin" ] || elves+=("$prefix/bin/ravelin")
"$here/check_runpath.sh" "${elves[@]}" || fail "runtime search paths"

# Each component alone holds its own share, so that a distribution can split
# the library, its -dev package and the tool.
component_files() {
  rm -rf "$work/c" && cmake --install "$build" --prefix "$work/c" --component "$1" >/dev/null
  (cd "$work/c" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort | tr '\n' ' ')
}
runtime=$(component_files Runtime)
[[ "$runtime" =~ ^lib[^\ ]*/libravelin\.so\.0\ lib[^\ ]*/libravelin\.so\.0\.[0-9.]+\ $ ]] ||
  fail "Runtime component holds: $runtime"
devel=$(component_files Development)
for want in include/ravelin.h include/ravelin_version.h pkgconfig/ravelin.pc cmake/ravelin/ravelinConfig.cmake \
            cmake/ravelin/ravelinTargets.cmake "libravelin.so "; do
  case " $devel" in *"$want"*) ;; *) fail "Development component lacks $want: $devel" ;; esac
done
case " $devel" in *libravelin.so.0*) fail "Development component holds the runtime library: $devel" ;; esac
if [ -e "$prefix/bin/ravelin" ]; then
  [ "$(component_files Tool)" = "bin/ravelin " ] || fail "Tool component holds: $(component_files Tool)"
fi

# The installed tool (when it was built) finds the installed library itself.
if [ -e "$prefix/bin/ravelin" ]; then
  "$prefix/bin/ravelin" read "$image" | grep -q '"format":' || fail "installed tool does not run"
fi

# Through the CMake package.
cmake -S "$here/consumer" -B "$work/cmake" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "find_package(ravelin) configure failed"; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "find_package(ravelin) build failed"; }
[ "$("$work/cmake/consumer" "$image")" = ok ] || fail "consumer built through find_package does not run"

# A version the package cannot satisfy is refused.
mkdir -p "$work/v2"
cat >"$work/v2/CMakeLists.txt" <<'CML'
cmake_minimum_required(VERSION 3.22)
project(v2 NONE)
find_package(ravelin 99 QUIET)
if(ravelin_FOUND)
  message(FATAL_ERROR "ravelin 99 was accepted")
endif()
CML
cmake -S "$work/v2" -B "$work/v2/build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1 ||
  fail "the version file accepts an incompatible version"

# Through pkg-config: its flags alone must suffice, yyjson included.
pc=$(dirname "$(find "$prefix" -name ravelin.pc)")
flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs ravelin)
case " $flags " in *" -lyyjson "*) ;; *) fail "pkg-config --libs lacks yyjson: $flags" ;; esac
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $cflags "$here/consumer/consumer.c" -o "$work/pc-consumer" \
  $flags -Wl,-rpath,"$lib" || fail "pkg-config build failed"
[ "$("$work/pc-consumer" "$image")" = ok ] || fail "consumer built through pkg-config does not run"
# A packager's build: without GoogleTest's tests, installed component by
# component into one staging tree, which must hold what the full install
# holds.
if [ "${RAVELIN_CHECK_PACKAGER_BUILD:-1}" = 1 ]; then
  src=$(cd "$here/../../.." && pwd)
  cmake -S "$src" -B "$work/pkg" -G "$generator" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    >"$work/pkg.log" 2>&1 || { cat "$work/pkg.log"; fail "configure with BUILD_TESTING=OFF failed"; }
  cmake --build "$work/pkg" >>"$work/pkg.log" 2>&1 || { tail -20 "$work/pkg.log"; fail "packager build failed"; }
  [ ! -d "$work/pkg/tests" ] || fail "BUILD_TESTING=OFF still configured the tests"
  for c in Runtime Development Tool; do
    cmake --install "$work/pkg" --prefix "$work/stage" --component "$c" >/dev/null || fail "installing $c failed"
  done
  # (the per-configuration targets file is named after the build type)
  listing() { (cd "$1" && find . \( -type f -o -type l \) | sed 's/Targets-[a-z]*\.cmake$/Targets-CONFIG.cmake/' | sort); }
  diff <(listing "$prefix") <(listing "$work/stage") ||
    fail "the components together differ from the full install"
fi
echo "installed and consumed through find_package and pkg-config"
