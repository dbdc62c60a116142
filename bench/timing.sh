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
        'BEGIN { printf "%-60s %6.2f   (%.3f s / %.3f s)\n", n, a / b, a / 1e9, b / 1e9 }'
}

# Wall time of one run of a shell command, in nanoseconds, after a sync.
once() {
    local start end
    sync
    start=$(date +%s%N)
    sh -c "$1" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $((end - start))
}
# The median of its arguments (numbers).
median() {
    printf '%s\n' "$@" | sort -n |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
# pair NAME A B: runs the shell commands A and B in turns, REPEAT times each
# (A first in odd rounds, B first in even ones, so that neither always runs
# on the other's warm caches or after its writes), and prints the ratio of
# their median times.
pair() {
    local a=() b=() i
    for i in $(seq "$repeat"); do
        if [ $((i % 2)) = 1 ]; then
            a+=("$(once "$2")")
            b+=("$(once "$3")")
        else
            b+=("$(once "$3")")
            a+=("$(once "$2")")
        fi
    done
    ratio "$1" "$(median "${a[@]}")" "$(median "${b[@]}")"
}
# Peak resident memory of one run of a shell command, in KiB.
peak_kib() {
    /usr/bin/time -f %M -o "$work/.peak" sh -c "$1" >/dev/null 2>&1
    tail -n 1 "$work/.peak"
}
# peak_pair NAME A B: as pair, for the median peak resident memory.
peak_pair() {
    local a=() b=() i
    for i in $(seq "$repeat"); do
        a+=("$(peak_kib "$2")")
        b+=("$(peak_kib "$3")")
    done
    awk -v n="$1" -v a="$(median "${a[@]}")" -v b="$(median "${b[@]}")" \
        'BEGIN { printf "%-60s %6.2f   (%.1f MiB / %.1f MiB)\n", n, a / b, a / 1024, b / 1024 }'
}
