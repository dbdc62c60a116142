# qzdump on the recordings in tests/data, on every platform (the Windows
# builds run it under Wine): the listing, the JSON lines and the payloads are
# the ones the checked-in files hold, which the Linux build's qzdump wrote
# (-DUPDATE=1 writes them anew; tests/data/make-recordings.sh says how the
# recordings were made); standard input reads as the file does; an output
# that is the input, by any name, is refused and the input kept; an existing
# output is replaced only with -y, a file where a temporary of a fixed name
# would be is left alone, and no temporary is left behind; -ss on a pipe
# gives what it gives on the file.
# Run as: cmake -DQZDUMP= -DDATA= -DWORK_DIR= [-DRUN=EMULATOR|ITS|ARGUMENTS] [-DUPDATE=1]
#   -P dump_recordings.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" RUN "${RUN}")  # the emulator's command, | between its parts

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/sub)
# The programs run in the work folder and are given names relative to it,
# which mean the same under Wine as here.
set(recordings h264-alaw.tolv h265-aac.new h264-aac.sh h265-aac-damaged.new)
foreach(name ${recordings})
    file(COPY ${DATA}/${name} DESTINATION ${WORK_DIR})
endforeach()

# Runs qzdump with ARGN in the work folder; its status, standard output and
# error (line ends as on Linux) in rc, out, err. INPUT_FILE / OUTPUT_FILE go
# first when given.
function(qzdump)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "INPUT_FILE;OUTPUT_FILE" "")
    set(redirect)
    if(arg_INPUT_FILE)
        list(APPEND redirect INPUT_FILE ${WORK_DIR}/${arg_INPUT_FILE})
    endif()
    if(arg_OUTPUT_FILE)
        list(APPEND redirect OUTPUT_FILE ${WORK_DIR}/${arg_OUTPUT_FILE})
    else()
        list(APPEND redirect OUTPUT_VARIABLE out)
    endif()
    execute_process(COMMAND ${RUN} ${QZDUMP} ${arg_UNPARSED_ARGUMENTS} ${redirect}
        WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
    string(REPLACE "\r\n" "\n" out "${out}")
    string(REPLACE "\r\n" "\n" err "${err}")
    set(rc "${rc}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_rc want what)
    if(NOT rc STREQUAL want)
        message(FATAL_ERROR "${what}: exit ${rc}, expected ${want}\n${out}\n${err}")
    endif()
endfunction()

# Compares text with the checked-in file (or writes it there with UPDATE).
function(expect_text text file what)
    if(UPDATE)
        file(WRITE ${DATA}/${file} "${text}")
        return()
    endif()
    file(READ ${DATA}/${file} want)
    if(NOT text STREQUAL want)
        file(WRITE ${WORK_DIR}/${file}.actual "${text}")
        message(FATAL_ERROR "${what}: differs from tests/data/${file} "
            "(see ${WORK_DIR}/${file}.actual)")
    endif()
endfunction()

function(payload_hashes video audio result)
    file(SHA256 ${WORK_DIR}/${video} v)
    file(SHA256 ${WORK_DIR}/${audio} a)
    set(${result} "video ${v}\naudio ${a}\n" PARENT_SCOPE)
endfunction()

# ---- listing, validating and the payloads, as on Linux ----
foreach(name ${recordings})
    set(want_rc 0)
    if(name MATCHES "damaged")
        set(want_rc 1)  # a damaged stream
    endif()
    qzdump(${name})
    expect_rc(${want_rc} "listing ${name}")
    expect_text("${out}" ${name}.list "the listing of ${name}")
    if(want_rc EQUAL 1 AND NOT err MATCHES "qzdump: ${name}: damaged stream, first problem at offset [0-9]+")
        message(FATAL_ERROR "${name}: no damage reported: ${err}")
    endif()
    set(listing "${out}")

    qzdump(- INPUT_FILE ${name})
    expect_rc(${want_rc} "${name} on standard input")
    if(NOT out STREQUAL listing)
        message(FATAL_ERROR "${name} on standard input lists differently:\n${out}")
    endif()

    qzdump(${name} --head 0 --video-out ${name}.video --audio-out ${name}.audio)
    expect_rc(${want_rc} "payloads of ${name}")
    payload_hashes(${name}.video ${name}.audio hashes)
    expect_text("${hashes}" ${name}.payloads "the payloads of ${name}")

    # Standard output takes the payloads byte for byte (no text mode), and
    # the listing goes to standard error.
    qzdump(${name} --video-out - OUTPUT_FILE ${name}.video-stdout)
    expect_rc(${want_rc} "--video-out - of ${name}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${name}.video
        ${WORK_DIR}/${name}.video-stdout RESULT_VARIABLE differ)
    if(differ OR NOT err MATCHES "summary\\|")
        message(FATAL_ERROR "--video-out - of ${name} differs from --video-out FILE\n${err}")
    endif()
endforeach()
qzdump(h264-alaw.tolv --json)
expect_rc(0 "--json")
expect_text("${out}" h264-alaw.tolv.json "the JSON lines of h264-alaw.tolv")

# ---- -ss on a pipe: read through into a temporary file, then sought ----
# The same range and the same clip as from the file, with no temporary left.
foreach(name h264-alaw.tolv h264-aac.sh)
    qzdump(-ss 1 -t 0.5 ${name} -y --cut ${name}.clip)
    expect_rc(0 "-ss 1 -t 0.5 ${name}")
    set(from_file "${out}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${name}
        COMMAND ${RUN} ${QZDUMP} -ss 1 -t 0.5 - -y --cut ${name}.piped-clip
        WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REPLACE "\r\n" "\n" out "${out}")
    expect_rc(0 "-ss on a pipe of ${name}")
    file(SHA256 ${WORK_DIR}/${name}.clip a)
    file(SHA256 ${WORK_DIR}/${name}.piped-clip b)
    if(NOT out STREQUAL from_file OR NOT a STREQUAL b OR
       NOT err MATCHES "standard input: from the key frame at 00:00:0[01].000 \\(byte [0-9]+\\), to 00:00:01.520")
        message(FATAL_ERROR "-ss on a pipe of ${name} lists or cuts differently:\n${out}${err}")
    endif()
endforeach()
if(RUN AND DEFINED ENV{WINEPREFIX})
    # (The temporary folder of Wine's user, which GetTempPath names.)
    file(GLOB left $ENV{WINEPREFIX}/drive_c/users/*/Temp/qzdump.*.partial
        $ENV{WINEPREFIX}/drive_c/users/*/AppData/Local/Temp/qzdump.*.partial)
    if(left)
        message(FATAL_ERROR "the copies of the pipe were left behind: ${left}")
    endif()
endif()

# ---- an output that is the input is refused, by whatever name ----
set(input h264-alaw.tolv)
file(SHA256 ${WORK_DIR}/${input} input_hash)
file(CREATE_LINK ${WORK_DIR}/${input} ${WORK_DIR}/hard-link.tolv)  # a second name of the same file
set(same_names ${input} ./${input} sub/../${input} hard-link.tolv)
if(RUN)
    # Windows: names are the same file whatever their case or separator.
    list(APPEND same_names H264-ALAW.TOLV sub\\..\\${input})
endif()
foreach(output ${same_names})
    foreach(option --video-out --audio-out)
        qzdump(${input} -y ${option} ${output})
        expect_rc(2 "${option} ${output}")
        if(NOT err MATCHES "is the input")
            message(FATAL_ERROR "${option} ${output}: not refused as the input: ${err}")
        endif()
    endforeach()
endforeach()
if(RUN)
    # Wine gives a file redirected from here no identity; redirected by cmd,
    # as a Windows user's is, it has one.
    file(RELATIVE_PATH exe ${WORK_DIR} ${QZDUMP})
    string(REPLACE "/" "\\" exe "${exe}")
    execute_process(COMMAND ${RUN} cmd /c ${exe} - -y --video-out ${input} "<" ${input}
        WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
else()
    qzdump(- -y --video-out ${input} INPUT_FILE ${input})
endif()
expect_rc(2 "standard input's file as the output")
file(SHA256 ${WORK_DIR}/${input} hash)
if(NOT hash STREQUAL input_hash)
    message(FATAL_ERROR "the input was changed")
endif()
if(RUN)
    qzdump(${input} --video-out one.bin --audio-out ONE.BIN)
    expect_rc(2 "two outputs that are one file")
endif()

# ---- existing outputs: kept without -y, replaced with it, no temporary left ----
file(WRITE ${WORK_DIR}/old.video "old")
qzdump(${input} --head 0 --video-out old.video)
expect_rc(2 "an existing output without -y")
qzdump(${input} --head 0 -n --video-out old.video)
expect_rc(2 "an existing output with -n")
file(READ ${WORK_DIR}/old.video kept)
if(NOT kept STREQUAL "old")
    message(FATAL_ERROR "an existing output was replaced without -y")
endif()
qzdump(${input} --head 0 -y --video-out old.video)
expect_rc(0 "an existing output with -y")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${input}.video
    ${WORK_DIR}/old.video RESULT_VARIABLE differ)
if(differ)
    message(FATAL_ERROR "-y did not replace the output with the payloads")
endif()
# A file planted where a fixed temporary name would be is left alone.
file(WRITE ${WORK_DIR}/planted.video.partial "keep me")
qzdump(${input} --head 0 --video-out planted.video)
expect_rc(0 "an output beside a planted temporary")
file(READ ${WORK_DIR}/planted.video.partial kept)
if(NOT kept STREQUAL "keep me")
    message(FATAL_ERROR "the file at planted.video.partial was written")
endif()
file(REMOVE ${WORK_DIR}/planted.video.partial)
file(GLOB left ${WORK_DIR}/*.partial ${WORK_DIR}/sub/*.partial)
if(left)
    message(FATAL_ERROR "temporary files left behind: ${left}")
endif()
