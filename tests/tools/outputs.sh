#!/usr/bin/env bash
# How both tools treat their outputs: a replaced file keeps its mode, a new one
# gets the umask's, long names fit, descriptors are written in place with
# their open mode, the listing leaves standard output to a container written
# there by any name; an output that is an input (also through a link), two
# outputs that are one file and an existing output without -y are refused;
# every failed write (a full disk, a file-size limit, a closed standard
# output) ends in a message naming the file and the cause, and exit 1
# (SIGPIPE still ends a run quietly); a link to nothing is not written
# through; SIGINT, SIGTERM and SIGHUP end qzdump's remux with a container that
# plays, the other signals that end a process leave no file behind.
# Run as: outputs.sh QZPACK QZDUMP VIDEO AUDIO WORK_DIR
set -u
qzpack=$1 qzdump=$2 video=$3 audio=$4 w=$5
. "$(dirname "$0")/expect.sh"
pack=("$qzpack" --format tolv --video "$video" --audio "$audio" --fps 25 --size 352x288)
"${pack[@]}" -o s.tolv 2>/dev/null || { echo "cannot pack the fixture" >&2; exit 1; }
"$qzdump" s.tolv --head 0 --video-out ref.video >/dev/null || exit 1

# (What is planted at a temporary's very name: tests/tools/test_file_util.cpp.)

# ---- a link to nothing at the output: refused, and -y replaces the link ----
for tool in pack video remux; do
    rm -f out.* nowhere.bin
    case $tool in
        pack) out=out.tolv cmd=("${pack[@]}" -o out.tolv) ;;
        video) out=out.h264 cmd=("$qzdump" s.tolv --head 0 --video-out out.h264) ;;
        remux) out=out.mkv cmd=("$qzdump" s.tolv --head 0 --remux out.mkv) ;;
    esac
    ln -s nowhere.bin "$out"
    said="$out is a link to .*nowhere.bin, which does not exist: give -y"
    expect 2 "a link to nothing ($tool)" "${cmd[@]}" </dev/null
    said=
    [ ! -e nowhere.bin ] && [ -L "$out" ] || fail "a link to nothing ($tool): written through"
    expect 0 "a link to nothing with -y ($tool)" "${cmd[@]}" -y
    [ ! -e nowhere.bin ] && [ -f "$out" ] && [ ! -L "$out" ] ||
        fail "a link to nothing with -y ($tool): the link was not replaced by the output"
done

# ---- modes: a replaced file keeps its own, a new one gets the umask's ----
"${pack[@]}" -o private.tolv 2>/dev/null && chmod 600 private.tolv
expect 0 "replacing a 600 file" "${pack[@]}" -y -o private.tolv
[ "$(stat -c %a private.tolv)" = 600 ] || fail "replaced file has mode $(stat -c %a private.tolv)"
(umask 027 && "${pack[@]}" -o umask.tolv 2>/dev/null)
[ "$(stat -c %a umask.tolv)" = 640 ] || fail "new file under umask 027 has mode $(stat -c %a umask.tolv)"

# ---- a name as long as a name can be ----
long=$(printf 'l%.0s' $(seq 250)).tolv
expect 0 "a 255-byte name" "${pack[@]}" -o "$long"
[ -f "$long" ] || fail "a 255-byte name: no file"

# ---- descriptors keep their open mode: appending stays appending ----
printf 'log line\n' >log.bin
"${pack[@]}" -o /dev/stdout >>log.bin 2>/dev/null || fail "-o /dev/stdout >> log failed"
printf 'log line\n' >expect.bin && cat s.tolv >>expect.bin
cmp -s log.bin expect.bin || fail "-o /dev/stdout >> log.bin lost the log or the stream"
printf 'log line\n' >fd.bin
"$qzdump" s.tolv --head 0 --video-out /dev/fd/3 3>>fd.bin >/dev/null || fail "--video-out /dev/fd/3 failed"
printf 'log line\n' >expect.bin && cat ref.video >>expect.bin
cmp -s fd.bin expect.bin || fail "--video-out /dev/fd/3 3>> lost the log or the payloads"

# ---- the listing leaves standard output to a container, by any name ----
"$qzdump" s.tolv --remux /dev/stdout --remux-format mpegts 2>listing.txt | cat >remux.ts
[ "$(head -c 1 remux.ts | od -An -tx1 | tr -d ' ')" = 47 ] || fail "--remux /dev/stdout: the listing is in the container"
grep -q 'summary|format=tolv' listing.txt || fail "--remux /dev/stdout: no listing on standard error"
"$qzdump" s.tolv --video-out /dev/null >/dev/null 2>listing.txt
[ ! -s listing.txt ] || fail "--video-out /dev/null moved the listing: $(head -c 200 listing.txt)"

