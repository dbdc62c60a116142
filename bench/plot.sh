#!/usr/bin/env bash
# Turns a benchmark run's figures into one picture. Above: throughput against
# payload size (log scales) for each coder's video path, the memcpy into its
# buffer and the libavformat muxers, the best repetition of each. Below, when
# the run's page-offset sweep is given: each coder's time, and the memcpy's
# into TOLV's payload address, over the fastest memcpy of the same length,
# against the source's offset in its page, one panel per length.
#   bench/plot.sh RESULTS.json [SWEEP.tsv] OUT.png
set -euo pipefail
json=$1
sweep=
if [ $# -eq 3 ]; then
    sweep=$2
fi
png=${!#}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$json" "$work" "$sweep" <<'PY'
import csv, json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
series = {}
repeated = any(r.get("run_type") == "aggregate" for r in runs)
for r in runs:
    if "bytes_per_second" not in r:
        continue
    # The best repetition, as in the ratio table: its time gives the rate.
    if repeated and r.get("aggregate_name") != "min":
        continue
    name, _, size = r.get("run_name", r["name"]).rpartition("/")
    if name.endswith("/audio"):
        continue
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[r.get("time_unit", "ns")]
    gbs = int(size) / (r["real_time"] * scale)
    series.setdefault(name.replace("/video", ""), []).append((int(size), gbs))
for name, points in series.items():
    with open(f"{sys.argv[2]}/{name.replace('/', '_')}.dat", "w") as f:
        for size, gbs in sorted(points):
            f.write(f"{size} {gbs}\n")
if sys.argv[3]:
    sweeps = {}
    for row in csv.DictReader(open(sys.argv[3]), delimiter="\t"):
        if row["series"].startswith("memcpy/") and row["series"] != "memcpy/tolv":
            continue
        sweeps.setdefault((row["size"], row["series"]), []).append((int(row["offset"]), row["ratio"]))
    for (size, name), points in sweeps.items():
        with open(f"{sys.argv[2]}/sweep-{size}-{name.replace('/', '_')}.txt", "w") as f:
            for offset, ratio in sorted(points):
                f.write(f"{offset} {ratio}\n")
PY

plots=""
for dat in "$work"/*.dat; do
    title=$(basename "$dat" .dat | tr _ /)
    plots+="${plots:+, }'$dat' using 1:2 with linespoints title '$title'"
done
sizes=$(ls "$work" | sed -n 's/^sweep-\([0-9]*\)-.*/\1/p' | sort -nu)

{
    if [ -n "$sizes" ]; then
        echo "set terminal pngcairo size 1200,900 noenhanced"
        echo "set output '$png'"
        echo "set multiplot"
        echo "set size 1,0.55; set origin 0,0.45"
    else
        echo "set terminal pngcairo size 900,560 noenhanced"
        echo "set output '$png'"
    fi
    echo "set logscale xy"
    echo "set xlabel 'payload bytes'"
    echo "set ylabel 'GB/s of payload'"
    echo "set key left top"
    echo "set grid"
    echo "set title 'qzstream: throughput per call against payload size'"
    echo "plot $plots"
    if [ -n "$sizes" ]; then
        echo "unset logscale"
        echo "set xrange [0:4096]; set xtics 1024"
        echo "set ylabel 'time / fastest memcpy'"
        echo "set xlabel 'source page offset'"
        echo "set key below horizontal"
        width=$(awk -v n="$(echo "$sizes" | wc -w)" 'BEGIN { print 1 / n }')
        i=0
        for size in $sizes; do
            echo "set size $width,0.45; set origin $(awk -v i=$i -v w="$width" 'BEGIN { print i * w }'),0"
            echo "set title 'page-offset sweep, $size bytes'"
            line=""
            for name in tolv new sh memcpy_tolv; do
                f="$work/sweep-$size-$name.txt"
                [ -f "$f" ] || continue
                style="with lines lw 1.5"
                [ "$name" = memcpy_tolv ] && style="with lines lw 1 lc rgb 'gray50'"
                line+="${line:+, }'$f' using 1:2 $style title '$(echo $name | tr _ /)'"
            done
            echo "plot $line"
            i=$((i + 1))
        done
        echo "unset multiplot"
    fi
} | gnuplot
