# qzstream_warnings: the warning flags every target of the project builds with.
add_library(qzstream_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(qzstream_warnings INTERFACE -Wall -Wextra -Wpedantic -Wconversion
        $<$<BOOL:${QZSTREAM_WERROR}>:-Werror>)
elseif(MSVC)
    target_compile_options(qzstream_warnings INTERFACE /W4 $<$<BOOL:${QZSTREAM_WERROR}>:/WX>)
endif()
