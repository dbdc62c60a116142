# qzdump's inputs and outputs: standard input reads as the file does; a
# payload output "-" is standard output (the listing then goes to standard
# error); a FIFO is written through and a symlink to a file stays a symlink;
# the exit statuses for a damaged stream, a missing file and a bad option.
# Run as: cmake -DQZPACK= -DQZDUMP= -DVIDEO= -DAUDIO= -DWORK_DIR= -P dump_io.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(stream ${WORK_DIR}/stream.tolv)
expect_status(0 ${QZPACK} --format tolv --video ${VIDEO} --audio ${AUDIO} --fps 25 --size 352x288
    -o ${stream})
expect_status(0 ${QZDUMP} ${stream} --video-out ${WORK_DIR}/video.file --audio-out ${WORK_DIR}/audio.file)
set(listing "${last_output}")

# Standard input: the same listing.
execute_process(COMMAND ${QZDUMP} - INPUT_FILE ${stream} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL listing)
    message(FATAL_ERROR "standard input reads differently (${rc})")
endif()

# --video-out -: the payloads on standard output, the listing on standard error.
execute_process(COMMAND ${QZDUMP} ${stream} --video-out -
    OUTPUT_FILE ${WORK_DIR}/video.stdout ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err MATCHES "summary\\|format=tolv")
    message(FATAL_ERROR "--video-out - failed (${rc}): ${err}")
endif()
expect_same_file(${WORK_DIR}/video.file ${WORK_DIR}/video.stdout "--video-out -")

# A FIFO is written through while a reader takes it; both run at once.
set(fifo ${WORK_DIR}/audio.fifo)
execute_process(COMMAND mkfifo ${fifo} RESULT_VARIABLE rc)
if(rc EQUAL 0)
    execute_process(COMMAND sh -c "cat \"$1\" > \"$2\" & \"$3\" \"$4\" --head 0 --audio-out \"$1\" && wait $!"
            sh ${fifo} ${WORK_DIR}/audio.fifo.out ${QZDUMP} ${stream}
        RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "FIFO output failed: ${rc}")
    endif()
    expect_same_file(${WORK_DIR}/audio.file ${WORK_DIR}/audio.fifo.out "FIFO output")
    execute_process(COMMAND test -p ${fifo} RESULT_VARIABLE notfifo)
    if(notfifo)
        message(FATAL_ERROR "the FIFO was replaced")
    endif()
endif()

# A symlink to a file keeps the link and gets the file.
file(WRITE ${WORK_DIR}/target.bin "old")
file(CREATE_LINK ${WORK_DIR}/target.bin ${WORK_DIR}/link.bin SYMBOLIC)
expect_status(0 ${QZDUMP} ${stream} -y --head 0 --video-out ${WORK_DIR}/link.bin)
if(NOT IS_SYMLINK ${WORK_DIR}/link.bin)
    message(FATAL_ERROR "the symlink was replaced")
endif()
expect_same_file(${WORK_DIR}/video.file ${WORK_DIR}/target.bin "symlink output")

# --remux - with a container named: the container on standard output.
execute_process(COMMAND ${QZDUMP} ${stream} --head 0 --remux - --remux-format mpegts
    OUTPUT_FILE ${WORK_DIR}/remux.ts ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${WORK_DIR}/remux.ts sync LIMIT 1 HEX)
file(SIZE ${WORK_DIR}/remux.ts size)
if(NOT rc EQUAL 0 OR NOT sync STREQUAL "47" OR size LESS 10000)
    message(FATAL_ERROR "--remux - failed (${rc}, ${size} bytes): ${err}")
endif()
expect_status(2 ${QZDUMP} ${stream} --head 0 --remux -)

# A damaged stream: 1, with the first problem's offset on standard error, and
# the packets around it still listed.
file(COPY_FILE ${stream} ${WORK_DIR}/damaged.tolv)
execute_process(COMMAND printf "\\377"
    COMMAND dd of=${WORK_DIR}/damaged.tolv bs=1 seek=12 conv=notrunc status=none
    RESULTS_VARIABLE rcs)
expect_status(1 ${QZDUMP} ${WORK_DIR}/damaged.tolv --head 1)
if(NOT last_error MATCHES "damaged stream, first problem at offset 23" OR
   NOT last_output MATCHES "problem\\|offset=23\\|message=checksum")
    message(FATAL_ERROR "damaged stream: ${last_output}\n${last_error}")
endif()

# A damaged stream still remuxes: the damaged packet is skipped with a message.
expect_status(1 ${QZDUMP} ${WORK_DIR}/damaged.tolv --head 0 --remux ${WORK_DIR}/damaged.mkv)
file(SIZE ${WORK_DIR}/damaged.mkv size)
if(NOT last_error MATCHES "skipping the damaged bytes at offset 23" OR size LESS 10000)
    message(FATAL_ERROR "damaged stream remux: ${size} bytes; ${last_error}")
endif()

expect_status(2 ${QZDUMP} ${WORK_DIR}/missing.tolv)
# A failed run leaves no output file behind.
file(WRITE ${WORK_DIR}/junk.bin "not a stream at all")
expect_status(2 ${QZDUMP} ${WORK_DIR}/junk.bin --video-out ${WORK_DIR}/junk.video)
expect_status(2 ${QZDUMP} ${stream} --video-out ${WORK_DIR}/junk.video
    --audio-out ${WORK_DIR}/no-such-dir/audio)
if(EXISTS ${WORK_DIR}/junk.video OR EXISTS ${WORK_DIR}/junk.video.partial)
    message(FATAL_ERROR "a failed run left an output file")
endif()
expect_status(2 ${QZDUMP} ${stream} --head -1)
expect_status(2 ${QZDUMP} ${stream} --head 12x)
expect_status(2 ${QZDUMP} ${stream} --fps 25)
expect_status(2 ${QZDUMP} ${stream} --video-out - --audio-out -)
expect_status(2 ${QZDUMP} ${stream} --remux ${WORK_DIR}/out.unknown-container)
message(STATUS "standard input, standard output, FIFO, symlink and exit statuses as expected")
