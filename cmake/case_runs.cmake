# Read by ctest before the tests start (each test program's include file, written by
# _korvane_case_runs in KorvaneHelpers.cmake). Lists a test program's cases and writes the tests
# that run them into OUT:
#   <target>/run-<k>   runs a few dozen of the cases in one process (case_run.sh), a fixture of
#                      those cases' tests;
#   <suite>.<case>     one per case, which passes or fails as its run recorded (case_result.sh).
function(korvane_case_runs)
  cmake_parse_arguments(arg "" "PROGRAM;TARGET;LABEL;CACHE_HOME;RESULTS;PER_RUN;SCRIPTS;OUT" "" ${ARGN})
  get_filename_component(folder "${arg_PROGRAM}" DIRECTORY)
  execute_process(COMMAND "${arg_PROGRAM}" --gtest_list_tests WORKING_DIRECTORY "${folder}" TIMEOUT 60
    RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    string(REPLACE "]==]" "] ==]" errors "${errors}")
    file(WRITE "${arg_OUT}" "add_test([==[${arg_TARGET}/listing]==] /bin/sh -c [==[printf '%s\\n' \"$1\"; exit 1]==] sh
  [==[${arg_PROGRAM} --gtest_list_tests ended with ${status}: ${errors}]==])
set_tests_properties([==[${arg_TARGET}/listing]==] PROPERTIES LABELS [==[${arg_LABEL}]==])
")
    return()
  endif()

  # "Suite." then "  Case" lines; parameterised ones carry a "  # GetParam() = ..." comment.
  string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(cases "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)$" AND suite)
      list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(LENGTH cases count)
  math(EXPR runs "(${count} + ${arg_PER_RUN} - 1) / ${arg_PER_RUN}")

  set(text "")
  set(index 0)
  foreach(case IN LISTS cases)
    # Dealt out in turn: a suite's cases (of which some are slow, alike) go to different runs,
    # which then take about as long as each other. The tables a process builds on first use are
    # the program's, whichever case needs them first.
    math(EXPR run "${index} % ${runs}")
    string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" file_name "${case}")
    string(APPEND text "add_test([==[${case}]==] [==[${arg_SCRIPTS}/case_result.sh]==]
  [==[${arg_RESULTS}/${run}/${file_name}]==] [==[${arg_TARGET}/run-${run}]==])
set_tests_properties([==[${case}]==] PROPERTIES FIXTURES_REQUIRED [==[${arg_TARGET}/run-${run}]==]
  LABELS [==[${arg_LABEL}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])
")
    string(APPEND run_cases_${run} ":${case}")
    math(EXPR index "${index} + 1")
  endforeach()
  if(runs GREATER 0)
    math(EXPR last "${runs} - 1")
    foreach(run RANGE ${last})
      string(SUBSTRING "${run_cases_${run}}" 1 -1 filter)
      string(APPEND text "add_test([==[${arg_TARGET}/run-${run}]==] [==[${arg_SCRIPTS}/case_run.sh]==]
  [==[${arg_RESULTS}/${run}]==] [==[${arg_PROGRAM}]==] [==[${filter}]==])
set_tests_properties([==[${arg_TARGET}/run-${run}]==] PROPERTIES FIXTURES_SETUP [==[${arg_TARGET}/run-${run}]==]
  LABELS [==[${arg_LABEL}]==] WORKING_DIRECTORY [==[${folder}]==] ENVIRONMENT [==[XDG_CACHE_HOME=${arg_CACHE_HOME}]==])
")
    endforeach()
  endif()
  file(WRITE "${arg_OUT}" "${text}")
endfunction()
