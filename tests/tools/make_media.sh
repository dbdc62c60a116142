#!/usr/bin/env bash
# Makes the tools' test media with Debian's ffmpeg command, into the folder
# given as the first argument. Everything is small (about a second each) and
# made anew only when missing, so a rebuilt test tree reuses it.
#
#   tests/tools/make_media.sh OUT_DIR
#
# Each line of the table below is one file: its name, then the ffmpeg
# arguments that make it from the synthetic sources.
set -euo pipefail
out=${1:?usage: make_media.sh OUT_DIR}
mkdir -p "$out"
command -v ffmpeg >/dev/null || { echo "make_media.sh: ffmpeg not found (scripts/install-deps.sh tools)" >&2; exit 1; }

video() { # SIZE RATE SECONDS
    echo "-f lavfi -i testsrc2=size=$1:rate=$2:duration=$3"
}
audio() { # RATE SECONDS
    echo "-f lavfi -i sine=frequency=440:sample_rate=$1:duration=$2"
}
x264="-c:v libx264 -preset ultrafast -pix_fmt yuv420p"
x265="-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=error"

# Each file is made in the background; the script waits for all at the end.
pids=()
media() { # NAME ARGS...
    local name=$1
    shift
    [ -s "$out/$name" ] && return 0
    # shellcheck disable=SC2068
    { ffmpeg -hide_banner -loglevel error -nostdin -y $@ "$out/$name.tmp.${name##*.}" &&
        mv "$out/$name.tmp.${name##*.}" "$out/$name"; } &
    pids+=($!)
}

# H.264, raw Annex B: B-frames; open GOP; several slices per picture;
# periodic intra refresh; full HD; an odd size.
media h264-bframes.h264 $(video 352x288 25 2) $x264 -bf 3 -g 25 -f h264
media h264-opengop.h264 $(video 352x288 25 2) -c:v libx264 -preset fast -pix_fmt yuv420p -bf 2 -g 20 -x264-params open-gop=1:keyint=20:min-keyint=20:scenecut=0 -f h264
media h264-slices.h264 $(video 352x288 25 1) $x264 -slices 4 -g 10 -f h264
media h264-intra-refresh.h264 $(video 352x288 25 2) $x264 -x264-params intra-refresh=1:keyint=25 -f h264
media h264-1080p30.h264 $(video 1920x1080 30 1) $x264 -g 15 -f h264
media h264-odd-330x186.h264 $(video 330x186 25 1) $x264 -g 10 -f h264
media h264-29.97fps.mp4 $(video 160x120 30000/1001 1) $x264 -g 15
# H.265, raw Annex B with B-frames; the same under a camera's ".265" name.
media h265-bframes.h265 $(video 352x288 25 2) $x265 -bf 3 -g 25 -f hevc
media h265-camera.265 $(video 352x288 25 1) $x265 -g 10 -f hevc
# Containers holding H.264 and AAC; H.265 and AAC in Matroska.
for ext in mp4 mkv ts flv; do
    media "h264-aac.$ext" $(video 352x288 25 2) $(audio 16000 2) $x264 -bf 2 -g 25 -c:a aac -b:a 32k
done
media h264-two-aac.mkv $(video 160x120 25 1) $(audio 16000 1) -f lavfi -i sine=frequency=880:sample_rate=8000:duration=1 \
    -map 0:v -map 1:a -map 2:a $x264 -c:a aac -b:a 32k
media h265-aac.mkv $(video 352x288 25 2) $(audio 16000 2) $x265 -bf 3 -g 25 -c:a aac -b:a 32k
# Audio that starts 25 s into the video: hundreds of video frames come first.
media h264-late-aac.mkv $(video 32x32 25 30) -itsoffset 25 $(audio 16000 2) -map 0:v -map 1:a \
    $x264 -crf 45 -g 25 -c:a aac -b:a 32k
# Ten minutes at 1 frame per second: frame times must advance by ten minutes.
media h264-10min.mp4 $(video 64x64 1 600) $x264 -crf 45 -g 60
# Ten minutes at 29.97 fps with A-law audio (no encoder delay to blur the
# sync): the remux must stay within a frame of the audio to the end.
media h264-alaw-29.97fps-10min.mkv $(video 32x32 30000/1001 600) $(audio 8000 600) $x264 -crf 45 \
    -g 300 -c:a pcm_alaw
# Audio alone: raw G.711 at 8000 Hz and ADTS AAC at 16000 Hz.
media tone-8k.alaw $(audio 8000 2) -c:a pcm_alaw -f alaw
media tone-8k.ulaw $(audio 8000 2) -c:a pcm_mulaw -f mulaw
media tone-16k.aac $(audio 16000 2) -c:a aac -b:a 32k -f adts
# The same in containers: G.711 in WAV, AAC in M4A.
media tone-8k-alaw.wav $(audio 8000 2) -c:a pcm_alaw
media tone-16k.m4a $(audio 16000 2) -c:a aac -b:a 32k
# What qzpack refuses: MPEG-4 part 2 video, 16-bit PCM audio.
media mpeg4.mkv $(video 352x288 25 1) -c:v mpeg4
media tone-s16.wav $(audio 8000 1) -c:a pcm_s16le
# A frame larger than the library takes (921599 bytes): lossless noise.
media h264-huge-frame.h264 -f lavfi -i "nullsrc=s=1280x720:d=0.04,geq=lum=random(1)*255:cb=128:cr=128" \
    -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -f h264

status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
[ $status -eq 0 ] || { echo "make_media.sh: ffmpeg failed" >&2; exit 1; }

# An encrypted MP4 (common encryption), made from the plain one.
if [ ! -s "$out/h264-aac-encrypted.mp4" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$out/h264-aac.mp4" -c copy \
        -encryption_scheme cenc-aes-ctr -encryption_key 76a6c65c5ea762046bd749a2e632ccbb \
        -encryption_kid a7e61c373e219033c21091fa607bf3b8 "$out/h264-aac-encrypted.tmp.mp4" &&
        mv "$out/h264-aac-encrypted.tmp.mp4" "$out/h264-aac-encrypted.mp4"
fi

# Annex B allows zero bytes before the first start code.
if [ ! -s "$out/h264-leading-zero.h264" ]; then
    { printf '\0'; cat "$out/h264-slices.h264"; } >"$out/h264-leading-zero.h264.tmp" &&
        mv "$out/h264-leading-zero.h264.tmp" "$out/h264-leading-zero.h264"
fi
