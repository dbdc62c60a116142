# qzpack writes a Sh stream to UDP, one packet a datagram; a relay drops and
# reorders datagrams on the way; qzdump reads it from UDP and reports the
# loss from the packet numbers: exactly the video packets the relay dropped,
# and the ones it reordered as out of order, not lost.
# A link that only reorders loses nothing: the Sh video datagrams are put back
# in order, every frame remuxes and none is missing.
# Run as: cmake -DQZPACK= -DQZDUMP= -DRELAY= -DFFPROBE= -DVIDEO= -DAUDIO= -DWORK_DIR= -P live_udp.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
string(RANDOM LENGTH 4 ALPHABET 0123456789 suffix)
math(EXPR relay_port "20000 + ${suffix}")
math(EXPR dump_port "${relay_port} + 10000")

# All three at once: qzdump listens, the relay forwards, qzpack sends after a
# moment (execute_process pipes standard output between them: qzdump's goes
# to /dev/null instead).
execute_process(
    COMMAND bash -c "exec \"$0\" --head 0 --timeout 3 \"$1\" >/dev/null" ${QZDUMP}
        "udp://127.0.0.1:${dump_port}?buffer_size=4194304"
    COMMAND ${RELAY} ${relay_port} ${dump_port} 10 7
    COMMAND bash -c "sleep 1 && exec \"$0\" --format sh --video \"$1\" --audio \"$2\" -o \"$3\""
        ${QZPACK} ${VIDEO} ${AUDIO} "udp://127.0.0.1:${relay_port}"
    RESULTS_VARIABLE rcs ERROR_VARIABLE err TIMEOUT 60)
if(NOT err MATCHES "udp_relay: [0-9]+ datagrams, [0-9]+ dropped \\(([0-9]+) Sh video packets\\), ([0-9]+) swapped")
    message(FATAL_ERROR "live UDP: the relay did not report (statuses ${rcs})\n${err}")
endif()
set(dropped ${CMAKE_MATCH_1})
set(swapped ${CMAKE_MATCH_2})
set(expect "by the packet numbers: video packets ${dropped} missing of [0-9]+ \\([0-9]+ came out of order\\); the audio cannot be checked")
if(dropped EQUAL 0 OR swapped EQUAL 0 OR NOT rcs MATCHES "^1;0;0$" OR NOT err MATCHES "${expect}")
    message(FATAL_ERROR "live UDP: statuses ${rcs} (qzdump 1, relay 0, qzpack 0 expected), "
        "or the loss report does not match '${expect}'\n${err}")
endif()
message(STATUS "${err}")

# Shuffled in groups of 8, nothing dropped: 0 missing, every frame remuxed.
math(EXPR shuffle_port "${relay_port} + 3")
math(EXPR shuffled_port "${dump_port} + 3")
execute_process(
    COMMAND bash -c "exec \"$0\" --head 0 --timeout 3 --remux \"$1\" \"$2\" >/dev/null" ${QZDUMP}
        ${WORK_DIR}/shuffled.mkv "udp://127.0.0.1:${shuffled_port}?buffer_size=4194304"
    COMMAND ${RELAY} ${shuffle_port} ${shuffled_port} 0 0 SHUFFLE
    COMMAND bash -c "sleep 1 && exec \"$0\" --format sh --video \"$1\" --audio \"$2\" -o \"$3\""
        ${QZPACK} ${VIDEO} ${AUDIO} "udp://127.0.0.1:${shuffle_port}"
    RESULTS_VARIABLE rcs ERROR_VARIABLE err TIMEOUT 60)
set(expect "by the packet numbers: video packets 0 missing of [0-9]+ \\([1-9][0-9]* came out of order\\);")
if(NOT rcs MATCHES "^1;0;0$" OR NOT err MATCHES "${expect}" OR err MATCHES "damaged stream")
    message(FATAL_ERROR "shuffled UDP: statuses ${rcs} (qzdump 1, relay 0, qzpack 0 expected), "
        "or the loss report does not match '${expect}'\n${err}")
endif()
set(frames)
foreach(file ${VIDEO} ${WORK_DIR}/shuffled.mkv)
    execute_process(COMMAND ${FFPROBE} -v error -count_frames -select_streams v:0
        -show_entries stream=nb_read_frames -of csv=p=0 ${file}
        OUTPUT_VARIABLE n OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND frames ${n})
endforeach()
list(GET frames 0 sent)
list(GET frames 1 remuxed)
if(NOT sent EQUAL remuxed)
    message(FATAL_ERROR "shuffled UDP: ${remuxed} of ${sent} frames remuxed\n${err}")
endif()
message(STATUS "shuffled: ${remuxed} of ${sent} frames remuxed\n${err}")

# Nothing arrives, on a UDP port or at a TCP listener no sender connects to:
# the timeout ends qzdump, which says so and exits 1.
math(EXPR quiet_port "${dump_port} + 1")
math(EXPR listen_port "${dump_port} + 2")
foreach(url "udp://127.0.0.1:${quiet_port}" "tcp://127.0.0.1:${listen_port}?listen=1")
    execute_process(COMMAND ${QZDUMP} --head 0 --timeout 1 "${url}"
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 30)
    if(NOT rc EQUAL 1 OR NOT err MATCHES "nothing arrived for 1 s \\(--timeout\\)")
        message(FATAL_ERROR "a quiet ${url} with --timeout 1: status ${rc} (1 expected)\n${err}")
    endif()
endforeach()
