#!/usr/bin/env bash
# The documentation's host-tools examples, run as written (but for building,
# PATH and the live TCP feed): they must succeed and write only into their
# scratch folders, leaving the repository as it was.
# Run as: readme_tools.sh SOURCE_DIR TOOLS_DIR WORK_DIR
#
# The rule: every ```sh block of a section whose heading starts with "Host
# tools" or "Your own file" (any level, with its subsections) in README.md or
# docs/*.md is run. The blocks of one file are one bash script, run from the
# source tree (README.md first, then docs/*.md by name), so a later block may
# use what an earlier one of the same file set; lines that build
# (`cmake --workflow`), set PATH or use tcp:// are left out.
set -u
root=$1 tools=$2 w=$3
. "$(dirname "$0")/expect.sh"
docs=("$root/README.md")
for f in "$root"/docs/*.md; do [ -f "$f" ] && docs+=("$f"); done
rm -rf "$w/blocks"
mkdir -p "$w/blocks"
LC_ALL=C awk -v dir="$w/blocks" -v lang=sh -v ext=sh -v section='Host tools|Your own file' \
    -v root="$root" -f "$(dirname "$0")/../doc_blocks.awk" "${docs[@]}" ||
    fail "the documentation's code blocks cannot be read"
[ -s "$w/blocks/index" ] || fail "no host-tools examples found in the documentation"
before=$(ls -A "$root")
blocks=0 lines=0
for doc in $(cut -d' ' -f2 "$w/blocks/index" | uniq); do
    script=$w/examples-$(echo "$doc" | tr '/.' '--').sh
    : >"$script"
    while read -r id file _; do
        [ "$file" = "$doc" ] || continue
        grep -v -e 'cmake --workflow' -e 'export PATH' -e 'tcp://' "$w/blocks/$id.sh" >>"$script"
        blocks=$((blocks + 1))
    done <"$w/blocks/index"
    lines=$((lines + $(wc -l <"$script")))
    (cd "$root" && PATH="$tools:$PATH" TMPDIR="$w" bash -e "$script") >"$script.log" 2>&1 ||
        fail "the examples of $doc failed: $(tail -c 600 "$script.log")"
done
[ "$(ls -A "$root")" = "$before" ] || fail "the examples wrote into the repository: $(ls -A "$root")"
ls "$w"/tmp.*/out.mkv >/dev/null 2>&1 || fail "the tools manual's outputs are not in their scratch folder"
ls "$w"/tmp.*/my.mkv >/dev/null 2>&1 || fail "the README's four commands left no my.mkv in their scratch folder"
finish "documentation host-tools examples: $blocks block(s), $lines line(s) run in scratch folders"
