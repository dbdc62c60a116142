# qzpack on fields that change on the way or do not fit exactly: each is
# carried as the packets can hold it, with a note that says so, never
# silently. Run as:
#   cmake -DQZPACK= -DQZDUMP= -DFFMPEG= -DMEDIA= -DSAMPLES= -DWORK_DIR= -P changing_input.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(w ${WORK_DIR})
set(video ${SAMPLES}/testsrc-352x288-25fps.h264)
# 100 frames at 352x288, then 25 at 330x186, in one raw stream.
execute_process(COMMAND cat ${video} ${MEDIA}/h264-odd-330x186.h264
    OUTPUT_FILE ${w}/change.h264 COMMAND_ERROR_IS_FATAL ANY)
# A variable frame rate: 80 frames at 40 fps, then 20 at 5 fps (6 s in all,
# while the stream says 40 fps).
execute_process(COMMAND ${FFMPEG} -v quiet -y -f lavfi -i testsrc2=size=64x48:rate=40:duration=2.5
    -vf "setpts='if(lt(N,80),N/40,2+(N-80)/5)/TB'" -c:v libx264 -preset ultrafast
    -fps_mode passthrough ${w}/vfr.mkv COMMAND_ERROR_IS_FATAL ANY)

# CASE NAME NOTE-REGEX LISTING-REGEX ARGS...: qzpack ARGS exits 0 with the
# note, and qzdump's listing of the output matches LISTING-REGEX.
function(case name note listing)
    set(out ${w}/${name}.tolv)
    execute_process(COMMAND ${QZPACK} --format tolv -o ${out} ${ARGN}
        RESULT_VARIABLE rc ERROR_VARIABLE err)
    execute_process(COMMAND ${QZDUMP} ${out} OUTPUT_VARIABLE dump ERROR_QUIET)
    string(STRIP "${err}" err)
    if(NOT rc EQUAL 0 OR NOT err MATCHES "${note}")
        message(SEND_ERROR "${name}: exit status ${rc}, or the note does not match '${note}'\n${err}")
    elseif(NOT dump MATCHES "${listing}")
        message(SEND_ERROR "${name}: the packets do not match '${listing}'")
    else()
        message(STATUS "${name}: ${err}")
    endif()
endfunction()

case(size_change "video frame 100 \\(at 00:00:0[0-9]\\): the picture size changes from 352x288 to 330x186.*330x186 is carried as 328x184"
    "number=75\\|[^\n]*width=352\\|height=288.*number=100\\|[^\n]*width=328\\|height=184"
    --video ${w}/change.h264)
case(size_rounded "1918x1078 is carried as 1912x1072 in TOLV packets \\(they hold multiples of 8\\)"
    "kind=key[^\n]*width=1912\\|height=1072" --video ${video} --size 1918x1078)
case(time_past_2063 "video frame 50 \\(at 00:00:02\\) is past 2063-12-31 23:59:59"
    "number=49\\|[^\n]*time=2063-12-31 23:59:59.*number=50\\|[^\n]*time=2000-01-01 00:00:00"
    --video ${video} --start "2063-12-31 23:59:58")
case(variable_rate "vfr.mkv: the frame rate varies: 100 frames over 5.8. s, not the 2.50 s that 40.000 fps makes"
    "summary[^\n]*duration=6.00\\|duration_from=times" -i ${w}/vfr.mkv)

