# shellcheck shell=bash
# What the tool benchmarks share; sourced by bench/tools.sh and
# bench/remux_damaged.sh after they set `root` (the source tree) and `repeat`.
# It finds the tools (TOOLS_DIR, default build/demo/tools, built if missing),
# moves into the work folder (WORK_DIR, default a new temporary folder,
# removed at the end) and gives the timing functions.
: "${root:?}" "${repeat:?}"
tools=${TOOLS_DIR:-$root/build/demo/tools}
if [ ! -x "$tools/qzpack" ] || [ ! -x "$tools/qzdump" ]; then
    (cd "$root" && cmake --preset demo >/dev/null && cmake --build --preset demo --target qzpack qzdump >/dev/null)
fi
work=${WORK_DIR:-}
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
cd "$work" || exit 1

# Best wall time of REPEAT runs of a shell command, in nanoseconds: other
# load on the machine counts as little as it can. Each run starts with
# nothing left to write back: otherwise the file systems' flushing of the
# last command's output (and a file replaced at close or rename has its new
# blocks flushed at once) slows the writes of the next.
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
