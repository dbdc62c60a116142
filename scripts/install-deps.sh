#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the checks need, when
# they are missing. Idempotent and non-interactive; needs root (or sudo).
#
#   scripts/install-deps.sh [GROUP...]
#
#   core     the Linux build and its tests (default)
#   windows  mingw-w64 for x86 and x64 and Wine (32- and 64-bit) to run the tests
#   checks   clang with libFuzzer and the sanitizer runtimes, valgrind
#   bench    Google Benchmark, libavformat (the muxer peer), gnuplot for the plot
#   all      every group
set -euo pipefail

declare -A GROUP_PACKAGES=(
    [core]="cmake ninja-build g++ libgtest-dev libgmock-dev googletest clang-format binutils pkgconf"
    [bench]="libbenchmark-dev libavformat-dev pkgconf gnuplot-nox python3"
    [checks]="clang libclang-rt-14-dev valgrind"
    [windows]="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 googletest wine wine64 wine32:i386"
)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(core)
if [ "${groups[0]}" = all ]; then
    groups=("${!GROUP_PACKAGES[@]}")
fi

want=()
for g in "${groups[@]}"; do
    [ -n "${GROUP_PACKAGES[$g]+x}" ] || { echo "unknown group: $g" >&2; exit 2; }
    for p in ${GROUP_PACKAGES[$g]}; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || want+=("$p")
    done
done
[ ${#want[@]} -gt 0 ] || exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# 32-bit Wine comes from the i386 architecture.
if printf '%s\n' "${want[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
echo "installing: ${want[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${want[@]}"
