#!/usr/bin/env bash
# Turns a benchmark run's JSON into a plot of throughput against payload size
# (log scales) for each coder's video path, the memcpy into its buffer and the
# libavformat muxers; the best repetition of each.
#   bench/plot.sh RESULTS.json OUT.png
set -euo pipefail
json=$1
png=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$json" "$work" <<'PY'
import json, sys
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
PY

plots=""
for dat in "$work"/*.dat; do
    title=$(basename "$dat" .dat | tr _ /)
    plots+="${plots:+, }'$dat' using 1:2 with linespoints title '$title'"
done
gnuplot <<GP
set terminal pngcairo size 900,560 noenhanced
set output '$png'
set logscale xy
set xlabel 'payload bytes'
set ylabel 'GB/s of payload'
set key left top
set grid
set title 'qzstream: throughput per call against payload size'
plot $plots
GP