# ---- outputs that would destroy an input ----
cp s.tolv same.tolv && ln -s same.tolv same-link.tolv && cp "$video" same.h264
said="is the input"
expect 2 "qzpack -o its input" "$qzpack" --format tolv --video same.h264 -o same.h264
expect 2 "qzpack -o its input through a link" "$qzpack" --format tolv -i "$w/same-link.tolv" -o same.tolv
cmp -s same.h264 "$video" || fail "qzpack -o its input: the input changed"
for out in "--video-out same.tolv" "--audio-out same-link.tolv" "--remux same-link.tolv --remux-format matroska"; do
    # shellcheck disable=SC2086
    expect 2 "qzdump $out" "$qzdump" same.tolv $out
done
expect 2 "qzdump - with its standard input as output" "$qzdump" - --video-out same.tolv <same.tolv
said="same.tolv is the input file://$w/same.tolv"
expect 2 "qzdump file:// input, its file as output" \
    "$qzdump" "file://$w/same.tolv" --remux same.tolv --remux-format matroska -y
said="standard output is the input same.tolv"
expect 2 "qzdump's listing appended to its input" eval '"$qzdump" same.tolv >>same.tolv'
said="standard output is what standard input reads"
expect 2 "qzdump -'s listing appended to its input" eval '"$qzdump" - <same.tolv >>same.tolv'
cmp -s same.tolv s.tolv || fail "qzdump with the input as output: the input changed"
# The refusal names the input that is the output, also after a URL.
said="same.h264 is the input same.h264:"
expect 2 "qzpack -o its input, after a URL input" \
    "$qzpack" --format tolv --video udp://127.0.0.1:9 --audio same.h264 -o same.h264
said=
said="are the same file"
expect 2 "two outputs, one file" "$qzdump" s.tolv --video-out x.bin --audio-out x.bin
expect 2 "two outputs, one file through a link" "$qzdump" s.tolv --video-out y.mkv --remux ./y.mkv
[ ! -e x.bin ] && [ ! -e y.mkv ] || fail "a refused run left an output"
said=
expect 0 "two outputs to /dev/null" "$qzdump" s.tolv --video-out /dev/null --audio-out /dev/null

# ---- an existing output: -y replaces, -n and no answer keep it ----
for tool in pack dump; do
    echo "old" >existing.bin
    case $tool in
        pack) cmd=("${pack[@]}" -o existing.bin) ;;
        dump) cmd=("$qzdump" s.tolv --head 0 --video-out existing.bin) ;;
    esac
    expect 2 "$tool: an existing output without -y" "${cmd[@]}" </dev/null
    expect 2 "$tool: an existing output with -n" "${cmd[@]}" -n
    echo "old" | cmp -s - existing.bin || fail "$tool: an existing output was replaced without -y"
    expect 0 "$tool: an existing output with -y" "${cmd[@]}" -y
    ! echo "old" | cmp -s - existing.bin || fail "$tool: -y did not replace the output"
done

# ---- every failed write is reported: a full disk, a closed pipe ----
said="No space left on device"
expect 1 "listing to /dev/full" eval '"$qzdump" s.tolv >/dev/full'
expect 1 "--head 0 --json to /dev/full" eval '"$qzdump" s.tolv --head 0 --json >/dev/full'
expect 1 "qzpack --help to /dev/full" eval '"$qzpack" --help >/dev/full'
said="/dev/full: No space left on device"
expect 1 "--remux /dev/full" "$qzdump" s.tolv --head 0 --remux /dev/full --remux-format matroska
expect 1 "--video-out /dev/full" "$qzdump" s.tolv --head 0 --video-out /dev/full
expect 1 "qzpack -o /dev/full" "${pack[@]}" -o /dev/full
said=
for i in 1 2 3 4 5 6 7 8; do cat s.tolv; done >long.tolv
"$qzdump" long.tolv 2>pipe.err | head -c 1 >/dev/null
rc=${PIPESTATUS[0]}
[ "$rc" = 141 ] && [ ! -s pipe.err ] || fail "a closed pipe: exit $rc, said: $(cat pipe.err)"
(trap '' PIPE && "$qzdump" long.tolv 2>pipe.err | head -c 1 >/dev/null; exit "${PIPESTATUS[0]}")
rc=$?
[ "$rc" = 1 ] && grep -q "standard output: Broken pipe" pipe.err ||
    fail "a closed pipe with SIGPIPE ignored: exit $rc, said: $(cat pipe.err)"

