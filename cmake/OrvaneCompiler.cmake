# Compiler cache, warnings and sanitizer options shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=time_macros,pch_defines,include_file_mtime,include_file_ctime;CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_C_COMPILER_LAUNCHER}")
endif()

# LLVM's linker where it is installed: a test program linked with AddressSanitizer
# takes about a quarter of the CPU time the system linker takes (0.9 s instead of
# 3.7 s), and every tree links a dozen or more programs.
find_program(ORVANE_LLD ld.lld)
option(ORVANE_USE_LLD "Link with LLVM's linker (ld.lld) where it is installed" ON)
if(ORVANE_USE_LLD AND ORVANE_LLD)
    add_link_options(-fuse-ld=lld)
endif()

if(ORVANE_ASAN AND ORVANE_TSAN)
    message(FATAL_ERROR "ORVANE_ASAN and ORVANE_TSAN cannot be combined")
endif()

if(ORVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT ORVANE_ASAN)
        message(FATAL_ERROR "ORVANE_FUZZ needs clang (CC=clang CXX=clang++) and ORVANE_ASAN")
    endif()
    # Coverage for libFuzzer in every object; only the fuzz targets link its main.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The sanitizer trees (and the fuzz build) compile at -O1, the level the sanitizers
# are made for: with AddressSanitizer and UndefinedBehaviorSanitizer a file takes
# about 3.7 times as long at -O3 as in the plain Release build, about half that at
# -O1. The framework's own -O3 is left out as well (cmake/OrvaneJuce.cmake).
if(ORVANE_ASAN OR ORVANE_TSAN)
    foreach(language C CXX)
        string(REPLACE "-O3" "-O1" CMAKE_${language}_FLAGS_RELEASE "${CMAKE_${language}_FLAGS_RELEASE}")
    endforeach()
endif()

if(ORVANE_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(ORVANE_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Warnings for the project's own code (JUCE's sources are compiled without them).
function(orvane_project_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()
