# Run as a test: `cmake -DCHECK=<check_layers.cmake> -DFIXTURE=<planted> -P check_planted.cmake`.
# The layer check run over a small tree with includes planted across layers must name exactly
# the upward ones, and no include that stays within or below its layer.
execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${FIXTURE} -P "${CHECK}"
  RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE ignored)
if(result EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree with upward includes")
endif()
set(expected
  "libs/korvane/korvane/cli/listings.cpp: #include \"korvane/live/app.hpp\" (a higher layer, korvane)"
  "libs/korvane/korvane/player/player.hpp: #include \"korvane/keytake/take_player.hpp\" (a higher layer, korvane_midi)"
  "libs/korvane/korvane/sound/setup.hpp: #include \"korvane/cli/command.hpp\" (a higher layer, korvane_commands)")
string(REGEX MATCHALL "libs/[^\n]*" found "${output}")
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n" found "${found}")
  message(FATAL_ERROR "the layer check reported:\n${found}\n\nfull output:\n${output}")
endif()
