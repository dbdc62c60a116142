#!/usr/bin/env bash
# docs/layout.md against the tree, so the layout table cannot drift:
#
#   layout.sh SOURCE_DIR
#
# - Every folder that holds a source tracked by git (a .c, .cpp, .h, .cmake
#   or .sh file, or a CMakeLists.txt; the top folder, build/ and fuzz/corpus/
#   aside) must have a row of its own in a table of docs/layout.md: a row that
#   starts with | `FOLDER/` |, in backticks with a trailing slash.
# - Every folder such a row names must hold files tracked by git.
# Outside a git checkout there is nothing to compare with: exit 77, which
# tests/CMakeLists.txt counts as skipped.
set -uo pipefail
[ $# = 1 ] || { sed -n '3p' "$0" >&2; exit 2; }
src=$1
layout=$src/docs/layout.md
[ -f "$layout" ] || { echo "layout: no $layout" >&2; exit 1; }
tracked=$(git -C "$src" ls-files 2>/dev/null) && [ -n "$tracked" ] ||
    { echo "layout: $src is not a git checkout: nothing to compare with"; exit 77; }
folders=$(grep -E '(\.(c|cpp|h|cmake|sh)|(^|/)CMakeLists\.txt)$' <<<"$tracked" |
    grep -vE '^(build|fuzz/corpus)/' | sed -n 's|/[^/]*$||p' | sort -u)
rows=$(grep -oE '^\| `[^` ]+/` \|' "$layout" | grep -oE '`[^`]+`' | tr -d '`' | sed 's|/$||' | sort -u)
failures=0
for f in $(comm -23 <(echo "$folders") <(echo "$rows")); do
    echo "layout: the source folder $f/ has no row in docs/layout.md: add one" >&2
    failures=$((failures + 1))
done
for f in $rows; do
    awk -v f="$f/" 'index($0, f) == 1 { found = 1; exit } END { exit !found }' <<<"$tracked" || {
        echo "layout: docs/layout.md has a row for $f/, which holds no tracked file" >&2
        failures=$((failures + 1))
    }
done
[ "$failures" = 0 ] || exit 1
echo "layout: $(wc -l <<<"$folders") source folders, each with its row in docs/layout.md; $(wc -w <<<"$rows") rows, all in the tree"
