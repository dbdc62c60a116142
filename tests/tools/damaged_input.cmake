# qzpack on damaged input survives it as ffmpeg does: a frame that cannot be
# packed is skipped with a warning that names it, the run goes on, the output
# keeps every good frame and the exit status is 1. -xerror stops at the first.
# Run as: cmake -DQZPACK= -DQZDUMP= -DFFMPEG= -DMEDIA= -DSAMPLES= -DWORK_DIR= -P damaged_input.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(w ${WORK_DIR})
# Noise in the AAC of an MPEG-TS file: some frames lose their ADTS header.
execute_process(COMMAND ${FFMPEG} -v quiet -y -i ${MEDIA}/h264-aac.ts -c copy
    -bsf:a noise=amount=40 -f mpegts ${w}/damaged-aac.ts COMMAND_ERROR_IS_FATAL ANY)
# An ADTS file cut inside a frame; a Matroska file cut inside a cluster.
execute_process(COMMAND head -c 5000 ${SAMPLES}/tone-440hz-16khz.aac OUTPUT_FILE ${w}/cut.aac
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND head -c 100000 ${MEDIA}/h264-aac.mkv OUTPUT_FILE ${w}/truncated.mkv
    COMMAND_ERROR_IS_FATAL ANY)
# MPEG-TS and M2TS (192-byte packets) cut inside a packet of a key frame, at
# half their size and 77 bytes.
execute_process(COMMAND ${FFMPEG} -v quiet -y -i ${MEDIA}/h264-aac.ts -c copy -f mpegts
    -mpegts_m2ts_mode 1 ${w}/complete.m2ts COMMAND_ERROR_IS_FATAL ANY)
