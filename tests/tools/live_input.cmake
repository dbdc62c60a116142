# qzpack on a live feed: it listens on a TCP port while a sender streams an
# MPEG-TS recording into it, both running at once. The packets must be those
# of packing the same recording from its file.
# Run as: cmake -DQZPACK= -DINPUT= -DWORK_DIR= -P live_input.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${QZPACK} --format tolv -i ${INPUT} -o ${WORK_DIR}/file.tolv
    COMMAND_ERROR_IS_FATAL ANY ERROR_QUIET)

# A port picked at random, so that runs side by side do not meet; the sender
# retries until qzpack listens.
string(RANDOM LENGTH 4 ALPHABET 0123456789 suffix)
math(EXPR port "20000 + ${suffix}")
set(url "tcp://127.0.0.1:${port}?listen=1&listen_timeout=20000")
execute_process(
    COMMAND ${QZPACK} --format tolv -i ${url} -o ${WORK_DIR}/live.tolv
    COMMAND bash -c "for i in $(seq 100); do cat \"$0\" >/dev/tcp/127.0.0.1/${port} && exit 0; \
sleep 0.1; done 2>/dev/null; exit 1" ${INPUT}
    RESULTS_VARIABLE rcs ERROR_VARIABLE err TIMEOUT 60)
if(NOT rcs STREQUAL "0;0")
    message(FATAL_ERROR "live input: statuses ${rcs} (qzpack; sender)\n${err}")
endif()
expect_same_file(${WORK_DIR}/file.tolv ${WORK_DIR}/live.tolv "packing ${url} against ${INPUT}")
message(STATUS "${err}")

# A sender that stalls: with --timeout 1 qzpack ends a second after the last
# bytes, keeps what arrived and exits 1 (it would wait for ever without).
math(EXPR port "${port} + 1")
set(url "tcp://127.0.0.1:${port}?listen=1&listen_timeout=20000")
execute_process(
    COMMAND ${QZPACK} --format tolv -i ${url} --timeout 1 -o ${WORK_DIR}/stalled.tolv
    COMMAND bash -c "for i in $(seq 100); do { head -c 150000 \"$0\"; sleep 4; } \
>/dev/tcp/127.0.0.1/${port} && exit 0; sleep 0.1; done 2>/dev/null; exit 1" ${INPUT}
    RESULTS_VARIABLE rcs ERROR_VARIABLE err TIMEOUT 60)
if(NOT rcs STREQUAL "1;0" OR NOT err MATCHES "nothing arrived for 1 s \\(--timeout\\)"
        OR NOT EXISTS ${WORK_DIR}/stalled.tolv)
    message(FATAL_ERROR "stalled live input: statuses ${rcs} (qzpack 1; sender 0)\n${err}")
endif()
message(STATUS "${err}")
