# qzdump where FFmpeg's libraries cannot be had: a build without them (the
# Windows builds), or its module (qzdump-av) missing or unloadable. Listing
# and payload output work; --remux and a network input say that they need
# FFmpeg's libraries and why they are not there, exit 2 and write nothing;
# --version says so.
# Run as: cmake -DQZDUMP= -DRECORDING= -DWORK_DIR= [-DRUN=EMULATOR|ITS|ARGUMENTS]
#   [-DCOPY_AS=NAME [-DBROKEN_MODULE=NAME]] -P dump_without_av.cmake
# COPY_AS runs a copy of qzdump by that name in the work folder, where no
# module is; BROKEN_MODULE puts a file by that name beside it that is no
# loadable module.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" RUN "${RUN}")  # the emulator's command, | between its parts

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${RECORDING} DESTINATION ${WORK_DIR})
get_filename_component(recording ${RECORDING} NAME)
set(qzdump ${QZDUMP})
set(why "this qzdump was built without them")
if(COPY_AS)
    file(COPY_FILE ${QZDUMP} ${WORK_DIR}/${COPY_AS})
    set(qzdump ${WORK_DIR}/${COPY_AS})
    set(why "no qzdump-av")
    if(BROKEN_MODULE)
        file(WRITE ${WORK_DIR}/${BROKEN_MODULE} "not a shared object")
        set(why "${BROKEN_MODULE}")  # the loader's own message names it
    endif()
endif()

# Each case: the arguments (| between them), the exit status, what standard
# error must hold.
set(cases
    "${recording}|0|^$"
    "${recording}|--head|0|--video-out|v.bin|--audio-out|a.bin|0|^$"
    "${recording}|--remux|out.mkv|2|qzdump: --remux needs FFmpeg's libraries, which cannot be loaded: .*${why}"
    "${recording}|-y|--head|0|--remux|-|--remux-format|mpegts|2|--remux needs FFmpeg's libraries.*${why}"
    "udp://127.0.0.1:9|2|qzdump: reading a network stream needs FFmpeg's libraries, which cannot be loaded: .*${why}"
)
foreach(case ${cases})
    string(REPLACE "|" ";" case "${case}")
    list(POP_BACK case want_err)
    list(POP_BACK case want_rc)
    execute_process(COMMAND ${RUN} ${qzdump} ${case} WORKING_DIRECTORY ${WORK_DIR}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc STREQUAL want_rc OR NOT err MATCHES "${want_err}")
        message(FATAL_ERROR "qzdump ${case}: exit ${rc}, expected ${want_rc}, and standard "
            "error matching \"${want_err}\":\n${err}")
    endif()
endforeach()
if(NOT EXISTS ${WORK_DIR}/v.bin OR NOT EXISTS ${WORK_DIR}/a.bin)
    message(FATAL_ERROR "no payloads written")
endif()
if(EXISTS ${WORK_DIR}/out.mkv)
    message(FATAL_ERROR "--remux without FFmpeg left an output")
endif()

execute_process(COMMAND ${RUN} ${qzdump} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^qzdump [0-9.]+, qzread .*, no FFmpeg libraries \\(.*${why}")
    message(FATAL_ERROR "--version (${rc}): ${out}")
endif()

# qzdump itself loads none of FFmpeg's libraries at start-up (its module does).
if(OBJDUMP)
    execute_process(COMMAND ${OBJDUMP} -p ${QZDUMP} RESULT_VARIABLE rc OUTPUT_VARIABLE headers)
    if(NOT rc EQUAL 0 OR NOT headers MATCHES "(NEEDED|DLL Name:) +(libqzread|qzread)")
        message(FATAL_ERROR "cannot read what ${QZDUMP} imports (${rc})")
    endif()
    if(headers MATCHES "(NEEDED|DLL Name:) +(lib)?av(format|codec|util)")
        message(FATAL_ERROR "${QZDUMP} links FFmpeg's libraries: ${CMAKE_MATCH_0}")
    endif()
endif()
