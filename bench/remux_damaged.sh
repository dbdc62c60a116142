#!/usr/bin/env bash
# qzdump --remux on damaged streams takes time linear in their size: H.265
# (352x288, a key frame with its parameter sets every second) packed as TOLV,
# New and Sh, in three lengths (SECONDS, 4 and 16 times as long), each clean
# and with two kinds of damage at the same density whatever the length:
#   bytes: one byte in every 4 KiB changed, headers and payloads alike;
#   sets:  one byte changed in every parameter set (VPS, SPS, PPS), its
#          header's layer and temporal id included, so that damaged sets
#          reach the key-frame check until one parses;
# and, clean, tiny pictures (64x64 gray H.264 of some 10 bytes a frame, a
# 400 s clip joined with itself 8, 32 and 128 times): hundreds of frames cut
# out of each Sh chunk, the most per-frame work for each MB.
# Printed per stream, container and damage: the sizes, the remux time per MB
# added from each length to the next (so that the start-up, which the
# shortest pays too, drops out; each time the best of REPEAT runs), the
# growth (the second of those over the first: 1 for linear time, 4 for
# quadratic) and the damaged stream's time per MB added over the clean one's.
# No figure is judged here.
# Usage: bench/remux_damaged.sh [SECONDS [REPEAT]]   (defaults 8 and 5)
# CONTAINERS the containers to remux into (default "mp4 mkv ts"); TOOLS_DIR
# and WORK_DIR as for bench/timing.sh.
set -eu
seconds=${1:-8} repeat=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
containers=${CONTAINERS:-mp4 mkv ts}
lengths="1 4 16"

# damage KIND IN OUT: the damaged copy, the same for every run (seeded).
damage() {
    python3 - "$@" <<'PY'
import random, re, sys
kind, src, dst = sys.argv[1:4]
data = bytearray(open(src, "rb").read())
rng = random.Random(1)
if kind == "bytes":
    for block in range(0, len(data), 4096):
        data[block + rng.randrange(min(4096, len(data) - block))] ^= rng.randrange(1, 256)
else:
    # H.265 VPS, SPS and PPS: a start code, then NAL header 40 01, 42 01, 44 01;
    # a byte from the header's second (layer and temporal id) on is changed.
    for m in re.finditer(rb"\x00\x00\x01[\x40\x42\x44]\x01", bytes(data)):
        data[m.end() - 1 + rng.randrange(24)] ^= rng.randrange(1, 256)
open(dst, "wb").write(data)
PY
}

ffmpeg -v error -y -f lavfi -i "color=c=gray:s=64x64:r=25" -t 400 \
    -c:v libx264 -preset ultrafast -g 250 -bf 0 -f h264 tiny.h264
for n in $lengths; do
    for _ in $(seq $((8 * n))); do cat tiny.h264; done >"tiny$n.h264"
    for f in tolv new sh; do
        "$tools/qzpack" --format "$f" --video "tiny$n.h264" --fps 25 --size 64x64 \
            -o "tiny$n.$f" -y 2>/dev/null
    done
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=352x288:rate=25" -t $((seconds * n)) \
        -c:v libx265 -preset ultrafast -pix_fmt yuv420p \
        -x265-params log-level=error:repeat-headers=1:keyint=25:bframes=3:qp=8 -f hevc "v$n.h265"
    for f in tolv new sh; do
        "$tools/qzpack" --format "$f" --video "v$n.h265" --fps 25 --size 352x288 \
            -o "clean$n.$f" -y 2>/dev/null
        damage bytes "clean$n.$f" "bytes$n.$f"
        damage sets "clean$n.$f" "sets$n.$f"
    done
done

echo "H.265 352x288 25 fps, ${seconds} s x ${lengths// /, }; best of $repeat runs each"
printf '%-20s %17s %19s %7s %9s\n' "stream -> container" "MB" "s per MB added" "growth" "/ clean"
for c in $containers; do
    for f in tolv new sh; do
        for kind in clean bytes sets tiny; do
            sizes="" times=""
            for n in $lengths; do
                sizes="$sizes $(wc -c <"$kind$n.$f")"
                times="$times $(best "'$tools/qzdump' '$kind$n.$f' --head 0 --remux 'r.$c' -y")"
            done
            # shellcheck disable=SC2086
            line=$(awk -v s="$f $kind -> $c" -v sizes="$sizes" -v times="$times" \
                -v kind="$kind" -v clean="${clean:-0}" '
                BEGIN {
                    split(sizes, b); split(times, t)
                    m1 = (t[2] - t[1]) / 1e9 / ((b[2] - b[1]) / 1e6)
                    m2 = (t[3] - t[2]) / 1e9 / ((b[3] - b[2]) / 1e6)
                    # tiny is no damage of the clean stream: nothing to set it against
                    r = kind == "tiny" ? "-" : sprintf("%.2f", kind == "clean" ? 1 : m2 / clean)
                    printf "%-20s %5.1f %5.1f %5.1f %9.4f %9.4f %7.2f %9s %s\n", s, b[1] / 1e6,
                        b[2] / 1e6, b[3] / 1e6, m1, m2, m2 / m1, r, m2
                }')
            echo "${line% *}"
            if [ "$kind" = clean ]; then
                clean=${line##* }
            fi
        done
    done
done
