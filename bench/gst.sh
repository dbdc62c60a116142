#!/usr/bin/env bash
# The GStreamer plugin's speed against the stock elements on the same
# content, as ratios measured in one run on one machine (below 1: the
# plugin is faster): qzdemux against matroskademux (`filesrc ! X ! queue !
# fakesink`, filesrc's default block size) for each format, and qzmux
# against matroskamux (`filesrc ! matroskademux ! h264parse ! X ! fakesink`
# on the HD stream and on SD at 60 fps, whose many small frames show the
# cost of each buffer; then with the audio too, each stream through a queue;
# Sh as it goes to udpsink by default and as a file takes it). Each pair runs in
# turns, REPEAT times each (at least 3), and the ratio is of the median
# times (bench/timing.sh). No figure is judged here.
# Usage: bench/gst.sh [SECONDS [REPEAT]]   (defaults 60 and 5)
# TOOLS_DIR holds qzpack and qzdump (default build/demo/tools), GST_DIR the
# plugin (default build/demo/gst); both are built with the demo preset when
# missing. WORK_DIR the media (default a new temporary folder, removed).
set -eu
seconds=${1:-60} repeat=${2:-5}
if [ "$repeat" -lt 3 ]; then
    repeat=3
fi
root=$(cd "$(dirname "$0")/.." && pwd)
plugin=${GST_DIR:-$root/build/demo/gst}
if [ ! -f "$plugin/libgstqzstream.so" ]; then
    (cd "$root" && cmake --preset demo >/dev/null && cmake --build build/demo --target gstqzstream >/dev/null)
fi
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
export GST_PLUGIN_PATH=$plugin

# As bench/tools.sh: 1080p at 30 fps with B-frames, AAC audio.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
    -c:v libx264 -preset ultrafast -b:v 28M -g 60 -bf 2 -c:a aac -b:a 128k -shortest src.mp4
ffmpeg -v error -y -i src.mp4 -c copy src.mkv
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=60" -t "$seconds" \
    -c:v libx264 -preset ultrafast -b:v 2M -g 120 -bf 2 sd.mkv
for f in tolv new sh; do
    "$tools/qzpack" --format "$f" -i src.mp4 -o "s.$f" -y --allow-truncated-fields 2>/dev/null
done
echo "input: $seconds s, $(du -k src.mkv | cut -f1) KiB as Matroska; medians of $repeat alternating runs"
printf '%-60s %6s\n' "measure" "ratio"

launch="gst-launch-1.0 -q"
for f in tolv new sh; do
    pair "qzdemux $f / matroskademux" \
        "$launch filesrc location=s.$f ! qzdemux ! queue ! fakesink" \
        "$launch filesrc location=src.mkv ! matroskademux ! queue ! fakesink"
done
# Sh twice: as it goes by default, a buffer a packet for udpsink, and with
# sh-datagrams=false, a buffer a frame, as a file takes it.
muxes=("format=tolv" "format=new" "format=sh" "format=sh sh-datagrams=false")
for m in "${muxes[@]}"; do
    pair "qzmux ${m#format=} / matroskamux, video" \
        "$launch filesrc location=src.mkv ! matroskademux ! h264parse ! qzmux $m allow-truncated-fields=true ! fakesink" \
        "$launch filesrc location=src.mkv ! matroskademux ! h264parse ! matroskamux ! fakesink"
done
for m in "${muxes[@]}"; do
    pair "qzmux ${m#format=} / matroskamux, SD video at 60 fps" \
        "$launch filesrc location=sd.mkv ! matroskademux ! h264parse ! qzmux $m allow-truncated-fields=true ! fakesink" \
        "$launch filesrc location=sd.mkv ! matroskademux ! h264parse ! matroskamux ! fakesink"
done
for m in "${muxes[@]}"; do
    pair "qzmux ${m#format=} / matroskamux, video and audio" \
        "$launch filesrc location=src.mkv ! matroskademux name=d d.video_0 ! queue ! h264parse ! m.video d.audio_0 ! queue ! aacparse ! m.audio qzmux name=m $m allow-truncated-fields=true ! fakesink" \
        "$launch filesrc location=src.mkv ! matroskademux name=d d.video_0 ! queue ! h264parse ! m.video_0 d.audio_0 ! queue ! aacparse ! m.audio_0 matroskamux name=m ! fakesink"
done
