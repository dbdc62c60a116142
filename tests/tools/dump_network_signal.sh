#!/usr/bin/env bash
# SIGINT ends qzdump's wait for a network stream's first bytes. The wait runs
# in qzdump's FFmpeg module, which has a copy of the interrupt state of its
# own that no signal sets: it must ask qzdump's.
# Run as: dump_network_signal.sh QZDUMP WORK_DIR
set -u
qzdump=$1 w=$2
rm -rf "$w" && mkdir -p "$w" && cd "$w" || exit 1
port=$((20000 + RANDOM % 20000))
# timeout bounds the run and hands its own SIGINT to qzdump.
timeout 30 "$qzdump" "udp://127.0.0.1:$port" >/dev/null 2>err.txt &
pid=$!
# Once the socket is bound, qzdump waits inside the module.
hex=$(printf ':%04X ' "$port")
for _ in $(seq 200); do
    grep -q "$hex" /proc/net/udp && break
    sleep 0.05
done
kill -INT "$pid"
wait "$pid"
rc=$?
if [ "$rc" != 1 ] || ! grep -q "stopped by a signal before anything arrived" err.txt; then
    echo "SIGINT while waiting for udp://127.0.0.1:$port: exit $rc: $(cat err.txt)" >&2
    exit 1
fi
echo "SIGINT ends the wait for a network input"
