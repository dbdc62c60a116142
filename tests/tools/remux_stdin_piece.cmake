# qzdump --remux of a Sh stream from a pipe: the last packet of a 1 MiB read
# piece is a video packet whose chunk ends 16 bytes into a new access unit,
# so libavcodec's parser ends the frame begun in earlier chunks in the last
# 64 bytes of the piece, and reads up to 64 bytes beyond where the frame
# ends. Under AddressSanitizer a parser handed the payload where it lies in
# the read buffer reads past the buffer's end; the remux must run clean and
# keep every whole frame.
# Run as: cmake -DQZPACK= -DQZDUMP= -DPIPE_STDIN= -DFFMPEG= -DFFPROBE= -DWORK_DIR=
#   -P remux_stdin_piece.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(piece 1048576)  # qzdump's read from a pipe
math(EXPR chunks "${piece} / 1040")  # Sh video packets in it: 1008, and 256 bytes
math(EXPR video_bytes "${chunks} * 1024")
set(into 16)  # bytes of the new access unit in the last chunk

# Intra frames of about 18 KB: the frame before the cut begins chunks earlier.
set(h264 ${WORK_DIR}/intra.h264)
run(${FFMPEG} -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 60
    -c:v libx264 -preset ultrafast -g 1 -qp 8 -f h264 ${h264})
run(${FFPROBE} -v error -show_entries packet=pos -of csv=p=0 ${h264})
string(REGEX MATCHALL "[0-9]+" starts "${last_output}")
math(EXPR latest "${video_bytes} - ${into} - 6")  # room for the filler unit
set(cut -1)
foreach(at ${starts})
    if(at LESS_EQUAL latest)
        set(cut ${at})
    endif()
endforeach()
if(cut LESS 1024)
    message(FATAL_ERROR "${h264} has no access unit far enough in: ${starts}")
endif()

# The video: the stream up to that access unit, a filler data unit (which
# decoders skip) that makes it exactly the chunks' length, then the access
# unit's first 16 bytes. The audio: two packets (160 and 64 bytes of A-law)
# of 256 bytes in all, which qzpack writes before the last video packet.
set(video ${WORK_DIR}/video.h264)
math(EXPR fill "${video_bytes} - ${cut} - ${into} - 6")
run(sh -c "head -c $4 \"$2\" > \"$1\" && printf '\\0\\0\\0\\1\\14' >> \"$1\" &&
           head -c $5 /dev/zero | tr '\\0' '\\377' >> \"$1\" && printf '\\200' >> \"$1\" &&
           tail -c +$(($4 + 1)) \"$2\" | head -c $6 >> \"$1\" && head -c 224 /dev/zero > \"$3\""
    sh ${video} ${h264} ${WORK_DIR}/audio.alaw ${cut} ${fill} ${into})
set(stream ${WORK_DIR}/stream.sh)
run(${QZPACK} --format sh --video ${video} --audio ${WORK_DIR}/audio.alaw --fps 25
    --size 352x288 -o ${stream})
file(SIZE ${stream} size)
run(${QZDUMP} ${stream})
math(EXPR last_at "${piece} - 1040")
if(NOT size EQUAL piece OR NOT last_output MATCHES
        "packet\\|offset=${last_at}\\|kind=video\\|[^\n]*\nsummary[^\n]*audio=2\\|video=${chunks}\\|")
    message(FATAL_ERROR "${stream} (${size} bytes) does not end a 1 MiB piece in a video packet:\n"
        "${last_output}")
endif()

# Read from a pipe that holds the whole stream: one read takes the 1 MiB.
set(remuxed ${WORK_DIR}/remuxed.mkv)
run(${PIPE_STDIN} ${stream} ${QZDUMP} - --head 0 --remux ${remuxed})
if(NOT last_error MATCHES "the last ${into} video bytes are left out")
    message(FATAL_ERROR "the cut access unit is not left out as such:\n${last_error}")
endif()
expect_clean_decode(${remuxed})
run(${FFPROBE} -v error -count_frames -select_streams v -show_entries stream=nb_read_frames
    -of csv=p=0 ${remuxed})
list(FIND starts ${cut} whole)  # the frames before the cut access unit
string(STRIP "${last_output}" frames)
if(NOT frames EQUAL whole)
    message(FATAL_ERROR "${remuxed} holds ${frames} video frames, not the ${whole} whole ones")
endif()
