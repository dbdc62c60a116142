#!/usr/bin/env bash
# Instructions per QZ_InputData call for each coder, counted by callgrind:
# repeatable on a busy machine, where times are not. The copy of the payload
# (glibc's memcpy/memmove, whose count grows with the size) is left out, so the
# figure is what the coder itself adds to the copy.
#   bench/instructions.sh PROGRAM [CALLS]
set -euo pipefail
prog=$1
calls=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-6s %-6s %6s %14s %14s\n' coder media size "instr/call" "copy instr/call"
for coder in tolv new sh; do
    for media in video audio; do
        for size in 160 1024; do
            out=$work/$coder-$media-$size.out
            valgrind --tool=callgrind --toggle-collect=QZ_InputData --callgrind-out-file="$out" \
                "$prog" "$coder" "$media" "$size" "$calls" >/dev/null 2>&1
            callgrind_annotate --inclusive=no --threshold=100 "$out" 2>/dev/null |
                awk -v calls="$calls" -v c="$coder" -v m="$media" -v s="$size" '
                    function num(x) { gsub(",", "", x); return x + 0 }
                    /PROGRAM TOTALS/ { total = num($1) }
                    /mem(cpy|move)/ && !/PROGRAM/ { copy += num($1) }
                    END { printf "%-6s %-6s %6d %14.1f %14.1f\n", c, m, s,
                                 (total - copy) / calls, copy / calls }'
        done
    done
done
