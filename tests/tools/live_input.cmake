# qzpack on a live feed: it listens on a TCP port while a sender streams an
# MPEG-TS recording into it, both running at once. The packets must be those
# of packing the same recording from its file. Then a Sh feed that stays open
# is ended by SIGINT, as Ctrl-C ends one, and by SIGTERM: the stream must
# still end in whole chunks and keep every frame qzpack packed, the last one
# included, and the run exits 1.
# Run as: cmake -DQZPACK= -DQZDUMP= -DFFMPEG= -DINPUT= -DWORK_DIR= -P live_input.cmake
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

# ffmpeg as the sender, remuxing the recording into MPEG-TS of its own: a
# feed that ends where it should is no damage (exit 0, no warning).
math(EXPR port "${port} + 1")
set(url "tcp://127.0.0.1:${port}?listen=1&listen_timeout=20000")
execute_process(
    COMMAND ${QZPACK} --format tolv -i ${url} -o ${WORK_DIR}/from-ffmpeg.tolv
    COMMAND bash -c "for i in $(seq 100); do \"$0\" -v quiet -i \"$1\" -c copy -f mpegts \
tcp://127.0.0.1:${port} && exit 0; sleep 0.1; done; exit 1" ${FFMPEG} ${INPUT}
    RESULTS_VARIABLE rcs ERROR_VARIABLE err TIMEOUT 60)
if(NOT rcs STREQUAL "0;0" OR NOT err MATCHES "^qzpack: [^\n]*from-ffmpeg.tolv: 50 video frames[^\n]*\n$")
    message(FATAL_ERROR "ffmpeg's MPEG-TS over TCP: statuses ${rcs} (0;0), or a warning\n${err}")
endif()
message(STATUS "${err}")

# A sender killed after half the recording and 77 bytes, inside a packet of a
# key frame: qzpack says where the feed ended, leaves that frame out, keeps
# the others and exits 1.
math(EXPR port "${port} + 1")
set(url "tcp://127.0.0.1:${port}?listen=1&listen_timeout=20000")
file(SIZE ${INPUT} size)
math(EXPR half "${size} / 2 + 77")
execute_process(
    COMMAND ${QZPACK} --format tolv -i ${url} -o ${WORK_DIR}/killed.tolv
    COMMAND bash -c "(for i in $(seq 100); do exec 3<>/dev/tcp/127.0.0.1/${port} && break; \
sleep 0.1; done 2>/dev/null; head -c ${half} \"$0\" >&3; kill -KILL $BASHPID); exit 0" ${INPUT}
    RESULTS_VARIABLE rcs ERROR_VARIABLE err TIMEOUT 60)
if(NOT rcs STREQUAL "1;0" OR NOT err MATCHES "listen_timeout=20000: video \\(stream #0\\) frame [0-9]+ \
\\(at [0-9:]+\\) is skipped: the input ends inside it, [0-9]+ bytes into the 188-byte MPEG-TS \
packet at byte [0-9]+\n[^\n]*killed.tolv: [0-9]+ video frames [^\n]*, 1 skipped\n")
    message(FATAL_ERROR "a killed sender: statuses ${rcs} (qzpack 1; sender 0)\n${err}")
endif()
run(${QZDUMP} ${WORK_DIR}/killed.tolv --head 0)
message(STATUS "${err}")

