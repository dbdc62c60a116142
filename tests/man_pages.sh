#!/usr/bin/env bash
# The manual pages render with man, are installed, and name every option the
# tool's --help names, so neither can drift from the other.
#
#   man_pages.sh VERSION CMAKE BUILD_DIR MANDIR WORK_DIR PAGE TOOL [PAGE TOOL]...
#
# BUILD_DIR is installed into WORK_DIR/prefix; then for each PAGE (a man/*.1
# file) and TOOL (the built program): the page is installed, unchanged, as
# MANDIR/man1/PAGE under the prefix (MANDIR as CMAKE_INSTALL_MANDIR says);
# `man -l PAGE` renders with no warning from groff (-ww); the page's .TH line
# names "qzstream VERSION"; and every option in `TOOL --help` (a word that
# starts with - or -- and a letter, after a space, a parenthesis, a bracket,
# a comma, a bar or a slash) appears in the rendered page as such a word.
# tests/CMakeLists.txt runs it as the man_pages test.
set -uo pipefail
[ $# -ge 7 ] && [ $(($# % 2)) = 1 ] || { sed -n '5p' "$0" >&2; exit 2; }
version=$1 cmake=$2 build_dir=$3 mandir=$4 work=$5
shift 5
export LC_ALL=C MANPAGER=cat PAGER=cat MANWIDTH=200 MANROFFOPT=-ww
command -v man >/dev/null || { echo "man_pages: no man command (scripts/install-deps.sh tools)" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work" || exit 1
warnings=$work/warnings.log
failures=0
fail() { echo "man_pages: $*" >&2; failures=$((failures + 1)); }
# The options a text names, one a line, sorted and unique.
options() {
    grep -oE '(^|[][[:space:](),|/])--?[[:alpha:]][[:alnum:]-]*' | sed -E 's/^[^-]+//' | sort -u
}
prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -c 400 "$work/install.log")"
while [ $# -ge 2 ]; do
    page=$1 tool=$2
    shift 2
    name=$(basename "$page")
    cmp -s "$page" "$prefix/$mandir/man1/$name" || fail "$name: not installed as $mandir/man1/$name"
    help=$("$tool" --help) || { fail "$tool --help failed"; continue; }
    text=$(man -l "$page" 2>"$warnings" | col -b)
    [ ! -s "$warnings" ] || fail "$name: man -l warns: $(head -c 400 "$warnings")"
    grep -q '^NAME' <<<"$text" || fail "$name: man -l renders no NAME section"
    grep -Eq "^\.TH .*\"qzstream $version\"" "$page" || fail "$name: its .TH line does not name qzstream $version"
    missing=$(comm -23 <(options <<<"$help") <(options <<<"$text") | paste -sd' ')
    if [ -n "$missing" ]; then
        fail "$name: options of $(basename "$tool") --help missing from the page: $missing"
    else
        echo "$name: all $(options <<<"$help" | wc -l) options of $(basename "$tool") --help are in the page"
    fi
done
[ "$failures" = 0 ]
