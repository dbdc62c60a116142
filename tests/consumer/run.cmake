# Installs the built library into a temporary prefix, then configures, builds
# and runs the consumer project against it.
# Run as: cmake -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DGENERATOR= -DCONFIG= -P run.cmake
cmake_minimum_required(VERSION 3.25)
function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGV}")
    endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config "${CONFIG}")

set(ENV{PKG_CONFIG_PATH} "")
file(GLOB_RECURSE pcfiles ${prefix}/*/qzstream.pc)
foreach(pc IN LISTS pcfiles)
    get_filename_component(dir ${pc} DIRECTORY)
    set(ENV{PKG_CONFIG_PATH} "${dir}")
endforeach()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G "${GENERATOR}"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
# The installed library is found through the executables' run path.
run(${WORK_DIR}/build/consumer_cmake)
run(${WORK_DIR}/build/consumer_pkgconfig)
run(${WORK_DIR}/build/consumer_read_cmake)
run(${WORK_DIR}/build/consumer_read_pkgconfig)
