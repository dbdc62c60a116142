#!/usr/bin/env bash
# The layering of the tree, checked from the sources' own includes:
# - the GStreamer plugin (gst/) includes nothing of the tools (tools/): what
#   it shares with them is in media/;
# - media/ includes neither FFmpeg nor GStreamer (nor GLib), nor the tools'
#   or the plugin's code.
#
#   layering.sh SOURCE_DIR
set -euo pipefail
root=$1
status=0

# The target a quoted include names, looked up where the build finds it.
resolves_under() {  # FILE INCLUDE DIR...
    local file=$1 inc=$2
    shift 2
    case $inc in tools/*) return 0 ;; esac
    for dir in "$@"; do
        [ -e "$root/$dir/$inc" ] && return 0
    done
    return 1
}

check() {  # FOLDER WHAT-IT-MAY-NOT-REACH SYSTEM-PATTERN DIR...
    local folder=$1 what=$2 system=$3
    shift 3
    local file line inc
    while IFS= read -r file; do
        while IFS= read -r line; do
            inc=${line#*\"}
            inc=${inc%%\"*}
            if [ "$inc" != "$line" ] && resolves_under "$file" "$inc" "$@"; then
                echo "layering: $file includes \"$inc\", which is $what" >&2
                status=1
            fi
            if [ -n "$system" ] && [[ $line =~ \<($system) ]]; then
                echo "layering: $file includes ${line#*#include }, which is $what" >&2
                status=1
            fi
        done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$root/$file" || true)
    done < <(cd "$root" && find "$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
}

check gst "the tools' code (tools/)" "" tools
check media "outside the stream knowledge (FFmpeg, GStreamer, the tools, the plugin)" \
    "libav|libsw|gst/|glib|gio/" tools gst

[ $status -eq 0 ] && echo "layering: gst/ and media/ include only what they may"
exit $status
