# A component library: every .cpp below its namespace folder, headers beside them,
# included by the path that mirrors the namespace.
function(korvane_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  add_library(${name} STATIC ${sources} "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# korvane_library_pch(<library>...): the standard and fmt headers that most library files include,
# parsed once into a precompiled header (korvane_library_pch) that these libraries reuse: about a
# tenth of what a batch of library files costs to compile. Only libraries whose flags match the
# header's may reuse it (GCC refuses it otherwise, an error under KORVANE_WERROR): those built on
# fmt (its definitions), without the threads definitions that SDL's and the audio libraries' flags
# bring, and position independent exactly when the header is (plugins/korvane-vst makes both so).
# Only system headers go in, so that a change to our own headers rebuilds no precompiled header.
function(korvane_library_pch)
  if(NOT TARGET korvane_library_pch)
    add_library(korvane_library_pch OBJECT "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_link_libraries(korvane_library_pch PRIVATE fmt::fmt)
    target_precompile_headers(korvane_library_pch PRIVATE <algorithm> <array> <atomic> <chrono> <cmath> <complex>
      <cstring> <expected> <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <sstream> <string>
      <string_view> <unordered_map> <variant> <vector> <fmt/format.h>)
    _korvane_pch_compiler_cache(korvane_library_pch)
  endif()
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM korvane_library_pch)
    _korvane_pch_compiler_cache(${target})
  endforeach()
endfunction()

# The compiler cache keeps compilations that use a precompiled header only when told that the
# header's macros and the time macros may be taken as they are.
function(_korvane_pch_compiler_cache target)
  if(CCACHE_PROGRAM)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros "${CCACHE_PROGRAM}")
  endif()
endfunction()

# One test program per test folder (tests/<component>/*_test.cpp) rather than one per file:
# each program links its libraries and the test framework once, and the framework's headers are
# precompiled once for all of them. Every GoogleTest case is still a ctest test of its own,
# labelled with its component, so the tests pass and fail one by one; the cases run a few dozen
# to a process, in parallel (_korvane_case_runs). The files named in THREADS (by their file stem)
# go into a second program, <component>_threads_tests, labelled "threads" instead: they drive
# several threads at once and run again under ThreadSanitizer, which builds only them
# (KORVANE_THREAD_TESTS_ONLY) through the target korvane_thread_tests. The cases named in
# REALTIME ("Suite" for all of a suite's, or "Suite.Case") judge a player or a paced call against
# the clock: they run in processes of their own, labelled "realtime" as well, which
# scripts/test-steps.sh runs after the others, so that the rest of the suite does not compete with
# them. korvane_test_file() gives one file definitions or dependencies.
function(korvane_tests component)
  cmake_parse_arguments(arg "" "" "LIBS;THREADS;REALTIME" ${ARGN})
  if(NOT TARGET korvane_thread_tests)
    add_custom_target(korvane_thread_tests)
  endif()
  if(NOT TARGET korvane_test_pch)
    # The test framework's headers and the standard ones most test files include, parsed once into
    # a precompiled header that every test program reuses: they are most of what a small test file
    # costs. The templates a precompiled header's own code uses are instantiated again at the end
    # of every file that includes it, so a header that few test files include costs the others more
    # than it saves them: the mocking framework (two files), fmt and the JSON library stay out.
    add_library(korvane_test_pch OBJECT "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_link_libraries(korvane_test_pch PRIVATE GTest::gtest)
    _korvane_test_settings(korvane_test_pch)
    target_precompile_headers(korvane_test_pch PRIVATE <gtest/gtest.h> <algorithm> <bitset> <chrono> <cmath>
      <complex> <cstring> <deque> <expected> <filesystem> <fstream> <functional> <memory> <numeric>
      <source_location> <span> <string> <thread> <vector>)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${component}/*_test.cpp")
  set(plain "")
  set(threaded "")
  foreach(src IN LISTS sources)
    get_filename_component(stem "${src}" NAME_WE)
    if(stem IN_LIST arg_THREADS)
      list(APPEND threaded "${src}")
    else()
      list(APPEND plain "${src}")
    endif()
  endforeach()
  string(REPLACE "-" "_" base "${component}")
  if(plain AND NOT KORVANE_THREAD_TESTS_ONLY)
    _korvane_test_program(${base}_tests ${component} "${plain}" "${arg_LIBS}" "${arg_REALTIME}")
  endif()
  if(threaded)
    # One label only: test discovery cannot hand a list of labels on to the tests it finds.
    _korvane_test_program(${base}_threads_tests threads "${threaded}" "${arg_LIBS}" "${arg_REALTIME}")
    add_dependencies(korvane_thread_tests ${base}_threads_tests)
  endif()
endfunction()

# What the test programs and their precompiled header share: the precompiled header is used only
# where the flags match the ones it was made with.
function(_korvane_test_settings target)
  # Test programs are compiled often and run briefly: the build may optimise them less than
  # the libraries they test (KORVANE_TEST_FLAGS), which keep their own flags. The work of a test
  # is the library's; measured over the whole optimised build, the test programs at -O0 took a
  # fifth less to compile than at -O1 and their cases no longer to run. For the same reason the
  # `asan` preset leaves the undefined-behaviour checks out of the test programs' own code: the
  # libraries keep them, memory errors are still caught everywhere, and a test file then compiles
  # in two thirds of the time (the two sanitizers' instrumentation of unoptimised code compounds).
  if(KORVANE_TEST_FLAGS)
    target_compile_options(${target} PRIVATE ${KORVANE_TEST_FLAGS})
  endif()
  # GCC 12 reports copies out of bounds inside std::string's own code where none can happen (its
  # flow analysis, which the precompiled header's inlining brings out in test files); a warning
  # there, not an error.
  target_compile_options(${target} PRIVATE -Wno-error=array-bounds -Wno-error=stringop-overflow)
  _korvane_pch_compiler_cache(${target})
endfunction()

function(_korvane_test_program target label sources libs realtime)
  add_executable(${target} ${sources})
  _korvane_test_settings(${target})
  target_precompile_headers(${target} REUSE_FROM korvane_test_pch)
  if(NOT TARGET korvane_test_main)
    add_library(korvane_test_main STATIC "${PROJECT_SOURCE_DIR}/tests/support/case_results/main.cpp")
    target_link_libraries(korvane_test_main PUBLIC GTest::gtest)
    _korvane_test_settings(korvane_test_main)
  endif()
  target_link_libraries(${target} PRIVATE ${libs} korvane_test_support GTest::gtest GTest::gmock korvane_test_main)
  _korvane_case_runs(${target} ${label} "${realtime}")
  foreach(src IN LISTS sources)
    get_filename_component(stem "${src}" NAME_WE)
    get_filename_component(dir "${src}" DIRECTORY)
    get_filename_component(component "${dir}" NAME)
    set_property(GLOBAL PROPERTY "korvane_test_program:${component}/${stem}" ${target})
  endforeach()
endfunction()

# The tests of a test program's cases (cmake/case_runs.cmake), declared when ctest starts from
# the program as built, so that a case added to a file needs no new configure step. A process
# per case cost a sanitizer run about twice the time of its cases: each process starts the
# program under the sanitizer and builds the tables its first case needs. Runs of up to
# KORVANE_CASES_PER_RUN cases share a process and still leave several runs to the processors.
set(KORVANE_CASES_PER_RUN 40)
function(_korvane_case_runs target label realtime)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  set(cases_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
  set(scripts "${PROJECT_SOURCE_DIR}/cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT "set(program [==[$<TARGET_FILE:${target}>]==])
set(cases_file [==[${cases_file}]==])
if(NOT EXISTS \"\${program}\")
  add_test([==[${target}/not-built]==] /bin/sh -c [==[echo \"\$1 is not built\"; exit 1]==] sh \"\${program}\")
  return()
endif()
if(NOT EXISTS \"\${cases_file}\" OR \"\${program}\" IS_NEWER_THAN \"\${cases_file}\"
   OR \"\${CMAKE_CURRENT_LIST_FILE}\" IS_NEWER_THAN \"\${cases_file}\"
   OR [==[${scripts}/case_runs.cmake]==] IS_NEWER_THAN \"\${cases_file}\")
  include([==[${scripts}/case_runs.cmake]==])
  korvane_case_runs(PROGRAM \"\${program}\" TARGET [==[${target}]==] LABEL [==[${label}]==]
    CACHE_HOME [==[${CMAKE_BINARY_DIR}/test-cache]==] RESULTS [==[${CMAKE_CURRENT_BINARY_DIR}/case-results/${target}]==]
    PER_RUN ${KORVANE_CASES_PER_RUN} SCRIPTS [==[${scripts}]==] REALTIME [==[${realtime}]==] OUT \"\${cases_file}\")
endif()
include(\"\${cases_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# korvane_test_file(<component> <file stem> [DEFINITIONS <name>=<value>...] [DEPENDS <target>...])
# Compile definitions a test file needs (which program it runs, as a name of
# support/built_paths.hpp: never a path, which would make the file miss the compiler cache in
# another checkout), given to the whole program that holds it so that the file is still compiled
# in a batch with its neighbours; and targets its program needs built first. Two files of one
# program may not give one name different values. Does nothing for a file that is not built (the
# ThreadSanitizer build makes only the threads programs).
function(korvane_test_file component stem)
  cmake_parse_arguments(arg "" "" "DEFINITIONS;DEPENDS" ${ARGN})
  get_property(target GLOBAL PROPERTY "korvane_test_program:${component}/${stem}")
  if(NOT target)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${component}/${stem}.cpp")
      message(FATAL_ERROR "korvane_test_file: no test file ${component}/${stem}.cpp")
    endif()
    return()
  endif()
  get_target_property(given ${target} COMPILE_DEFINITIONS)
  if(NOT given)
    set(given "")
  endif()
  foreach(definition IN LISTS arg_DEFINITIONS)
    string(REGEX REPLACE "=.*" "" name "${definition}")
    foreach(other IN LISTS given)
      if(other MATCHES "^${name}=" AND NOT other STREQUAL definition)
        message(FATAL_ERROR "korvane_test_file: ${component}/${stem} gives ${definition}, another file of ${target} ${other}")
      endif()
    endforeach()
    if(NOT definition IN_LIST given)
      target_compile_definitions(${target} PRIVATE "${definition}")
      list(APPEND given "${definition}")
    endif()
  endforeach()
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
endfunction()

# Embeds files into a target as constant bytes, in the order given. The generated header
# "<namespace as a path>.hpp" (e.g. korvane::embedded::presets -> "korvane/embedded/presets.hpp")
# declares `files()`, one korvane_base::EmbeddedFile (file name and bytes) per file. The bytes
# are pulled in by the assembler's .incbin, so large pictures cost no compile time, and each
# file is followed by a zero byte that its size does not count.
function(korvane_embed target)
  cmake_parse_arguments(arg "" "NAMESPACE" "FILES" ${ARGN})
  if(NOT arg_NAMESPACE OR NOT arg_FILES)
    message(FATAL_ERROR "korvane_embed(${target}): NAMESPACE and FILES are required")
  endif()
  string(REPLACE "::" "/" ns_path "${arg_NAMESPACE}")
  string(REPLACE "::" "_" sym_prefix "korvane_embedded_${arg_NAMESPACE}")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  set(header "${out_dir}/${ns_path}.hpp")
  set(source "${out_dir}/${ns_path}.cpp")

  set(asm "")
  set(decls "")
  set(entries "")
  set(deps "")
  set(i 0)
  foreach(file IN LISTS arg_FILES)
    get_filename_component(abs "${file}" ABSOLUTE)
    get_filename_component(name "${file}" NAME)
    set(sym "${sym_prefix}_${i}")
    string(APPEND asm "    \".balign 16\\n${sym}:\\n.incbin \\\"${abs}\\\"\\n${sym}_end:\\n.byte 0\\n\"\n")
    string(APPEND asm "    \".balign 8\\n${sym}_size:\\n.quad ${sym}_end - ${sym}\\n\"\n")
    string(APPEND decls "extern const char ${sym}[];\nextern const std::uint64_t ${sym}_size;\n")
    string(APPEND entries "        {\"${name}\", std::string_view(${sym}, ${sym}_size)},\n")
    foreach(kind IN ITEMS "" "_size")
      string(APPEND asm "    \".globl ${sym}${kind}\\n.hidden ${sym}${kind}\\n\"\n")
    endforeach()
    list(APPEND deps "${abs}")
    math(EXPR i "${i} + 1")
  endforeach()

  file(GENERATE OUTPUT "${header}" CONTENT "// Generated by korvane_embed: do not edit.
#pragma once
#include <span>

#include \"korvane_base/embedded_file.hpp\"

namespace ${arg_NAMESPACE} {

// The embedded files in the order they were listed. Constant; safe from any thread.
std::span<const korvane_base::EmbeddedFile> files() noexcept;

}  // namespace ${arg_NAMESPACE}
")
  file(GENERATE OUTPUT "${source}" CONTENT "// Generated by korvane_embed: do not edit.
#include \"${ns_path}.hpp\"

#include <array>
#include <cstdint>
#include <string_view>

asm(\".section .rodata\\n\"
${asm}    \".previous\\n\");

extern \"C\" {
${decls}}

namespace ${arg_NAMESPACE} {

std::span<const korvane_base::EmbeddedFile> files() noexcept {
    static const std::array<korvane_base::EmbeddedFile, ${i}> list = {{
${entries}    }};
    return list;
}

}  // namespace ${arg_NAMESPACE}
")
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${deps}" GENERATED TRUE)
  target_sources(${target} PRIVATE "${source}")
  target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
