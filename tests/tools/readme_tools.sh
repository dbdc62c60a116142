#!/usr/bin/env bash
# The README's host-tools examples, run as written (but for building, PATH
# and the live TCP feed): they must succeed and write only into their scratch
# folder, leaving the repository as it was.
# Run as: readme_tools.sh SOURCE_DIR TOOLS_DIR WORK_DIR
set -u
root=$1 tools=$2 w=$3
. "$(dirname "$0")/expect.sh"
# Every ```sh block of the host-tools section, in order.
awk '/^## /{ tools = ($0 ~ /^## Host tools/) } tools && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { inside = 0; next } inside' "$root/README.md" |
    grep -v -e 'cmake --workflow' -e 'export PATH' -e 'tcp://' >examples.sh
[ -s examples.sh ] || fail "no host-tools examples found in the README"
before=$(ls -A "$root")
(cd "$root" && PATH="$tools:$PATH" TMPDIR="$w" bash -e "$w/examples.sh") >run.log 2>&1 ||
    fail "the examples failed: $(tail -c 600 run.log)"
[ "$(ls -A "$root")" = "$before" ] || fail "the examples wrote into the repository: $(ls -A "$root")"
ls "$w"/tmp.*/out.mkv >/dev/null 2>&1 || fail "the examples' outputs are not in their scratch folder"
finish "README host-tools examples: run in a scratch folder"
