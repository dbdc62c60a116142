#!/usr/bin/env bash
# Runs every test program of a built test preset (the packing library's and
# qzread's), and the example host, under
# valgrind memcheck: any memory error or leak fails the run.
#   scripts/valgrind-tests.sh [BUILD_DIR]   (default build/test)
set -euo pipefail
build=${1:-build/test}
[ -d "$build/tests" ] || { echo "no test build in $build: run cmake --workflow --preset test" >&2; exit 2; }

# The allocation tests replace operator new in their own program:
# nouserintercepts leaves that replacement to them.
vg=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect
    --soname-synonyms=somalloc=nouserintercepts)

status=0
for exe in "$build"/tests/qzstream_*tests "$build"/tests/qzstream_dynamic_load_test \
           "$build"/tests/qzstream_c_host "$build"/examples/qzstream_demo \
           "$build"/tests/qzread_*tests "$build"/tests/qzread_dynamic_load_test \
           "$build"/tests/qzread_c_host; do
    [ -x "$exe" ] || continue
    echo "== valgrind $(basename "$exe")"
    if ! "${vg[@]}" "$exe" >"$exe.valgrind.log" 2>&1; then
        tail -n 60 "$exe.valgrind.log"
        status=1
    else
        tail -n 1 "$exe.valgrind.log"
    fi
done
exit $status
