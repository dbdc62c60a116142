#!/usr/bin/env bash
# Every C example of the documentation (README.md and docs/*.md) compiles and
# runs against an installed package, and its pipelines run against the
# installed plugin, so the documentation cannot drift from the code.
#
#   readme_examples.sh SOURCE_DIR BUILD_DIR WORK_DIR C_COMPILER CMAKE GENERATOR [CONFIG]
#
# The rule for README.md and every docs/*.md (follow it when you add an
# example); the files are read README.md first, then docs/*.md by name:
# - Only fenced blocks opened by a line ```c (nothing else on it but spaces)
#   are looked at; every other fence is skipped with its block.
# - A block with a line starting `int main(` is a complete program. It is
#   compiled as C99 with -Wall -Wextra -Wpedantic -Wconversion -Werror and run
#   with no arguments and empty standard input; exit status 0 is a pass. The
#   programs run in the order above in one directory, so a later example may
#   read a file an earlier one wrote (docs/qzread.md's reads the README's
#   frame.tolv).
# - Any other C block is a fragment and must begin with the line
#     /* fragment: PATH */
#   naming, relative to the source tree, the file that holds it complete.
#   Every other non-blank line of the fragment must be a line of PATH
#   (leading and trailing spaces aside). An unmarked block fails the test.
# - A program links each of the project's libraries whose header it includes
#   with #include "NAME.h"; the table below says how each is found. A new
#   library adds a line to it.
#
# The usage sketch of a public header (the `sketches` list below) is compiled
# and run the same way, so it cannot rot either: the header's comment line
# that starts " * Usage" and names this script is followed by the sketch, its
# lines indented by four spaces after the " * ", which become the body of
# `int main(void)` in a program that includes <stdio.h> and the header.
#
# The ```sh blocks of every section whose heading starts with "Pipelines"
# (any level, with its subsections) run too, each as one bash script, in the
# order above in one directory, against the plugin of the same install (when
# it was built): with fakesink for autovideosink and autoaudiosink and for
# playbin's sinks, each command line bounded by num-buffers. A block whose
# first line starts "# needs a camera" runs with its rtsp:// address pointed
# at a closed local port, and passes when the only error is the connection's.
#
# Each program is built twice against a fresh install of BUILD_DIR: with
# pkg-config, as the documentation shows (`cc host.c $(pkg-config --cflags
# --libs qzstream)` and an rpath to the package's libdir), and with CMake's
# find_package. Neither may find the library anywhere but in that install.
# The blocks are found by doc_blocks.awk beside this script.
# tests/CMakeLists.txt runs it as the readme_examples test.
set -euo pipefail

# header | pkg-config module | find_package arguments | CMake target
libraries=(
    "qzstream.h|qzstream|qzstream 1.0 REQUIRED CONFIG|qzstream::qzstream"
    "qzread.h|qzread|qzread 1.2 REQUIRED CONFIG|qzread::qzread"
)

# Headers with a usage sketch, relative to the source tree.
sketches=(qzread/include/qzread.h)

