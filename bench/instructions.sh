#!/usr/bin/env bash
# Instructions per QZ_InputData call for each coder, counted by callgrind:
# repeatable on a busy machine, where times are not. The copy of the payload
# (glibc's memcpy/memmove, whose count grows with the size) is left out, so the
# figure is what the coder itself adds to the copy; the copy's own count is
# shown beside it.
#   bench/instructions.sh PROGRAM [CALLS]
set -euo pipefail
prog=$1
calls=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# coder, frame kind, payload size, what the row shows
cases=(
    "tolv predicted 1024 TOLV predicted, 1 KiB"
    "tolv key       1024 TOLV key, 1 KiB"
    "new  predicted 1024 New predicted, 1 KiB"
    "new  key       1024 New key, 1 KiB"
    "sh   predicted 1024 Sh, 1 KiB (exactly one packet)"
    "sh   predicted  160 Sh, 160 B (carried)"
    "tolv audio      160 TOLV audio, 160 B"
    "new  audio      160 New audio, 160 B"
    "sh   audio      160 Sh audio, 160 B"
)

printf '%-34s %10s %16s\n' call "instr/call" "copy instr/call"
for c in "${cases[@]}"; do
    read -r coder kind size label <<<"$c"
    out=$work/$coder-$kind-$size.out
    valgrind --tool=callgrind --toggle-collect=QZ_InputData --callgrind-out-file="$out" \
        "$prog" "$coder" "$kind" "$size" "$calls" >/dev/null 2>&1
    callgrind_annotate --inclusive=no --threshold=100 "$out" 2>/dev/null |
        awk -v calls="$calls" -v label="$label" '
            function num(x) { gsub(",", "", x); return x + 0 }
            /PROGRAM TOTALS/ { total = num($1) }
            /mem(cpy|move)/ && !/PROGRAM/ { copy += num($1) }
            END { printf "%-34s %10.1f %16.1f\n", label, (total - copy) / calls, copy / calls }'
done