# This script is the sender and keeps the connection open; once qzpack has
# written packets, it gets SIGINT (Ctrl-C), then in other runs SIGTERM and
# SIGHUP (a dropped ssh session). Each way the run says so and exits 1, its
# output complete: every frame packed, and the Sh ending.
foreach(signal INT TERM HUP)
    math(EXPR port "${port} + 1")
    set(url "tcp://127.0.0.1:${port}?listen=1&listen_timeout=20000")
    set(out ${WORK_DIR}/interrupted-${signal}.sh)
    execute_process(
        COMMAND bash -c "\"$0\" --format sh -i \"$1\" -o \"$2\" & pid=$!
for i in $(seq 100); do exec 3<>/dev/tcp/127.0.0.1/${port} && break; sleep 0.1; done 2>/dev/null
cat \"$3\" >&3
for i in $(seq 200); do for f in \"$2\".*.partial; do [ -s \"$f\" ] && break 2; done; sleep 0.1; done
kill -${signal} $pid
wait $pid" ${QZPACK} ${url} ${out} ${INPUT}
        RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
    if(NOT rc EQUAL 1 OR NOT err MATCHES "([0-9]+) video frames [^\n]*; stopped by a signal; \
the output holds everything packed before it\n")
        message(FATAL_ERROR "live Sh input ended by SIG${signal}: status ${rc} (1 expected)\n${err}")
    endif()
    set(packed ${CMAKE_MATCH_1})
    run(${QZDUMP} ${out} --head 0 --video-out ${WORK_DIR}/interrupted-${signal}.h264
        --remux ${WORK_DIR}/interrupted-${signal}.mkv)
    file(SIZE ${WORK_DIR}/interrupted-${signal}.h264 size)
    math(EXPR past_chunk "${size} % 1024")
    if(NOT last_output MATCHES "problems=0" OR NOT past_chunk EQUAL 0
       OR NOT last_error MATCHES "interrupted-${signal}.mkv: ${packed} video frames")
        message(FATAL_ERROR "the Sh stream stopped by SIG${signal} lost frames (${packed} packed, "
            "${size} video bytes):\n${last_output}\n${last_error}")
    endif()
    message(STATUS "SIG${signal}: ${err}${last_error}")
endforeach()
# Standard output closed, the input a TCP connection qzpack or qzdump makes:
# the socket must not take descriptor 1 and get the stream or the listing
# back; writing to the closed output fails instead (exit 1). The senders
# listen: ffmpeg with the recording as MPEG-TS, qzpack with it as TOLV.
foreach(tool pack dump)
    math(EXPR port "${port} + 1")
    if(tool STREQUAL "pack")
        set(sender ${FFMPEG} -v quiet -re -i ${INPUT} -c copy -f mpegts)
        set(receiver ${QZPACK} --format tolv -i tcp://127.0.0.1:${port} --timeout 10 -o -)
    else()
        set(sender ${QZPACK} --format tolv -i ${INPUT} -o)
        set(receiver ${QZDUMP} tcp://127.0.0.1:${port} --timeout 10)
    endif()
    execute_process(
        COMMAND ${sender} "tcp://127.0.0.1:${port}?listen=1&listen_timeout=20000"
        COMMAND bash -c "for i in $(seq 100); do \"$@\" >&- && exit 0; [ $? = 1 ] && exit 1; \
sleep 0.1; done; exit 9" sh ${receiver}
        RESULTS_VARIABLE rcs OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 60)
    list(GET rcs 1 rc)
    if(NOT rc EQUAL 1 OR NOT err MATCHES "qz${tool}: [^\n]*standard output: Bad file descriptor")
        message(FATAL_ERROR "qz${tool} from TCP with standard output closed: statuses ${rcs} "
            "(the receiver's 1 expected)\n${err}")
    endif()
endforeach()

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
        OR NOT err MATCHES "audio frames[^\n]*, the input ended by --timeout\n"
        OR err MATCHES "damaged" OR NOT EXISTS ${WORK_DIR}/stalled.tolv)
    message(FATAL_ERROR "stalled live input: statuses ${rcs} (qzpack 1; sender 0)\n${err}")
endif()
message(STATUS "${err}")

# A network input on which nothing arrives at all, a UDP port or a TCP
# listener no sender connects to: said so, exit 1 (the listener waited for
# ever without).
foreach(scheme udp tcp)
    math(EXPR port "${port} + 1")
    set(url ${scheme}://127.0.0.1:${port})
    if(scheme STREQUAL "tcp")
        string(APPEND url "?listen=1")
    endif()
    execute_process(COMMAND ${QZPACK} --format tolv -i ${url} --timeout 1
            -o ${WORK_DIR}/quiet-${scheme}.tolv
        RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 30)
    string(REPLACE "?" "\\?" pattern "${url}")
    if(NOT rc EQUAL 1 OR NOT err MATCHES "${pattern}: nothing arrived for 1 s \\(--timeout\\)")
        message(FATAL_ERROR "a quiet ${scheme} input with --timeout 1: status ${rc} (1 expected)\n${err}")
    endif()
endforeach()

# Ctrl-C while a network input has sent nothing yet (a TCP listener for
# qzpack, a UDP port for qzdump): the wait ends at once, said so, exit 1
# (the signal used to kill qzpack there, and qzdump waited on).
foreach(tool pack dump)
    math(EXPR port "${port} + 1")
    if(tool STREQUAL "pack")
        set(url "tcp://127.0.0.1:${port}?listen=1")
        set(command ${QZPACK} --format tolv -i ${url} -o ${WORK_DIR}/quiet-int.tolv)
    else()
        set(url "udp://127.0.0.1:${port}")
        set(command ${QZDUMP} --head 0 ${url} --remux ${WORK_DIR}/quiet-int.mkv)
    endif()
    execute_process(COMMAND bash -c "\"$@\" & pid=$!; sleep 2; kill -INT $pid; wait $pid" sh
            ${command}
        RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 30)
    if(NOT rc EQUAL 1 OR NOT err MATCHES "stopped by a signal before anything arrived")
        message(FATAL_ERROR "SIGINT to qz${tool} on a quiet ${url}: status ${rc} (1 expected)\n${err}")
    endif()
endforeach()