[ $# -ge 6 ] || { sed -n '6p' "$0" >&2; exit 2; }
source_dir=$1 build_dir=$2 work=$3 cc=$4 cmake=$5 generator=$6 config=${7:-}
docs=("$source_dir/README.md")
for f in "$source_dir"/docs/*.md; do [ -f "$f" ] && docs+=("$f"); done
warnings=(-Wall -Wextra -Wpedantic -Wconversion -Werror)
fail() { echo "readme_examples: $*" >&2; exit 1; }
trim() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//'; }

rm -rf "$work"
mkdir -p "$work/blocks" "$work/run-pkgconfig" "$work/run-cmake" "$work/cmake"

# The ```LANG blocks of the documentation (of its SECTION... sections only,
# when one is named) into DIR/NN.EXT, and "NN FILE LINE" for each into DIR/index.
extract_blocks() {
    local lang=$1 ext=$2 dir=$3 section=${4:-}
    LC_ALL=C awk -v dir="$dir" -v lang="$lang" -v ext="$ext" -v section="$section" \
        -v root="$source_dir" -f "$(dirname "$0")/doc_blocks.awk" "${docs[@]}"
}

# ---- extract the C blocks: blocks/NN.c, and "NN LINE" in blocks/index ----
extract_blocks c c "$work/blocks"
[ -s "$work/blocks/index" ] || fail "no \`\`\`c block in ${docs[*]}"

programs=()
fragments=0
while read -r id doc line; do
    src=$work/blocks/$id.c
    where="$doc line $line"
    if grep -Eq '^[[:space:]]*int[[:space:]]+main[[:space:]]*\(' "$src"; then
        programs+=("$id")
        echo "$where: complete program"
        continue
    fi
    marker=$(head -n 1 "$src")
    [[ $marker =~ ^/\*\ fragment:\ (.+)\ \*/$ ]] ||
        fail "$where: a C block without int main must begin with /* fragment: PATH */"
    full=$source_dir/${BASH_REMATCH[1]}
    [ -f "$full" ] || fail "$where: the fragment names ${BASH_REMATCH[1]}, which does not exist"
    trim <"$full" >"$work/blocks/$id.whole"
    tail -n +2 "$src" | trim | while IFS= read -r text; do
        [ -z "$text" ] || grep -qxF -- "$text" "$work/blocks/$id.whole" ||
            fail "$where: fragment line not in ${BASH_REMATCH[1]}: $text"
    done
    echo "$where: fragment of ${BASH_REMATCH[1]}"
    fragments=$((fragments + 1))