foreach(ts ${MEDIA}/h264-aac.ts ${w}/complete.m2ts)
    file(SIZE ${ts} size)
    math(EXPR half "${size} / 2 + 77")
    get_filename_component(ext ${ts} EXT)
    execute_process(COMMAND head -c ${half} ${ts} OUTPUT_FILE ${w}/cut${ext}
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# 777 bytes gone from inside an MPEG-TS video frame (the demuxer marks it
# corrupt); 1000 gone from inside the media of an MP4 whose index comes
# first (the frames from there fail the Annex B filter).
execute_process(COMMAND sh -c "head -c 50000 ${MEDIA}/h264-aac.ts; tail -c +50778 ${MEDIA}/h264-aac.ts"
    OUTPUT_FILE ${w}/gap.ts COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${FFMPEG} -v quiet -y -i ${MEDIA}/h264-aac.mp4 -c copy -movflags +faststart
    ${w}/index-first.mp4 COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND sh -c "head -c 60000 ${w}/index-first.mp4; tail -c +61001 ${w}/index-first.mp4"
    OUTPUT_FILE ${w}/gap.mp4 COMMAND_ERROR_IS_FATAL ANY)
set(video ${SAMPLES}/testsrc-352x288-25fps.h264)
# A frame larger than the library takes, between two runs of good ones.
execute_process(COMMAND cat ${video} ${MEDIA}/h264-huge-frame.h264 ${video}
    OUTPUT_FILE ${w}/huge-inside.h264 COMMAND_ERROR_IS_FATAL ANY)

# CASE NAME MESSAGE-REGEX SUMMARY-REGEX ARGS...: qzpack ARGS exits 1 saying
# both, and its output reads back as a valid stream.
function(case name pattern summary)
    set(out ${w}/${name}.tolv)
    execute_process(COMMAND ${QZPACK} --format tolv -o ${out} ${ARGN}
        RESULT_VARIABLE rc ERROR_VARIABLE err)
    execute_process(COMMAND ${QZDUMP} ${out} RESULT_VARIABLE dump_rc OUTPUT_QUIET ERROR_QUIET)
    string(STRIP "${err}" err)
    if(NOT rc EQUAL 1)
        message(SEND_ERROR "${name}: exit status ${rc}, expected 1\n${err}")
    elseif(NOT err MATCHES "${pattern}" OR NOT err MATCHES "${summary}")
        message(SEND_ERROR "${name}: the messages do not match '${pattern}' and '${summary}'\n${err}")
    elseif(NOT dump_rc EQUAL 0)
        message(SEND_ERROR "${name}: the output is not a valid stream (qzdump: ${dump_rc})")
    else()
        message(STATUS "${name}: ${err}")
    endif()
endfunction()

set(skipped "audio \\(stream #1\\) frame [0-9]+ \\(at 00:00:0[0-9]\\) is skipped: the AAC frame has no ADTS header")
case(damaged_aac_ts "damaged-aac.ts: ${skipped}" "50 video frames \\(2 key\\), [0-9]+ audio frames, [1-9][0-9]* skipped"
    -i ${w}/damaged-aac.ts)
case(cut_adts "cut.aac: audio \\(stream #0\\) frame 18 \\(at 00:00:01\\) is skipped: its ADTS frame is cut short"
    "100 video frames \\(4 key\\), 18 audio frames, 1 skipped" --video ${video} --audio ${w}/cut.aac)
case(frame_too_large "video frame 100 \\(at 00:00:04\\) is skipped: it is [0-9]+ bytes; the library takes at most 921599"
    "200 video frames \\(8 key\\), 0 audio frames, 1 skipped" --video ${w}/huge-inside.h264)
case(truncated_matroska "truncated.mkv: the input is truncated or damaged.*every frame read is packed"
    "[1-9][0-9]* video frames.*the input was damaged" -i ${w}/truncated.mkv)
# The frame a cut packet belongs to is left out, and where the input ends said.
set(ts_cut "video \\(stream #0\\) frame 25 \\(at 00:00:0[0-9]\\) is skipped: the input ends inside it")
case(cut_ts "cut.ts: ${ts_cut}, 171 bytes into the 188-byte MPEG-TS packet at byte [0-9]+\n"
    "25 video frames \\(1 key\\), [0-9]+ audio frames, 1 skipped" -i ${w}/cut.ts)
case(cut_m2ts "cut.m2ts: ${ts_cut}, [0-9]+ bytes into the 192-byte MPEG-TS packet at byte [0-9]+\n"
    "25 video frames \\(1 key\\), [0-9]+ audio frames, 1 skipped" -i ${w}/cut.m2ts)
# -xerror: the run ends at the first skipped frame, with what came before it.
case(xerror "damaged-aac.ts: ${skipped}" "[0-9]+ audio frames, 1 skipped$"
    -i ${w}/damaged-aac.ts -xerror)

# A frame marked corrupt is packed, named, and makes the input damaged;
# -xerror stops before it.
set(corrupt "gap.ts: video \\(stream #0\\) frame 9 \\(at 00:00:00\\) is damaged \\(libavformat marks it corrupt\\)")
case(corrupt_ts "${corrupt}; packed as it is" "50 video frames \\(2 key\\), [0-9]+ audio frames, the input was damaged$"
    -i ${w}/gap.ts)
case(corrupt_ts_xerror "${corrupt}; -xerror stops the run before it" " 9 video frames \\(1 key\\), [0-9]+ audio frames, the input was damaged$"
    -i ${w}/gap.ts -xerror)
# Each frame the Annex B filter refuses is named at its own time, also the
# first one -xerror stops at.
set(annexb "gap.mp4: video \\(stream #0\\) frame")
case(annexb_time "${annexb} 49 \\(at 00:00:01\\) is skipped: it cannot be turned into Annex B"
    "14 video frames \\(1 key\\), [0-9]+ audio frames, 36 skipped" -i ${w}/gap.mp4)
case(annexb_xerror "${annexb} 14 \\(at 00:00:00\\) is skipped: it cannot be turned into Annex B"
    "14 video frames \\(1 key\\), [0-9]+ audio frames, 1 skipped$" -i ${w}/gap.mp4 -xerror)

# An input that fails mid-run (its late AAC track's configuration, patched
# to an object type ADTS cannot carry, stops qzpack when the first audio
# frame comes): the Sh output keeps every video frame packed before, and the
# Sh ending that completes their last chunk.
execute_process(COMMAND bash -c "cp \"$0\" \"$1\" && at=$(LC_ALL=C grep -obUaP '\\x63\\xa2\\x85\\x14\\x08' \"$1\" | cut -d: -f1) \
&& [ -n \"$at\" ] && printf '\\x3c' | dd of=\"$1\" bs=1 seek=$((at + 3)) conv=notrunc status=none"
        ${MEDIA}/h264-late-aac.mkv ${w}/bad-late-aac.mkv
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${QZPACK} --format sh -i ${w}/bad-late-aac.mkv -o ${w}/failed-input.sh
    RESULT_VARIABLE rc ERROR_VARIABLE err)
execute_process(COMMAND ${QZDUMP} ${w}/failed-input.sh --head 0 --video-out ${w}/failed-input.h264
    RESULT_VARIABLE dump_rc OUTPUT_VARIABLE listing ERROR_QUIET)
file(SIZE ${w}/failed-input.h264 size)
math(EXPR past_chunk "${size} % 1024")
if(NOT rc EQUAL 1 OR NOT err MATCHES "bad-late-aac.mkv: the ADTS muxer refused the AAC configuration"
        OR NOT err MATCHES "failed-input.sh: ([0-9]+) video frames[^\n]*, the input was damaged\n"
        OR NOT err MATCHES "went out in a Sh chunk completed by"
        OR NOT dump_rc EQUAL 0 OR NOT past_chunk EQUAL 0)
    message(SEND_ERROR "an input failing mid-run: status ${rc} (1 expected), ${size} video bytes "
        "read back (a whole number of chunks expected)\n${err}${listing}")
else()
    message(STATUS "input failing mid-run: ${err}")
endif()

# The same containers complete: no warning, exit 0.
foreach(complete ${MEDIA}/h264-aac.ts ${w}/complete.m2ts)
    execute_process(COMMAND ${QZPACK} --format tolv -y -o ${w}/complete.tolv -i ${complete}
        RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT err MATCHES "^qzpack: [^\n]*complete.tolv: 50 video frames \\(2 key\\), [0-9]+ audio frames\n$")
        message(SEND_ERROR "${complete}: exit status ${rc}, expected 0 without a warning\n${err}")
    endif()
endforeach()
