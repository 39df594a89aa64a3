# The case runs (cmake/case_runs.cmake) report each planted case of FIXTURE (fixture.cpp) as it
# ended: run by ctest from a test file written the way a test program's is, once as is and once
# with a case that stops its process.
foreach(name IN ITEMS FIXTURE SCRIPTS CTEST WORK)
  if(NOT ${name})
    message(FATAL_ERROR "check.cmake needs -D${name}=")
  endif()
endforeach()
include("${SCRIPTS}/case_runs.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
korvane_case_runs(PROGRAM "${FIXTURE}" TARGET planted LABEL planted CACHE_HOME "${WORK}/cache"
  RESULTS "${WORK}/results" PER_RUN 3 SCRIPTS "${SCRIPTS}" OUT "${WORK}/CTestTestfile.cmake")

# ctest's closing lists, as "<name> (<Failed|Not Run|Skipped>)" entries.
function(ctest_outcome out_list out_text)
  execute_process(COMMAND "${CTEST}" --test-dir "${WORK}" -j2 --output-on-failure
    OUTPUT_VARIABLE text ERROR_VARIABLE text)
  string(REGEX MATCHALL "[0-9]+ - [^\n]+ \\((Failed|Not Run|Skipped)\\)" entries "${text}")
  list(TRANSFORM entries REPLACE "^[0-9]+ - " "")
  list(SORT entries)
  set(${out_list} "${entries}" PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

function(expect what got wanted)
  if(NOT got STREQUAL wanted)
    message(FATAL_ERROR "${what}:\n  got    ${got}\n  wanted ${wanted}")
  endif()
endfunction()

ctest_outcome(outcome text)
expect("ctest's lists" "${outcome}" "Numbers/PlantedParam.Even/1 (Failed);Planted.Fails (Failed);Planted.Skips (Skipped)")
foreach(said IN ITEMS "the planted failure" "Expected equality" "out of 8")
  string(FIND "${text}" "${said}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "ctest's output does not say \"${said}\":\n${text}")
  endif()
endforeach()

# A case that ends the process: its run fails, its cases are not taken as passed. Six cases in
# two runs, dealt out in turn: StopsTheProcessWhenAsked (the fourth) is in run 1 with Fails and
# the parameterised Even/1.
set(ENV{KORVANE_PLANTED_STOP} 1)
ctest_outcome(outcome text)
set(wanted "Numbers/PlantedParam.Even/1 (Not Run)" "Planted.Fails (Not Run)" "Planted.Skips (Skipped)"
  "Planted.StopsTheProcessWhenAsked (Not Run)" "planted/run-1 (Failed)")
expect("ctest's lists with the stop" "${outcome}" "${wanted}")
string(FIND "${text}" "before its cases had all ended" at)
if(at EQUAL -1)
  message(FATAL_ERROR "The stopped run does not say why:\n${text}")
endif()
message(STATUS "The case runs report every planted case as it ended.")
