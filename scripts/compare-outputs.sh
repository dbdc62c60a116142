#!/usr/bin/env bash
# Compares what qzpack and qzdump make of the sample set with what the tools
# of another revision make of it, byte for byte: packed streams in every
# format, listings (text and --json), payloads written back out, remuxed
# MKV, MP4 and MPEG-TS files, and every command's standard error and exit
# status. For a change that must not alter the tools' behaviour.
#
#   scripts/compare-outputs.sh [REV [TOOLS_DIR]]
#
# REV (default main) is built in a scratch folder outside the tree
# (${TMPDIR:-/tmp}/qzstream-compare/REV-HASH, kept for the next run);
# TOOLS_DIR holds this tree's qzpack and qzdump (default build/demo/tools,
# built with the demo preset when missing). Exits 1 when any output differs.
#
# Matroska files carry random identifiers: both runs get the same seed
# through a preloaded av_get_random_seed, so their bytes can be compared.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rev=${1:-main}
new_tools=${2:-$root/build/demo/tools}
samples=$root/samples

hash=$(git rev-parse --short=12 "$rev^{commit}")
scratch=${TMPDIR:-/tmp}/qzstream-compare/$hash
base_tools=$scratch/build/tools
if [ ! -x "$base_tools/qzpack" ] || [ ! -x "$base_tools/qzdump" ]; then
    echo "== building the tools of $rev ($hash) in $scratch"
    rm -rf "$scratch"
    mkdir -p "$scratch/src"
    git archive "$hash" | tar -x -C "$scratch/src"
    cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQZSTREAM_BUILD_TESTS=OFF -DQZSTREAM_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "$scratch/build" --target qzpack qzdump >/dev/null
fi
if [ ! -x "$new_tools/qzpack" ] || [ ! -x "$new_tools/qzdump" ]; then
    echo "== building this tree's tools (demo preset)"
    cmake --preset demo >/dev/null
    cmake --build --preset demo --target qzpack qzdump >/dev/null
fi

work=$scratch/compare
rm -rf "$work"
mkdir -p "$work"
printf '#include <stdint.h>\nuint32_t av_get_random_seed(void) { return 0x2A2A2A2Au; }\n' \
    >"$work/seed.c"
cc -shared -fPIC -o "$work/seed.so" "$work/seed.c"

# run NAME TOOL ARGS...: runs a tool in the current output folder, keeping its
# standard output, standard error and exit status as files named NAME.*;
# standard input is $stdin.
stdin=/dev/null
run() {
    local name=$1 tool=$2
    shift 2
    local status=0
    LD_PRELOAD=$work/seed.so "$tools/$tool" "$@" >"$name.out" 2>"$name.err" <"$stdin" ||
        status=$?
    echo "$status" >"$name.status"
}

# Every input the sample set offers, and a few options that change fields.
# Name | qzpack arguments (after --format F -o OUT)
packs=(
    "h264_alaw|--video $samples/testsrc-352x288-25fps.h264 --audio $samples/tone-440hz-8khz.alaw"
    "h264_ulaw|--video $samples/testsrc-352x288-25fps.h264 --audio $samples/tone-440hz-8khz.ulaw --audio-frame 320"
    "h265_aac|--video $samples/testsrc-352x288-25fps.h265 --audio $samples/tone-440hz-16khz.aac"
    "mp4|-i $samples/testsrc-352x288-25fps-aac.mp4"
    "mp4_video_only|--video $samples/testsrc-352x288-25fps-aac.mp4"
    "h264_only|--video $samples/testsrc-352x288-25fps.h264 --fps 30 --size 704x576 --video-code 1"
    "truncated_fields|--video $samples/testsrc-352x288-25fps.h264 --size 3840x2160 --sample-rate 12345 --audio $samples/tone-440hz-8khz.alaw --allow-truncated-fields"
    "refused|--video $samples/testsrc-352x288-25fps.h264 --size 3840x2160"
)

produce() {
    local side=$1 out=$work/$1
    tools=$2
    mkdir -p "$out"
    cd "$out"
    for entry in "${packs[@]}"; do
        local name=${entry%%|*} args=${entry#*|}
        for format in tolv new sh; do
            local s=${name}_$format
            # shellcheck disable=SC2086 # the arguments are split on purpose
            run "pack_$s" qzpack --format "$format" $args -o "$s.stream" \
                --start "2026-12-22 16:30:00"
            [ -f "$s.stream" ] || continue
            run "list_$s" qzdump "$s.stream"
            run "json_$s" qzdump --json "$s.stream"
            run "payloads_$s" qzdump --head 3 "$s.stream" --video-out "$s.video" \
                --audio-out "$s.audio"
            for container in mkv mp4 ts; do
                run "remux_${s}_$container" qzdump "$s.stream" --head 0 --remux "$s.$container"
            done
        done
    done
    # Damaged streams: bytes overwritten inside packets, and a cut end.
    for format in tolv new sh; do
        local s=h265_aac_$format d=damaged_$format
        cp "$s.stream" "$d.stream"
        printf 'XXXXXXXX' | dd of="$d.stream" bs=1 seek=3000 conv=notrunc status=none
        printf '\377\377' | dd of="$d.stream" bs=1 seek=20000 conv=notrunc status=none
        truncate -s -100 "$d.stream"
        run "list_$d" qzdump "$d.stream"
        run "json_$d" qzdump --json "$d.stream"
        run "remux_${d}_mkv" qzdump "$d.stream" --head 0 --remux "$d.mkv"
        run "given_$d" qzdump --format "$format" --head 5 "$d.stream"
    done
    run "remux_fps_h264_alaw_new_mp4" qzdump h264_alaw_new.stream --head 0 --fps 50 \
        --remux fps.mp4
    run "remux_format_mp4_sh_nut" qzdump mp4_sh.stream --head 0 --remux-format nut --remux mp4.nut
    run "not_a_stream" qzdump "$samples/tone-440hz-8khz.alaw"
    # Standard input and output: a raw stream into qzpack, a stream into
    # qzdump, MP4 written to a pipe (fragmented).
    stdin=$samples/testsrc-352x288-25fps.h265
    run "pack_stdin" qzpack --format sh --video - --audio "$samples/tone-440hz-16khz.aac" -o -
    stdin=pack_stdin.out
    run "remux_stdin_mp4" qzdump - --head 2 --remux - --remux-format mp4
    run "payloads_stdin" qzdump - --head 0 --video-out - --audio-out stdin.audio
    stdin=/dev/null
    cd "$root"
    echo "== $side: $(find "$out" -type f | wc -l) files"
}

produce base "$base_tools"
produce new "$new_tools"

files=0
differ=0
while IFS= read -r -d '' f; do
    rel=${f#"$work/base/"}
    files=$((files + 1))
    if [ ! -f "$work/new/$rel" ]; then
        echo "only in $rev's outputs: $rel"
        differ=$((differ + 1))
    elif ! cmp -s "$f" "$work/new/$rel"; then
        echo "differs: $rel"
        differ=$((differ + 1))
    fi
done < <(find "$work/base" -type f -print0 | sort -z)
while IFS= read -r -d '' f; do
    rel=${f#"$work/new/"}
    if [ ! -f "$work/base/$rel" ]; then
        echo "only in this tree's outputs: $rel"
        differ=$((differ + 1))
    fi
done < <(find "$work/new" -type f -print0 | sort -z)

if [ "$differ" -ne 0 ]; then
    echo "compare-outputs: $differ of $files outputs differ from $rev ($work)"
    exit 1
fi
echo "compare-outputs: all $files outputs are byte-identical to $rev's ($work)"
