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

# The longest-running seeker cases (a long recording, the joined Sh tables)
# add minutes under valgrind and nothing a shorter case does not reach; the
# sanitize preset runs them with the rest.
filter_of() {
    case $(basename "$1") in
        qzread_tests) echo "--gtest_filter=-SeekerReads.*:Seeker/SeekerTable.*/sh_joined*:Seeker/SeekerTable.*/sh_codecs_joined*" ;;
    esac
}

# The programs run side by side (memcheck is single-threaded); each one's
# verdict is printed in order afterwards.
exes=()
for exe in "$build"/tests/qzstream_*tests "$build"/tests/qzstream_dynamic_load_test \
           "$build"/tests/qzstream_c_host "$build"/examples/qzstream_demo \
           "$build"/tests/qzread_*tests "$build"/tests/qzread_dynamic_load_test \
           "$build"/tests/qzread_c_host; do
    [ -x "$exe" ] && exes+=("$exe")
done
jobs=$(nproc 2>/dev/null || echo 2)
pids=()
for exe in "${exes[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    # shellcheck disable=SC2046
    # (set -e would end the subshell before it wrote a failure's status.)
    ( st=0; "${vg[@]}" "$exe" $(filter_of "$exe") >"$exe.valgrind.log" 2>&1 || st=$?
      echo "$st" >"$exe.valgrind.status" ) &
    pids+=($!)
done
wait "${pids[@]}" 2>/dev/null || true

status=0
for exe in "${exes[@]}"; do
    echo "== valgrind $(basename "$exe")"
    if [ "$(cat "$exe.valgrind.status" 2>/dev/null)" != 0 ]; then
        # memcheck's reports (they come where they happen, not at the end),
        # then how the program ended.
        grep -m 120 '^==[0-9]*==' "$exe.valgrind.log" || true
        tail -n 30 "$exe.valgrind.log"
        echo "valgrind: $(basename "$exe") failed (exit $(cat "$exe.valgrind.status" 2>/dev/null || echo '?'))"
        status=1
    else
        tail -n 1 "$exe.valgrind.log"
    fi
done
exit $status
