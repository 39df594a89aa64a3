# Read by ctest before the tests start (each test program's include file, written by
# _korvane_case_runs in KorvaneHelpers.cmake). Lists a test program's cases and writes the tests
# that run them into OUT:
#   <target>/run-<k>   runs a few dozen of the cases in one process (case_run.sh), a fixture of
#                      those cases' tests;
#   <suite>.<case>     one per case, which passes or fails as its run recorded (case_result.sh).
# The cases that REALTIME names ("Suite" or "Suite.Case") go into runs of their own,
# <target>/realtime-<k>, labelled "realtime" as well, so that they can be run apart.
function(korvane_case_runs)
  cmake_parse_arguments(arg "" "PROGRAM;TARGET;LABEL;CACHE_HOME;RESULTS;PER_RUN;SCRIPTS;OUT" "REALTIME" ${ARGN})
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
  set(plain "")
  set(realtime "")
  foreach(case IN LISTS cases)
    # (list(FIND), not IN_LIST: ctest reads this file under the oldest policies.)
    string(REGEX REPLACE "\\..*" "" suite "${case}")
    list(FIND arg_REALTIME "${case}" named_case)
    list(FIND arg_REALTIME "${suite}" named_suite)
    if(named_case GREATER -1 OR named_suite GREATER -1)
      list(APPEND realtime "${case}")
    else()
      list(APPEND plain "${case}")
    endif()
  endforeach()
  set(text "")
  _korvane_deal_cases(run "${arg_LABEL}" "${plain}")
  _korvane_deal_cases(realtime "${arg_LABEL};realtime" "${realtime}")
  file(WRITE "${arg_OUT}" "${text}")
endfunction()

# Deals `cases` out to runs named <target>/<kind>-<k> labelled `labels`, appending their tests to
# `text` in the caller's scope.
macro(_korvane_deal_cases kind labels cases)
  set(_cases "${cases}")
  list(LENGTH _cases _count)
  math(EXPR _runs "(${_count} + ${arg_PER_RUN} - 1) / ${arg_PER_RUN}")
  set(_index 0)
  foreach(_case IN LISTS _cases)
    # Dealt out in turn: a suite's cases (of which some are slow, alike) go to different runs,
    # which then take about as long as each other. The tables a process builds on first use are
    # the program's, whichever case needs them first.
    math(EXPR _run "${_index} % ${_runs}")
    string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" _file_name "${_case}")
    string(APPEND text "add_test([==[${_case}]==] [==[${arg_SCRIPTS}/case_result.sh]==]
  [==[${arg_RESULTS}/${kind}-${_run}/${_file_name}]==] [==[${arg_TARGET}/${kind}-${_run}]==])
set_tests_properties([==[${_case}]==] PROPERTIES FIXTURES_REQUIRED [==[${arg_TARGET}/${kind}-${_run}]==]
  LABELS [==[${labels}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])
")
    string(APPEND _run_cases_${_run} ":${_case}")
    math(EXPR _index "${_index} + 1")
  endforeach()
  if(_runs GREATER 0)
    math(EXPR _last "${_runs} - 1")
    foreach(_run RANGE ${_last})
      string(SUBSTRING "${_run_cases_${_run}}" 1 -1 _filter)
      set(_run_cases_${_run} "")
      string(APPEND text "add_test([==[${arg_TARGET}/${kind}-${_run}]==] [==[${arg_SCRIPTS}/case_run.sh]==]
  [==[${arg_RESULTS}/${kind}-${_run}]==] [==[${arg_PROGRAM}]==] [==[${_filter}]==])
set_tests_properties([==[${arg_TARGET}/${kind}-${_run}]==] PROPERTIES FIXTURES_SETUP [==[${arg_TARGET}/${kind}-${_run}]==]
  LABELS [==[${labels}]==] WORKING_DIRECTORY [==[${folder}]==] ENVIRONMENT [==[XDG_CACHE_HOME=${arg_CACHE_HOME}]==])
")
    endforeach()
  endif()
endmacro()
