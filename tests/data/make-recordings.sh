#!/usr/bin/env bash
# Makes the recordings in this folder from samples/, with Debian's ffmpeg and
# a Linux qzpack, for the tests that cannot run qzpack themselves (the Windows
# builds have none). Each holds the first 2 s of the samples (50 frames, two
# key frames); h265-aac-damaged.new is h265-aac.new with 16 bytes of its fifth packet's
# header overwritten. Their listings (NAME.list, and NAME.json for the TOLV one) and payload
# hashes (NAME.payloads) are written by tests/tools/dump_recordings.cmake
# with -DUPDATE=1, and checked by it on every platform.
#   tests/data/make-recordings.sh QZPACK
set -euo pipefail
qzpack=$1
here=$(cd "$(dirname "$0")" && pwd)
samples=$here/../../samples
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for codec in h264 h265; do
    ffmpeg -v error -i "$samples/testsrc-352x288-25fps.$codec" -c copy -frames:v 50 \
        -f "${codec/h265/hevc}" "$tmp/video.$codec"
done
head -c 16000 "$samples/tone-440hz-8khz.alaw" >"$tmp/tone.alaw"
ffmpeg -v error -i "$samples/tone-440hz-16khz.aac" -c copy -t 2 -f adts "$tmp/tone.aac"
start="2026-12-22 16:30:00"
"$qzpack" -y --format tolv --video "$tmp/video.h264" --audio "$tmp/tone.alaw" --start "$start" \
    -o "$here/h264-alaw.tolv"
"$qzpack" -y --format new --video "$tmp/video.h265" --audio "$tmp/tone.aac" --start "$start" \
    -o "$here/h265-aac.new"
"$qzpack" -y --format sh --video "$tmp/video.h264" --audio "$tmp/tone.aac" --start "$start" \
    -o "$here/h264-aac.sh"
cp "$here/h265-aac.new" "$here/h265-aac-damaged.new"
# The fifth packet's offset from the listing; its header overwritten.
at=$("$(dirname "$qzpack")/qzdump" "$here/h265-aac.new" --head 5 | sed -n '5s/.*offset=\([0-9]*\).*/\1/p')
printf 'XXXXXXXXXXXXXXXX' | dd of="$here/h265-aac-damaged.new" bs=1 seek="$at" conv=notrunc status=none
