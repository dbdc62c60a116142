#!/usr/bin/env bash
# The host tools' speed against the commands a user would run instead, as
# ratios measured in one run on one machine (below 1: the tool is faster):
# validating and listing a small and a large stream against cat reading it;
# qzpack against ffmpeg copying the source into MPEG-TS (the same reading
# and Annex B conversion); qzdump reading a pipe against cat | dd; listing
# against ffprobe -show_packets on the source; a committed output file
# (flushed to the disk and renamed) against the same bytes written through
# standard output; --remux of each format
# against ffmpeg -c copy from the source into the same container; and the
# remux's peak memory against ffmpeg's. Each pair of commands runs in turns,
# REPEAT times each (at least 3), and the ratio is of their median times, so
# that load elsewhere on the machine falls on both alike; each run starts
# after a sync. No figure is judged here.
# Usage: bench/tools.sh [SECONDS [REPEAT]]   (defaults 60 and 5)
# TOOLS_DIR holds qzpack and qzdump (default build/demo/tools, built if
# missing); WORK_DIR the media (default a new temporary folder, removed).
set -eu
seconds=${1:-60} repeat=${2:-5}
if [ "$repeat" -lt 3 ]; then
    repeat=3
fi
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

# 1080p at 30 fps with B-frames (Sh and New carry at most 31 fps; the size
# is carried truncated, the remux takes the true one from the stream); the
# bit rate makes the streams large. The small stream is a second of it at a
# low rate (about 100 KB).
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
    -c:v libx264 -preset ultrafast -b:v 28M -g 60 -bf 2 -c:a aac -b:a 128k -shortest src.mp4
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 1 \
    -c:v libx264 -preset ultrafast -b:v 300k -g 60 -bf 2 -c:a aac -b:a 64k -shortest small.mp4
for f in tolv new sh; do
    "$tools/qzpack" --format "$f" -i src.mp4 -o "s.$f" -y --allow-truncated-fields 2>/dev/null
    "$tools/qzpack" --format "$f" -i small.mp4 -o "small.$f" -y --allow-truncated-fields 2>/dev/null
done
q=$tools/qzdump
echo "input: $seconds s, $(du -k s.tolv | cut -f1) KiB and $(du -k small.tolv | cut -f1) KiB as TOLV;" \
    "medians of $repeat alternating runs"
printf '%-60s %6s\n' "measure" "ratio"

for f in tolv new sh; do
    for s in small s; do
        pair "$f $(du -k "$s.$f" | cut -f1) KiB: validate (--head 0) / cat" \
            "'$q' $s.$f --head 0" "cat $s.$f"
        pair "$f $(du -k "$s.$f" | cut -f1) KiB: list / cat" "'$q' $s.$f" "cat $s.$f"
    done
done
for f in tolv new sh; do
    pair "qzpack $f / ffmpeg -c copy into MPEG-TS" \
        "'$tools/qzpack' --format $f -i src.mp4 -o p.$f -y --allow-truncated-fields" \
        "ffmpeg -v error -y -i src.mp4 -c copy p.ts"
done
# What the all-or-nothing commit costs: a temporary flushed to the disk
# (fsync), renamed into place and its folder flushed, against the same bytes
# written through standard output into the file.
pair "qzpack tolv -o FILE / -o - >FILE (commit)" \
    "'$tools/qzpack' --format tolv -i src.mp4 -o p.tolv -y --allow-truncated-fields" \
    "'$tools/qzpack' --format tolv -i src.mp4 -o - --allow-truncated-fields >p.tolv"
pair "qzdump --video-out FILE / - >FILE (commit)" \
    "'$q' s.tolv --head 0 --video-out p.h264 -y" "'$q' s.tolv --head 0 --video-out - >p.h264"
for f in tolv new sh; do
    pair "$f: cat | qzdump - --head 0 / cat | dd bs=1M" \
        "cat s.$f | '$q' - --head 0" "cat s.$f | dd bs=1M of=/dev/null"
    pair "$f: list / ffprobe -show_packets source" \
        "'$q' s.$f" "ffprobe -v error -show_packets src.mp4"
done
for c in mkv mp4 ts; do
    for f in tolv new sh; do
        pair "$f --remux $c / ffmpeg -c copy from the source" \
            "'$q' s.$f --head 0 --remux r.$c -y" "ffmpeg -v error -y -i src.mp4 -c copy f.$c"
    done
done
for c in mkv mp4 ts; do
    for f in new sh; do
        peak_pair "$f --remux $c peak memory / ffmpeg's" \
            "'$q' s.$f --head 0 --remux r.$c -y" "ffmpeg -v error -y -i src.mp4 -c copy f.$c"
    done
done
