# Run as a test: `cmake -DROOT=<source folder> -P check_layers.cmake`. Each library may include
# only the libraries below it: korvane_base -> orvik -> korvane_core -> piano_engine -> korvane;
# platform sits on korvane_base alone. An include of a higher layer fails the test with the file
# and line that holds it.
set(layers
  "libs/korvane-base|orvik/,korvane_core/,piano_engine/,korvane/,platform/"
  "libs/platform|orvik/,korvane_core/,piano_engine/,korvane/"
  "libs/orvik|korvane_core/,piano_engine/,korvane/,platform/"
  "libs/korvane-core|piano_engine/,korvane/,platform/"
  "libs/piano-engine|korvane/,platform/")
set(faults "")
foreach(entry IN LISTS layers)
  string(REGEX REPLACE "[|,]" ";" parts "${entry}")
  list(GET parts 0 dir)
  list(SUBLIST parts 1 -1 forbidden)
  file(GLOB_RECURSE files "${ROOT}/${dir}/*.hpp" "${ROOT}/${dir}/*.cpp")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      foreach(prefix IN LISTS forbidden)
        if(line MATCHES "include[ \t]*[<\"]${prefix}")
          file(RELATIVE_PATH rel "${ROOT}" "${f}")
          string(APPEND faults "${rel}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes of a higher layer:\n${faults}")
endif()
