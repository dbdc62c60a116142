#!/usr/bin/env bash
# The host tools' speed, as ratios measured in one run on one machine: qzdump
# reading a pipe against cat | dd, listing against validating and against
# ffprobe -show_packets on the source, and --remux against ffmpeg -c copy
# into the same container (from the frames --video-out/--audio-out write, and
# from the source). Each time is the best of REPEAT runs, so that other load
# on the machine counts as little as it can; no figure is judged here.
# Usage: bench/tools.sh [SECONDS [REPEAT]]   (defaults 240 and 5)
# TOOLS_DIR holds qzpack and qzdump (default build/demo/tools, built if
# missing); WORK_DIR the media (default a new temporary folder, removed).
set -eu
seconds=${1:-240} repeat=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
tools=${TOOLS_DIR:-$root/build/demo/tools}
if [ ! -x "$tools/qzpack" ] || [ ! -x "$tools/qzdump" ]; then
    (cd "$root" && cmake --preset demo >/dev/null && cmake --build --preset demo --target qzpack qzdump >/dev/null)
fi
work=${WORK_DIR:-}
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
cd "$work"

# Best wall time of REPEAT runs of a shell command, in seconds. Each run
# starts with nothing left to write back: otherwise the file systems' flushing
# of the last command's output (and a file replaced at close or rename has its
# new blocks flushed at once) slows the writes of the next.
best() {
    local best_ns=0 start end
    for _ in $(seq "$repeat"); do
        sync
        start=$(date +%s%N)
        sh -c "$1" >/dev/null 2>&1
        end=$(date +%s%N)
        if [ "$best_ns" = 0 ] || [ $((end - start)) -lt "$best_ns" ]; then
            best_ns=$((end - start))
        fi
    done
    echo "$best_ns"
}
# ratio NAME A B: prints A / B (both in ns) with the two times.
ratio() {
    awk -v n="$1" -v a="$2" -v b="$3" \
        'BEGIN { printf "%-44s %6.2f   (%.3f s / %.3f s)\n", n, a / b, a / 1e9, b / 1e9 }'
}

# 960x544 fits every format's fields; the bit rate makes the streams large.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=960x544:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=16000" -t "$seconds" \
    -c:v libx264 -preset ultrafast -b:v 30M -g 50 -bf 0 -c:a aac -b:a 64k -shortest src.mp4
for f in tolv new sh; do
    "$tools/qzpack" --format "$f" -i src.mp4 -o "s.$f" -y 2>/dev/null
done
"$tools/qzdump" s.tolv --head 0 --video-out v.h264 --audio-out a.aac -y >/dev/null 2>&1
echo "input: $(du -m src.mp4 | cut -f1) MB, $seconds s; best of $repeat runs each"
printf '%-44s %6s\n' "measure" "ratio"

q=$tools/qzdump
for f in tolv new sh; do
    ratio "$f: cat | qzdump - --head 0 / cat | dd bs=1M" \
        "$(best "cat s.$f | '$q' - --head 0")" "$(best "cat s.$f | dd bs=1M of=/dev/null")"
done
for f in tolv new sh; do
    list=$(best "'$q' s.$f")
    ratio "$f: listing / validating (--head 0)" "$list" "$(best "'$q' s.$f --head 0")"
    ratio "$f: listing / ffprobe -show_packets source" "$list" \
        "$(best "ffprobe -v error -show_packets src.mp4")"
done
for c in mkv mp4 ts; do
    remux=$(best "'$q' s.tolv --head 0 --remux r.$c -y")
    ratio "--remux $c / ffmpeg -c copy from the frames" "$remux" \
        "$(best "ffmpeg -v error -y -i v.h264 -i a.aac -c copy f.$c")"
    ratio "--remux $c / ffmpeg -c copy from the source" "$remux" \
        "$(best "ffmpeg -v error -y -i src.mp4 -c copy f.$c")"
done
