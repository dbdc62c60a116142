#!/usr/bin/env bash
# Seeking in a long recording, as ratios measured in one run. It makes, in
# DIR, a recording of SIZE from a real encoded one (a minute of 960x544 H.264
# at 6 Mbit/s and A-law, looped by `ffmpeg -stream_loop -c copy` into
# Matroska so that its times run on, then packed by qzpack into each format
# in turn) and measures, for TOLV, New and Sh:
#   1. the bytes that qzread's seeker reads for the duration (head and tail)
#      and for a seek to the middle, and their time against reading the file
#      through (the same read-at callback, the file in the page cache);
#   2. `qzdump -ss MIDDLE -t 60 --remux clip.mkv` against
#      `ffmpeg -ss MIDDLE -i same.mkv -t 60 -c copy` on the Matroska file the
#      recording was packed from (medians of 3 x REPEAT alternating runs:
#      each takes a fraction of a second);
#   3. `filesrc ! qzdemux ! queue ! fakesink` against matroskademux over the
#      whole of the same content, net of the pipeline's start-up (the same
#      pipeline over the file's first 4 MiB is taken off), as in
#      bench/gst_demux.sh (medians of REPEAT alternating runs).
# Targets: 1. at most 4 MiB each and under 1/1000 of the read-through;
# 2. at most 1.2; 3. at most 1.5.
#
# Usage: bench/seek.sh [DIR [SIZE [REPEAT]]]
#   DIR     where the media go (default a new folder under ${TMPDIR:-/tmp},
#           removed at the end); the files made there are removed at the end
#           unless KEEP=1. Never inside the repository.
#   SIZE    of the recording: bytes, or with a suffix M or G (default 10G;
#           200M runs in a minute, for a check). The disk must hold about
#           twice SIZE: the Matroska file and one packed format at a time.
#   REPEAT  runs of each timed command (default 3)
# VIDEO_BITRATE (in M, default 6M) and KEY_INTERVAL (frames at 25 fps, default 50)
# set the looped minute's H.264: the seeker's reads grow with the bytes from
# one key frame to the next.
# TOOLS_DIR holds qzpack and qzdump (default build/demo/tools), PLUGIN_DIR the
# plugin (default build/demo/gst), PROBE the qzseek_probe program (default
# build/bench/bench/qzseek_probe); each is built if missing. Needs the bench,
# tools and gstreamer groups of scripts/install-deps.sh.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
size=${2:-10G} repeat=${3:-3}
rate=${VIDEO_BITRATE:-6M} gop=${KEY_INTERVAL:-50}
case $size in
*[Gg]) bytes=$((${size%?} * 1024 * 1024 * 1024)) ;;
*[Mm]) bytes=$((${size%?} * 1024 * 1024)) ;;
*) bytes=$size ;;
esac
if [ -n "${1:-}" ]; then
    mkdir -p "$1"
    WORK_DIR=$(realpath "$1")
    case $WORK_DIR/ in
    "$root"/*) echo "seek.sh: $WORK_DIR is inside the repository; give a folder outside it" >&2 && exit 2 ;;
    esac
    if [ "${KEEP:-0}" != 1 ]; then
        trap 'rm -f "$WORK_DIR"/{src.mkv,same.mkv,rec.tolv,rec.new,rec.sh,head.*,clip.mkv,out.mkv,registry.bin}' EXIT
    fi
else
    WORK_DIR=$(mktemp -d "${TMPDIR:-/tmp}/qzseek.XXXXXX")
    [ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$WORK_DIR"' EXIT
fi
export WORK_DIR

plugin=$(realpath "${PLUGIN_DIR:-$root/build/demo/gst}")
[ -z "${TOOLS_DIR:-}" ] || TOOLS_DIR=$(realpath "$TOOLS_DIR")
if [ ! -e "$plugin/libgstqzstream.so" ]; then
    (cd "$root" && cmake --preset demo >/dev/null && cmake --build --preset demo --target gstqzstream >/dev/null)
fi
probe=${PROBE:-$root/build/bench/bench/qzseek_probe}
if [ ! -x "$probe" ]; then
    (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench --target qzseek_probe >/dev/null)
fi
probe=$(realpath "$probe")
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh" # tools, the work folder, ratio
export GST_PLUGIN_PATH=$plugin GST_REGISTRY=$work/registry.bin

# The wall time of one run of a shell command, in nanoseconds.
once() {
    local start end
    start=$(date +%s%N)
    sh -c "$1" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $((end - start))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# alternate NAME A B N: N runs of A and of B, alternating, and the ratio
# of their medians.
alternate() {
    local a=() b=()
    for _ in $(seq "$4"); do
        a+=("$(once "$2")")
        b+=("$(once "$3")")
    done
    ratio "$1" "$(printf '%s\n' "${a[@]}" | median)" "$(printf '%s\n' "${b[@]}" | median)"
}

# The real recording: noise keeps the encoder at its bitrate, as a camera's
# picture does; by default a key frame every 2 s.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=960x544:rate=25,noise=alls=12:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=8000" -t 60 \
    -c:v libx264 -preset ultrafast -b:v "$rate" -maxrate "$rate" -bufsize "$((2 * ${rate%M}))M" \
    -g "$gop" -bf 0 \
    -c:a pcm_alaw -shortest src.mkv
# Looped to SIZE; -fs ends the file properly (Cues and all) at that size.
ffmpeg -v error -y -stream_loop -1 -i src.mkv -c copy -fs "$bytes" same.mkv
rm -f src.mkv
gst-inspect-1.0 qzdemux >/dev/null # builds the registry outside the timed runs
head -c 4M same.mkv >head.mkv

mkv_mb=$(du -m same.mkv | cut -f1)
echo "recording: $mkv_mb MB of Matroska ($(ffprobe -v error -show_entries format=duration -of csv=p=0 same.mkv) s)," \
    "H.264 $rate, a key frame every $gop frames; REPEAT $repeat; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %6s\n' "measure" "ratio"
for f in tolv new sh; do
    "$tools/qzpack" --format "$f" -i same.mkv -o "rec.$f" -y 2>/dev/null
    head -c 4M "rec.$f" >"head.$f"
    cat "rec.$f" >/dev/null # into the page cache

    # 1. the seeker's reads and time against a read-through
    probed=$("$probe" "rec.$f" 5)
    eval "$probed"
    # shellcheck disable=SC2154 # set by the probe's output
    awk -v f="$f" -v sb="$span_bytes" -v kb="$seek_bytes" -v sn="$span_ns" -v kn="$seek_ns" \
        -v rn="$read_ns" -v rb="$read_bytes" -v d="$duration_ms" -v at="$seek_lands_s" \
        -v sr="$span_reads" -v kr="$seek_reads" 'BEGIN {
        printf "%s: %.0f MB, %.1f h; read through in %.2f s\n", f, rb / 1e6, d / 3.6e6, rn / 1e9
        printf "%-44s %6.2f   (MiB in %d reads; target <= 4)\n", f ": duration, bytes read", sb / 1048576, sr
        printf "%-44s %6.2f   (MiB in %d reads; target <= 4; lands at %.0f s)\n", f ": seek to the middle, bytes read", kb / 1048576, kr, at
        printf "%-44s %8.6f (%.3f ms; target < 0.001)\n", f ": duration / read-through", sn / rn, sn / 1e6
        printf "%-44s %8.6f (%.3f ms)\n", f ": seek to the middle / read-through", kn / rn, kn / 1e6
    }'

    # 2. a minute from the middle, remuxed
    # shellcheck disable=SC2154
    alternate "$f: qzdump -ss mid -t 60 / ffmpeg -ss mid" \
        "'$tools/qzdump' -ss $middle_s -t 60 rec.$f --head 0 --remux clip.mkv -y" \
        "ffmpeg -v error -y -ss $middle_s -i same.mkv -t 60 -c copy out.mkv" $((3 * repeat))

    # 3. read throughput, net of start-up. Both files in the page cache if
    # the memory holds them; how much of each it holds is shown.
    cat "rec.$f" same.mkv >/dev/null
    ! command -v fincore >/dev/null ||
        echo "$f: in the page cache: $(fincore -n -o RES,FILE "rec.$f" same.mkv | tr -s ' \n' ' ')"
    q=() m=() qh=() mh=()
    for _ in $(seq "$repeat"); do
        q+=("$(once "gst-launch-1.0 -q filesrc location=rec.$f ! qzdemux ! queue ! fakesink")")
        m+=("$(once "gst-launch-1.0 -q filesrc location=same.mkv ! matroskademux ! queue ! fakesink")")
        qh+=("$(once "gst-launch-1.0 -q filesrc location=head.$f ! qzdemux ! queue ! fakesink")")
        mh+=("$(once "gst-launch-1.0 -q filesrc location=head.mkv ! matroskademux ! queue ! fakesink")")
    done
    qn=$(($(printf '%s\n' "${q[@]}" | median | cut -d. -f1) - $(printf '%s\n' "${qh[@]}" | median | cut -d. -f1)))
    mn=$(($(printf '%s\n' "${m[@]}" | median | cut -d. -f1) - $(printf '%s\n' "${mh[@]}" | median | cut -d. -f1)))
    ratio "$f: qzdemux / matroskademux, net" "$qn" "$mn"
    awk -v f="$f" -v q="$qn" -v m="$mn" -v qb="$read_bytes" -v mb="$(stat -c %s same.mkv)" 'BEGIN {
        printf "%-44s %6.0f / %.0f MB/s\n", f ": qzdemux, matroskademux throughput", qb / q * 1e3, mb / m * 1e3 }'
    rm -f "rec.$f" "head.$f" clip.mkv out.mkv
done
