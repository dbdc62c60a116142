# The plugin found by gst-inspect-1.0 from the build tree, and after an
# install into a scratch prefix, where it finds libqzstream and libqzread in
# the prefix through its run path (not through the build tree or
# LD_LIBRARY_PATH).
# Run as: cmake -DBUILD_DIR= -DBUILD_PLUGIN_DIR= -DPLUGIN_DIR= -DWORK_DIR= -DGST_INSPECT=
#         -DCONFIG= -P installed_plugin.cmake
cmake_minimum_required(VERSION 3.25)
function(expect_features what plugin_path)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
            GST_PLUGIN_PATH=${plugin_path} GST_REGISTRY_1_0=${WORK_DIR}/${what}.registry
            ${GST_INSPECT} qzstream
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    foreach(want "qzmux: TOLV, New and Sh muxer" "qzdemux: TOLV, New and Sh demuxer"
            "application/x-qzstream: tolv, new, sh" "3 features" "MIT/X11")
        string(FIND "${out}" "${want}" at)
        if(NOT rc EQUAL 0 OR at EQUAL -1)
            message(FATAL_ERROR "${what}: gst-inspect-1.0 qzstream (${rc}) lacks \"${want}\":\n"
                "${out}${err}")
        endif()
    endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
expect_features(build-tree ${BUILD_PLUGIN_DIR})

set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
        --config "${CONFIG}"
    RESULT_VARIABLE rc OUTPUT_QUIET)
set(plugin ${prefix}/${PLUGIN_DIR}/libgstqzstream.so)
if(NOT rc EQUAL 0 OR NOT EXISTS ${plugin})
    message(FATAL_ERROR "the install (${rc}) has no ${plugin}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd ${plugin}
    OUTPUT_VARIABLE libs)
foreach(lib qzstream qzread)
    if(NOT libs MATCHES "lib${lib}\\.so\\.1 => ${prefix}/")
        message(FATAL_ERROR "the installed plugin does not find lib${lib} in ${prefix}:\n${libs}")
    endif()
endforeach()
expect_features(installed ${prefix}/${PLUGIN_DIR})