done <"$work/blocks/index"
[ ${#programs[@]} -gt 0 ] || fail "no complete program in ${docs[*]}"

# ---- the headers' usage sketches: blocks/sNN.c, and "sNN PATH LINE" in blocks/sketch-index ----
n=0
for header in "${sketches[@]}"; do
    n=$((n + 1))
    id=s$(printf '%02d' $n)
    {
        echo "#include <stdio.h>"
        echo "#include \"$(basename "$header")\""
        echo "int main(void) {"
        awk '
            /^ \* Usage.*readme_examples\.sh/ { found = NR; next }
            found && !started && /^ \*     / { started = NR }
            started && /^ \*     / { sub(/^ \* /, ""); print; next }
            started && /^ \*$/ { print ""; next }
            started { exit }
            END { if (!started) exit 1 }
        ' "$source_dir/$header" || fail "$header: no usage sketch after a \" * Usage ... readme_examples.sh\" line"
        echo "    return 0;"
        echo "}"
    } >"$work/blocks/$id.c"
    line=$(grep -n '^ \* Usage.*readme_examples\.sh' "$source_dir/$header" | head -n 1 | cut -d: -f1)
    echo "$id $header $line" >>"$work/blocks/sketch-index"
    programs+=("$id")
    echo "$header line $line: usage sketch"
done

# Where a program comes from, for messages: "FILE line N" or "PATH line N".
readme_line() {
    awk -v id="$1" '$1 == id { print $2 " line " $3 }' "$work/blocks/index"
    [ ! -f "$work/blocks/sketch-index" ] ||
        awk -v id="$1" '$1 == id { print $2 " line " $3 }' "$work/blocks/sketch-index"
}

# The libraries program ID includes, as rows of the table.
uses() {
    local row header found=0
    for row in "${libraries[@]}"; do
        header=${row%%|*}
        if grep -Eq "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]$header[\">]" \
            "$work/blocks/$1.c"; then
            echo "$row"
            found=1
        fi
    done
    [ $found = 1 ] ||
        fail "$(readme_line "$1"): includes none of the project's headers (see the table in $0)"
}

run_all() {
    local dir=$1 exe id
    shift
    for id in "${programs[@]}"; do
        exe=$1/example_$id
        echo "== $exe"
        (cd "$dir" && env -u LD_LIBRARY_PATH timeout 60 "$exe" </dev/null) ||
            fail "$(readme_line "$id"): the program failed in $dir"
    done
}

# ---- a fresh install ----
prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" ${config:+--config "$config"} >/dev/null

# ---- pkg-config, with nothing but the install on its path ----
pcdirs=$(find "$prefix" -name '*.pc' -printf '%h\n' | sort -u | paste -sd:)
[ -n "$pcdirs" ] || fail "no .pc file in the install"
unset PKG_CONFIG_PATH
export PKG_CONFIG_LIBDIR=$pcdirs
mkdir -p "$work/pkgconfig"
for id in "${programs[@]}"; do
    rows=$(uses "$id")
    modules=() rpaths=()
    while IFS='|' read -r _ module _ _; do
        modules+=("$module")
        rpaths+=("-Wl,-rpath,$(pkg-config --variable=libdir "$module")")
    done <<<"$rows"
    # shellcheck disable=SC2046 # pkg-config's flags are split as the shell splits them
    "$cc" -std=c99 "${warnings[@]}" "$work/blocks/$id.c" -o "$work/pkgconfig/example_$id" \
        $(pkg-config --cflags --libs "${modules[@]}") "${rpaths[@]}" ||
        fail "$(readme_line "$id"): the program does not build with pkg-config"
done
run_all "$work/run-pkgconfig" "$work/pkgconfig"

# ---- CMake's find_package, with nothing but the install on its path ----
{
    echo "cmake_minimum_required(VERSION 3.25)"
    echo "project(readme_examples LANGUAGES C)"
    for row in "${libraries[@]}"; do
        IFS='|' read -r _ _ args _ <<<"$row"
        echo "find_package($args)"
    done
    for id in "${programs[@]}"; do
        targets=$(uses "$id" | cut -d'|' -f4 | paste -sd' ')
        echo "add_executable(example_$id \"$work/blocks/$id.c\")"
        echo "target_link_libraries(example_$id PRIVATE $targets)"
        echo "set_target_properties(example_$id PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)"
        echo "target_compile_options(example_$id PRIVATE ${warnings[*]})"
    done
} >"$work/cmake/CMakeLists.txt"
"$cmake" -S "$work/cmake" -B "$work/cmake/build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >/dev/null ||
    fail "the find_package project does not configure"
for row in "${libraries[@]}"; do
    IFS='|' read -r _ _ args _ <<<"$row"
    package=${args%% *}
    found=$(sed -n "s/^${package}_DIR:[A-Z]*=//p" "$work/cmake/build/CMakeCache.txt")
    [[ $found == "$prefix"/* ]] || fail "find_package($package) found $found, not the install"
done
"$cmake" --build "$work/cmake/build" || fail "the examples do not build with find_package"
run_all "$work/run-cmake" "$work/cmake/build"
echo "readme_examples: ${#programs[@]} program(s) (the documentation's and the headers' usage sketches) built and run both ways, $fragments fragment(s) checked"

# ---- the documentation's GStreamer pipelines, against the installed plugin ----
plugin_dir=$(find "$prefix" -name libgstqzstream.so -printf '%h\n' | head -n 1)
if [ -z "$plugin_dir" ] || ! command -v gst-launch-1.0 >/dev/null; then
    echo "readme_examples: no GStreamer plugin in the install: the pipelines are not run"
    exit 0
fi
mkdir -p "$work/pipelines" "$work/run-pipelines"
extract_blocks sh sh "$work/pipelines" Pipelines
[ -s "$work/pipelines/index" ] || fail "no \`\`\`sh block in a Pipelines section of ${docs[*]}"
export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY_1_0=$work/pipelines/registry.bin
pipelines=0
while read -r id doc line; do
    block=$work/pipelines/$id.sh
    sed -e 's/autovideosink/fakesink/g' -e 's/autoaudiosink/fakesink/g' \
        -e 's/playbin /playbin video-sink=fakesink audio-sink=fakesink /g' \
        -e 's|rtsp://[^ ]*|rtsp://127.0.0.1:9/stream1|g' "$block" >"$block.run"
    echo "== $doc line $line: pipelines"
    if head -n 1 "$block" | grep -q '^# needs a camera'; then
        out=$(cd "$work/run-pipelines" && env -u LD_LIBRARY_PATH timeout 60 bash -e "$block.run" 2>&1) &&
            fail "$doc line $line: the camera pipeline ran without a camera"
        grep -q 'Could not open resource for reading and writing' <<<"$out" &&
            ! grep -q 'erroneous pipeline' <<<"$out" ||
            fail "$doc line $line: the camera pipeline fails for another reason: $out"
    else
        (cd "$work/run-pipelines" && env -u LD_LIBRARY_PATH timeout 120 bash -e "$block.run") ||
            fail "$doc line $line: the pipelines failed"
    fi
    pipelines=$((pipelines + 1))
done <"$work/pipelines/index"
echo "readme_examples: $pipelines block(s) of pipelines ran"
