#!/usr/bin/env bash
# The host tools' speed, as ratios measured in one run on one machine:
# qzpack against ffmpeg copying the source into MPEG-TS (the same reading and
# Annex B conversion), qzdump reading a pipe against cat | dd, listing against
# validating and against ffprobe -show_packets on the source, a committed
# output file (flushed to the disk and renamed) against the same bytes
# written through standard output, and --remux
# against ffmpeg -c copy into the same container (from the frames
# --video-out/--audio-out write, and from the source). Each time is the best
# of REPEAT runs, so that other load on the machine counts as little as it
# can; no figure is judged here.
# Usage: bench/tools.sh [SECONDS [REPEAT]]   (defaults 240 and 5)
# TOOLS_DIR holds qzpack and qzdump (default build/demo/tools, built if
# missing); WORK_DIR the media (default a new temporary folder, removed).
set -eu
seconds=${1:-240} repeat=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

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

for f in tolv new sh; do
    ratio "qzpack $f / ffmpeg -c copy into MPEG-TS" \
        "$(best "'$tools/qzpack' --format $f -i src.mp4 -o p.$f -y")" \
        "$(best "ffmpeg -v error -y -i src.mp4 -c copy p.ts")"
done
# What the all-or-nothing commit costs: a temporary flushed to the disk
# (fsync), renamed into place and its folder flushed, against the same bytes
# written through standard output into the file.
ratio "qzpack tolv -o FILE / -o - >FILE (commit)" \
    "$(best "'$tools/qzpack' --format tolv -i src.mp4 -o p.tolv -y")" \
    "$(best "'$tools/qzpack' --format tolv -i src.mp4 -o - >p.tolv")"
ratio "qzdump --video-out FILE / - >FILE (commit)" \
    "$(best "'$tools/qzdump' s.tolv --head 0 --video-out p.h264 -y")" \
    "$(best "'$tools/qzdump' s.tolv --head 0 --video-out - >p.h264")"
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
