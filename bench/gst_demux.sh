#!/usr/bin/env bash
# qzdemux's read throughput against matroskademux on the same content, as
# ratios measured in one run: `filesrc ! X ! queue ! fakesink` at filesrc's
# default block size, for a TOLV, a New and a Sh recording packed by qzpack
# and the Matroska file ffmpeg copies from the same source. The runs
# alternate (qzdemux, matroskademux, qzdemux, ...) so that a change in the
# machine's load falls on both; each ratio is of the medians of REPEAT runs.
# Usage: bench/gst_demux.sh [SECONDS [REPEAT]]   (defaults 60 and 5)
# TOOLS_DIR holds qzpack (default build/demo/tools, built if missing),
# PLUGIN_DIR the plugin (default build/demo/gst, built if missing); WORK_DIR
# the media (default a new temporary folder, removed).
set -eu
seconds=${1:-60} repeat=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
plugin=$(realpath "${PLUGIN_DIR:-$root/build/demo/gst}")
[ -z "${TOOLS_DIR:-}" ] || TOOLS_DIR=$(realpath "$TOOLS_DIR")
if [ ! -e "$plugin/libgstqzstream.so" ]; then
    (cd "$root" && cmake --preset demo >/dev/null && cmake --build --preset demo --target gstqzstream >/dev/null)
fi
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
export GST_PLUGIN_PATH=$plugin GST_REGISTRY=$work/registry.bin

# 960x544 fits every format's fields; the noise makes the files large
# enough that the pipeline's start-up is a small part of a run.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=960x544:rate=25,noise=alls=12:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=8000" -t "$seconds" \
    -c:v libx264 -preset ultrafast -b:v 30M -g 50 -bf 0 -c:a pcm_alaw -shortest src.mkv
for f in tolv new sh; do
    "$tools/qzpack" --format "$f" -i src.mkv -o "s.$f" -y 2>/dev/null
done
gst-inspect-1.0 qzdemux >/dev/null # builds the registry outside the timed runs

# The wall time of one run of a pipeline description, in nanoseconds.
once() {
    local start end
    start=$(date +%s%N)
    # shellcheck disable=SC2086 # the description is words for gst-launch
    gst-launch-1.0 -q $1 >/dev/null 2>&1
    end=$(date +%s%N)
    echo $((end - start))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "input: $(du -m src.mkv | cut -f1) MB, $seconds s; medians of $repeat alternating runs"
printf '%-44s %6s\n' "measure" "ratio"
for f in tolv new sh; do
    ours=() theirs=()
    for _ in $(seq "$repeat"); do
        ours+=("$(once "filesrc location=s.$f ! qzdemux ! queue ! fakesink")")
        theirs+=("$(once "filesrc location=src.mkv ! matroskademux ! queue ! fakesink")")
    done
    ratio "$f: qzdemux / matroskademux" "$(printf '%s\n' "${ours[@]}" | median)" \
        "$(printf '%s\n' "${theirs[@]}" | median)"
done
