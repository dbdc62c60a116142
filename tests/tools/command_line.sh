#!/usr/bin/env bash
# What both tools say to a user: --help and --version, one line and a hint
# for a bad command line, inputs and outputs given twice, a video code New
# cannot carry refused up front, audio alone refused with what to do, the
# file whose fields do not fit named, exit 2 for an input that holds no
# stream at all, an MP4 that cannot come through a pipe explained, and
# FFmpeg's own log lines only with -v.
# Run as: command_line.sh QZPACK QZDUMP VIDEO AUDIO WORK_DIR
set -u
qzpack=$1 qzdump=$2 video=$3 audio=$4 w=$5
. "$(dirname "$0")/expect.sh"
"$qzpack" --format tolv --video "$video" --audio "$audio" -o s.tolv 2>/dev/null || exit 1
: >empty.tolv
echo "no stream at all" >junk.tolv

# tool | arguments | status | what standard error says (or, for 0, standard output)
while IFS='|' read -r tool args status message; do
    [ -n "$tool" ] || continue
    case $tool in pack) cmd=("$qzpack") ;; dump) cmd=("$qzdump") ;; esac
    # shellcheck disable=SC2206 # the table's arguments split as the shell splits them
    cmd+=($args)
    "${cmd[@]}" >out.log 2>err.log </dev/null
    rc=$?
    said=err.log
    [ "$status" = 0 ] && said=out.log
    [ "$rc" = "$status" ] || fail "$tool $args: exit $rc, expected $status: $(head -c 300 err.log)"
    grep -q -e "$message" "$said" || fail "$tool $args: no \"$message\" in: $(head -c 300 "$said")"
    if [ "$status" = 2 ] && [ "$(wc -l <err.log)" != 1 ]; then
        fail "$tool $args: $(wc -l <err.log) lines where one belongs: $(head -c 300 err.log)"
    fi
done <<TABLE
dump|--help|0|usage: qzdump
dump|--version|0|^qzdump [0-9.]*, qzread
dump|s.tolv --head x|2|bad value for --head: x (qzdump --help
dump|s.tolv s.tolv|2|two inputs given
dump|s.tolv --video-out a --video-out b|2|--video-out given twice
dump|s.tolv -y -n --remux r.mkv|2|-y and -n contradict each other
dump|s.tolv --remux -y r.mkv|2|--remux takes an output name, not -y, which looks like an option (-y goes before --remux; a file named so: ./-y)
dump|s.tolv --cut -n|2|--cut takes an output name, not -n, which looks like an option
dump|s.tolv --head 0 --remux -|2|standard output has no name to tell the container by
dump|empty.tolv|2|empty file
dump|junk.tolv|2|not a TOLV, New or Sh stream
pack|--format tolv --fps x --video $video -o x.tolv|2|bad value for --fps: x (N or N/D.*(qzpack --help
pack|--format tolv --fps 300 --video $video -o x.tolv|2|bad value for --fps: 300 (N or N/D, above 0 and at most 255
pack|--format tolv -n -y --video $video -o x.tolv|2|-y and -n contradict each other
pack|--format tolv -i $video -i $video -o x.tolv|2|-i given twice
pack|--format tolv --video $video -o x.tolv -o y.tolv|2|-o given twice
pack|--format new --video-code 3 --video $video -o x.tolv|2|--video-code 3: New packets have a type only for the codes 1, 2 and 4
pack|--format tolv --audio $audio -o x.tolv|2|--audio needs --video
pack|--format tolv -i $audio -o x.tolv|2|audio alone is not packed
pack|--format tolv -i empty.tolv -o x.tolv|2|empty.tolv: empty file: nothing to pack
TABLE
[ ! -e x.tolv ] || fail "a refused run left x.tolv"

# A rate that does not fit: the note and the refusal name the file it is about.
for said in "^qzpack: $audio: 12000 Hz has no sample-rate code" "^qzpack: $audio: refusing to pack"; do
    expect 2 "a sample rate without a code" "$qzpack" --format tolv --video "$video" \
        --audio "$audio" --sample-rate 12000 -o x.tolv
done
# An MP4 whose index follows the media, through a pipe: said so, with the
# way out. It must outgrow the demuxer's probe to fail at all.
if command -v ffmpeg >/dev/null; then
    ffmpeg -v error -f lavfi -i testsrc=size=640x480:rate=25 -t 12 -c:v libx264 \
        -preset ultrafast -b:v 8M -movflags -faststart moov-last.mp4
    said="keeps its index after the media, which cannot be read from a pipe"
    expect 2 "a moov-last MP4 through a pipe" sh -c 'cat "$2" | "$1" --format tolv -i - -o x.tolv' sh \
        "$qzpack" moov-last.mp4
    said=
    expect 0 "the same MP4 as a file" "$qzpack" --format tolv -i moov-last.mp4 -o moov.tolv
fi

# FFmpeg's own log lines only with -v: a stream that starts past its key
# frame makes the H.264 parser complain about every frame before the next.
tail -c +3463 s.tolv >nokey.tolv
"$qzdump" nokey.tolv --head 0 --remux nokey.mkv >/dev/null 2>err.log
! grep -q '^\[' err.log || fail "FFmpeg's log lines without -v: $(head -c 300 err.log)"
grep -q "before the first key frame are left out" err.log || fail "no own words for them: $(cat err.log)"
"$qzdump" nokey.tolv -y -v --head 0 --remux nokey.mkv >/dev/null 2>err.log
grep -q '^\[' err.log || fail "-v shows no FFmpeg log lines"

finish "command line: help, version, one-line errors, repeated options, refusals as expected"
