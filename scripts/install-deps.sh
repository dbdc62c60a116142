#!/usr/bin/env bash
# Installs the Debian packages a part of the project needs, when they are
# missing: silent and quick when everything is there already. Non-interactive;
# needs root (or sudo) only when something has to be installed.
#
#   scripts/install-deps.sh [GROUP...]
#
#   core     CMake, Ninja, g++, GoogleTest, pkg-config: the library, the example
#            host and the test suite (default)
#   tools    FFmpeg's libraries, which qzpack and qzdump read and write media
#            with, the ffmpeg command their tests make media with, and man
#            (man-db, groff-base), which the man_pages test renders their
#            manual pages with
#   windows  mingw-w64 for x86 and x64, GoogleTest's sources to build for them,
#            Wine (32- and 64-bit) to run the tests
#   checks   clang with libFuzzer and its sanitizer runtimes (the fuzz preset),
#            valgrind (scripts/valgrind-tests.sh)
#   format   the clang-format the sources are formatted with
#   bench    Google Benchmark, FFmpeg's libraries (the muxer peer), valgrind
#            (instruction counts), gnuplot and python3 (the plot), the ffmpeg
#            command (bench/seek.sh's recording and its peer; that script
#            needs the gstreamer group too)
#   gstreamer GStreamer's development files (the plugin, its GstHarness
#            tests), gst-inspect-1.0 and gst-launch-1.0, and the system plugins
#            the tests and the documentation's pipelines run: encoders (x264enc
#            is in -ugly, x265enc in -bad), parsers, decoders (-libav), UDP
#   mono     Mono's C# compiler (mcs) and runtime, which build and run the
#            C# binding's test (bindings/csharp)
#   all      every group
#
# One LLVM version for everything clang: the fuzz preset names clang-14 and
# clang++-14, .ci/run and scripts/check-format call clang-format-14. Change
# them together.
set -euo pipefail

llvm=14
declare -A GROUP_PACKAGES=(
    [core]="cmake ninja-build g++ libgtest-dev libgmock-dev binutils pkgconf"
    [tools]="libavformat-dev libavcodec-dev libavutil-dev ffmpeg pkgconf man-db groff-base"
    [windows]="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 googletest wine wine64 wine32:i386"
    [checks]="clang-$llvm libclang-rt-$llvm-dev valgrind"
    [format]="clang-format-$llvm"
    [bench]="libbenchmark-dev libavformat-dev libavcodec-dev libavutil-dev ffmpeg pkgconf valgrind gnuplot-nox python3"
    [mono]="mono-devel"
    [gstreamer]="libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav pkgconf"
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
        case " ${want[*]} " in *" $p "*) continue ;; esac
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || want+=("$p")
    done
done
[ ${#want[@]} -gt 0 ] || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "missing: ${want[*]}; run as root to install them" >&2; exit 1; }
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# 32-bit Wine comes from the i386 architecture.
if printf '%s\n' "${want[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
echo "installing: ${want[*]}"
# The package lists of a fresh machine are missing or stale.
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq -o Dpkg::Use-Pty=0 --no-install-recommends "${want[@]}"