# Rate, channels and codec changing on the way, and what the packets cannot
# carry of an AAC's start. Each row's media is made here, small: 32x32
# pictures, a fraction of a second of sound.
function(ff out)
    execute_process(COMMAND ${FFMPEG} -v error -y ${ARGN} ${w}/${out} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
set(pic -f lavfi -i testsrc2=size=32x32:rate=25:duration=0.4)
set(x264 -c:v libx264 -preset ultrafast -g 5)
set(aac -c:a aac -b:a 32k)
# 40 frames at 25 fps, then 40 at 30, with B-frames, in millisecond times.
ff(rate.mkv -f lavfi -i testsrc2=size=32x32:rate=25:duration=3.2
    -vf "settb=1/1000,setpts='if(lt(N,40),N/25,1.6+(N-40)/30)/TB'" -c:v libx264
    -preset ultrafast -bf 2 -g 10 -fps_mode passthrough -enc_time_base 1:1000)
# ADTS at 48000 Hz stereo, then at 44100 Hz mono, then at 7350 Hz (no rate code).
ff(a48.aac -f lavfi -i sine=sample_rate=48000:duration=0.2 -ac 2 ${aac} -f adts)
ff(a44.aac -f lavfi -i sine=sample_rate=44100:duration=0.2 -ac 1 ${aac} -f adts)
ff(a7350.aac -f lavfi -i sine=sample_rate=7350:duration=0.2 ${aac} -f adts)
ff(pic.h264 ${pic} ${x264} -f h264)
# 4x4 pictures, which TOLV carries as 0x0.
ff(tiny.h264 -f lavfi -i testsrc2=size=4x4:rate=25:duration=0.4 ${x264} -f h264)
# MPEG-TS cut together, the second part timed on from the first: its AAC
# at another rate on the same PIDs; H.265 on the same video PID (new tables);
# H.265 on a new PID.
ff(a.ts ${pic} -f lavfi -i sine=sample_rate=48000:duration=0.4 -ac 2 ${x264} ${aac})
ff(b.ts ${pic} -f lavfi -i sine=sample_rate=44100:duration=0.4 -ac 1 ${x264} ${aac}
    -output_ts_offset 0.4)
set(x265 -c:v libx265 -preset ultrafast -x265-params log-level=error -g 5 -output_ts_offset 0.4)
ff(h.ts ${pic} ${x265} -tables_version 1)
# 40 frames at 25 fps, then 60 at 30, in one encode with x264's B-frame
# pyramid (three between references, shown up to two frames late).
ff(rate-bf3.ts -f lavfi -i testsrc2=size=32x32:rate=25:duration=1.6
    -f lavfi -i testsrc2=size=32x32:rate=30:duration=2 -filter_complex "[0][1]concat=n=2:v=1:a=0"
    -c:v libx264 -preset ultrafast -bf 3 -g 10 -fps_mode vfr)
ff(h-pid.ts ${pic} ${x265} -tables_version 1 -mpegts_start_pid 0x200)
# x264's default GOP outlasts each part, so that no key frame follows a new
# rate once it has settled: 50 frames at 25 fps, then 120 at 30 (the second
# part's only key frame is its first); and 40 at 25, 40 at 30, 40 at 25 in
# one GOP.
ff(a25.ts -f lavfi -i testsrc2=size=32x32:rate=25:duration=2 -c:v libx264 -preset ultrafast)
ff(b30.ts -f lavfi -i testsrc2=size=32x32:rate=30:duration=4 -c:v libx264 -preset ultrafast
    -output_ts_offset 2.1)
ff(rate-back.mkv -f lavfi -i testsrc2=size=32x32:rate=25:duration=4.8
    -vf "settb=1/1000,setpts='if(lt(N,40),N/25,if(lt(N,80),1.6+(N-40)/30,2.9+(N-80)/25))/TB'"
    -c:v libx264 -preset ultrafast -fps_mode passthrough -enc_time_base 1:1000)
foreach(pair "ab.aac;a48.aac;a44.aac" "a-7350.aac;a48.aac;a7350.aac"
        "pic-tiny.h264;pic.h264;tiny.h264" "ab.ts;a.ts;b.ts" "ah.ts;a.ts;h.ts"
        "ah-pid.ts;a.ts;h-pid.ts" "fr.ts;a25.ts;b30.ts")
    list(POP_FRONT pair joined)
    list(TRANSFORM pair PREPEND ${w}/)
    execute_process(COMMAND cat ${pair} OUTPUT_FILE ${w}/${joined} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# FOLLOWS NAME STATUS NOTE JSON ARGS...: qzpack ARGS exits with STATUS and
# says NOTE exactly once, and qzdump --json's records of the output match JSON.
function(follows name status note json)
    set(out ${w}/${name}.qz)
    execute_process(COMMAND ${QZPACK} -o ${out} ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
    execute_process(COMMAND ${QZDUMP} --json ${out} OUTPUT_VARIABLE dump ERROR_QUIET)
    # (A semicolon would split a match in two list items.)
    string(REPLACE ";" "," note "${note}")
    string(REPLACE ";" "," said "${err}")
    string(REGEX MATCHALL "${note}" notes "${said}")
    list(LENGTH notes count)
    if(NOT rc EQUAL status OR NOT count EQUAL 1)
        message(SEND_ERROR "${name}: exit status ${rc} (not ${status}), or '${note}' is said "
            "${count} times, not once\n${err}")
    elseif(NOT dump MATCHES "${json}")
        message(SEND_ERROR "${name}: the packets do not match '${json}'\n${err}")
    else()
        message(STATUS "${name}: ${err}")
    endif()
endfunction()

set(audio "\"kind\":\"audio\"[^\n]*")
follows(rate_change 0 "video frame 60 \\(at 00:00:02\\): the frame rate changes from 25 to 30 fps"
    "\"kind\":\"key\"[^\n]*\"number\":50,[^\n]*\"frame_rate\":25,.*\"kind\":\"key\"[^\n]*\"number\":60,[^\n]*\"frame_rate\":30,"
    --format tolv -i ${w}/rate.mkv)
# Taken at the first key frame after it held; the summary's duration
# counts each frame at the rate it carries (60 / 25 + 40 / 30 s).
follows(rate_change_bframes 0 "video frame 60 \\(at 00:00:02\\): the frame rate changes from 25 to 30 fps"
    "\"kind\":\"key\"[^\n]*\"number\":50,[^\n]*\"frame_rate\":25,.*\"kind\":\"key\"[^\n]*\"number\":60,[^\n]*\"frame_rate\":30,.*\"duration\":3.73,"
    --format tolv -i ${w}/rate-bf3.ts)
# A new rate no key frame came after: said, and in TOLV (whose predicted
# packets carry no rate) the packets keep 25, which the 30 fps frames do not
# fit; Sh carries the rate in every packet, so from the frame where it settled.
set(uncarried "the frame rate changes from 25 to 30 fps, as the frames' times show, but no key frame came after it to carry it from")
follows(rate_change_without_key 0
    "fr.ts: video frame 6[0-9] \\(at 00:00:02\\): ${uncarried}; the packets after it carry 25\nqzpack: [^\n]*fr.ts: the frame rate varies: 10[0-9] frames over 3.4. s, not the 4.1. s that 25.000 fps makes"
    "\"kind\":\"key\"[^\n]*\"number\":50,[^\n]*\"frame_rate\":25,.*\"summary\"[^\n]*\"duration\":6.80,"
    --format tolv -i ${w}/fr.ts)
follows(rate_change_without_key_sh 0
    "fr.ts: video frame 6[0-9] \\(at 00:00:02\\): the frame rate changes from 25 to 30 fps, as the frames' times show; the packets from here carry it\nqzpack: [^\n]*: 170 video frames"
    "\"frame_rate\":25,.*\"frame_rate\":30," --format sh -i ${w}/fr.ts)
follows(rate_change_back_without_key 0
    "rate-back.mkv: video frame 5[0-9] \\(at 00:00:02\\): ${uncarried} before the rate changed again; the packets after it carry 25"
    "\"summary\"[^\n]*\"duration\":4.80," --format tolv -i ${w}/rate-back.mkv)
follows(aac_rate_channels 0
    "ab.aac: audio \\(stream #0\\) frame 11 \\(at 00:00:00\\): the AAC changes from 48000 to 44100 Hz and from 2 channels to 1; the packets from here carry 44100 Hz; no packet field holds the channel count"
    "${audio}\"number\":10,[^\n]*\"sample_rate\":48000,.*${audio}\"number\":11,[^\n]*\"sample_rate\":44100,"
    --format tolv --video ${w}/pic.h264 --audio ${w}/ab.aac)
follows(ts_aac_rate 0 "ab.ts: audio \\(stream #1\\) frame 20 \\(at 00:00:00\\): the AAC changes from 48000 to 44100 Hz"
    "${audio}\"number\":19,[^\n]*\"sample_rate\":48000,.*${audio}\"number\":20,[^\n]*\"sample_rate\":44100,"
    --format tolv -i ${w}/ab.ts)
# A new rate without a code is refused there, as at the start: what was
# packed before stays.
follows(aac_rate_without_code 1 "a-7350.aac: refusing to pack fields the format cannot hold.*what was packed before is kept"
    "${audio}\"number\":10,[^\n]*\"sample_rate\":48000,[^\n]*\n[^\n]*\"summary\"[^\n]*\"audio\":11,"
    --format tolv --video ${w}/pic.h264 --audio ${w}/a-7350.aac)
follows(aac_rate_without_code_allowed 0 "7350 Hz has no sample-rate code"
    "\"summary\"[^\n]*\"audio\":[0-9]+,[^\n]*\"problems\":0" --allow-truncated-fields
    --format tolv --video ${w}/pic.h264 --audio ${w}/a-7350.aac)
# So is a new picture size: 10 frames at 32x32, then 10 at 4x4.
follows(size_change_to_zero 1 "changes from 32x32 to 4x4\n.*pic-tiny.h264: refusing to pack fields the format cannot hold.*what was packed before is kept"
    "\"number\":9,[^\n]*\n[^\n]*\"summary\"[^\n]*\"packets\":10,"
    --format tolv --video ${w}/pic-tiny.h264)
follows(size_change_to_zero_allowed 0 "pic-tiny.h264: 4x4 is carried as 0x0 in TOLV packets"
    "\"number\":10,[^\n]*\"width\":0,\"height\":0,.*\"summary\"[^\n]*\"packets\":20,"
    --allow-truncated-fields --format tolv --video ${w}/pic-tiny.h264)
follows(codec_change 1
    "ah.ts: video frame 10 \\(at 00:00:00\\): the video changes from H.264 to H.265, which libavformat goes on reading as the stream's first codec: the rest of the input is not packed"
    "\"summary\"[^\n]*\"packets\":[0-9]+,\"key\":2,\"predicted\":8," --format tolv -i ${w}/ah.ts)
follows(codec_on_new_pid 0
    "ah-pid.ts: stream #2 video hevc 32x32 is not packed: qzpack packs one video stream, #0 \\(--video-stream N picks another\\)"
    "\"summary\"[^\n]*\"key\":2,\"predicted\":8," --format tolv -i ${w}/ah-pid.ts)
follows(aac_priming 0
    "h264-aac.mp4: the AAC starts with 1024 samples of encoder delay that the packets cannot carry; a remux plays them, so its audio starts 64 ms late"
    "\"summary\"" --format sh -i ${MEDIA}/h264-aac.mp4)

# The size change remuxed: Matroska and MP4 take the frames length-prefixed
# with the first key frame's sets as their record; the later key frame's own
# sets stay in its frame, so its pictures decode at their new size.
foreach(container mkv mp4)
    set(out ${w}/size_change.${container})
    execute_process(COMMAND ${QZDUMP} ${w}/size_change.tolv --head 0 --remux ${out} -y
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${FFMPEG} -v info -xerror -i ${out} -vf showinfo -f null -
        RESULT_VARIABLE decoded ERROR_VARIABLE log OUTPUT_QUIET)
    string(REGEX MATCHALL " s:352x288 " large "${log}")
    string(REGEX MATCHALL " s:330x186 " small "${log}")
    list(LENGTH large nl)
    list(LENGTH small ns)
    if(NOT rc EQUAL 0 OR NOT decoded EQUAL 0 OR NOT nl EQUAL 100 OR NOT ns EQUAL 25)
        message(SEND_ERROR "size change into ${container}: exit status ${rc}, decoding ${decoded}, "
            "${nl} pictures at 352x288 and ${ns} at 330x186 (not 100 and 25)")
    else()
        message(STATUS "size change into ${container}: 100 pictures at 352x288, 25 at 330x186")
    endif()
endforeach()