# ---- a file-size limit (ulimit -f): a failed write, named, and no file ----
said="File too large"
for tool in pack video remux; do
    rm -f big.*
    case $tool in
        pack) cmd=("${pack[@]}" -o big.tolv) ;;
        video) cmd=("$qzdump" s.tolv --head 0 --video-out big.h264) ;;
        remux) cmd=("$qzdump" s.tolv --head 0 --remux big.mkv) ;;
    esac
    # 8 KiB: each output is several times that.
    expect 1 "ulimit -f ($tool)" eval '(ulimit -f 8 && exec "${cmd[@]}")'
    ! compgen -G "big.*" >/dev/null || fail "ulimit -f ($tool) left $(echo big.*)"
done

# ---- a closed standard output: a failed write, not bytes sent elsewhere ----
# (With a network input, its socket took descriptor 1: tools/live_input.cmake.)
said="standard output: Bad file descriptor"
expect 1 "qzpack -o - with standard output closed" eval '"${pack[@]}" -o - >&-'
expect 1 "qzdump's listing with standard output closed" eval '"$qzdump" s.tolv >&-'
expect 1 "qzdump --video-out - with standard output closed" eval '"$qzdump" s.tolv --video-out - >&-'
said=

# ---- signals mid-run: SIGINT, SIGTERM and SIGHUP keep what was read (a
# container that plays); a repeat right after the first is the same request
# (timeout(1) signals the child, then its process group); SIGQUIT, SIGUSR1,
# SIGUSR2 and SIGALRM end the run leaving no file at all ----
rm -f in.fifo && mkfifo in.fifo
# run_fed OUT INPUT COMMAND...: runs the command in the background on in.fifo
# (pid in $pid), feeds it INPUT and keeps the pipe open, and returns once
# bytes reach OUT's temporary (the run is then in its reading loop).
run_fed() {
    local out=$1 input=$2
    shift 2
    # A background job would start with SIGQUIT ignored.
    env --default-signal=QUIT "$@" <in.fifo >/dev/null 2>run.err &
    pid=$!
    exec 3>in.fifo
    cat "$input" >&3
    for _ in $(seq 600); do
        for partial in "$out".*.partial; do
            [ -s "$partial" ] && return 0
        done
        sleep 0.05
    done
}
# end_run: waits for the run (30 s at most), its exit status in $rc.
end_run() {
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid"
    rc=$?
    exec 3>&-
}
head -c 40000 s.tolv >part.tolv
# qzpack starts writing once probing its input is done: 8 copies are enough.
for i in 1 2 3 4 5 6 7 8; do cat "$video"; done >long.h264
for signals in INT "INT INT" "TERM TERM" HUP; do
    rm -f live.*
    run_fed live.h264 part.tolv "$qzdump" - --head 0 --remux live.mkv --video-out live.h264
    for signal in $signals; do kill -"$signal" "$pid"; done
    end_run
    what="SIG${signals// /, SIG} mid-remux"
    [ "$rc" = 1 ] && grep -q "stopped by a signal" run.err || fail "$what: exit $rc: $(cat run.err)"
    [ -s live.h264 ] || fail "$what: no video extract"
    if command -v ffmpeg >/dev/null; then
        ffmpeg -v error -i live.mkv -f null - 2>decode.err && [ ! -s decode.err ] ||
            fail "$what: the container does not play: $(head -c 300 decode.err)"
    fi
done
for signal in QUIT USR1 USR2 ALRM; do
    for tool in dump pack; do
        rm -f live.*
        if [ $tool = dump ]; then
            run_fed live.h264 part.tolv "$qzdump" - --head 0 --remux live.mkv --video-out live.h264
        else
            run_fed live.tolv long.h264 "$qzpack" --format tolv --video - -o live.tolv
        fi
        kill -"$signal" "$pid"
        end_run
        want=$((128 + $(kill -l "$signal")))
        [ "$rc" = "$want" ] || fail "SIG$signal to qz$tool: exit $rc, expected $want: $(cat run.err)"
        ! compgen -G "live.*" >/dev/null || fail "SIG$signal to qz$tool left $(echo live.*)"
    done
done

finish "outputs: links, modes, names, descriptors, inputs, existing files, failures, signals as expected"
