# Run as a test: `cmake -DROOT=<source folder> -P check_layers.cmake`. Each library may include
# only the libraries below it: korvane_base -> orvik -> korvane_core -> piano_engine -> korvane;
# platform sits on korvane_base alone. Inside libs/korvane the same holds for the layers of
# cmake/korvane_layers.cmake. An include of a higher layer fails the test with the file and line
# that holds it.
include("${CMAKE_CURRENT_LIST_DIR}/korvane_layers.cmake")

set(layers
  "libs/korvane-base|orvik/,korvane_core/,piano_engine/,korvane/,platform/"
  "libs/platform|orvik/,korvane_core/,piano_engine/,korvane/"
  "libs/orvik|korvane_core/,piano_engine/,korvane/,platform/"
  "libs/korvane-core|piano_engine/,korvane/,platform/"
  "libs/piano-engine|korvane/,platform/")
set(include_line "^[ \t]*#[ \t]*include[ \t]*[<\"]")
set(faults "")
foreach(entry IN LISTS layers)
  string(REGEX REPLACE "[|,]" ";" parts "${entry}")
  list(GET parts 0 dir)
  list(SUBLIST parts 1 -1 forbidden)
  file(GLOB_RECURSE files "${ROOT}/${dir}/*.hpp" "${ROOT}/${dir}/*.cpp")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" includes REGEX "${include_line}")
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

set(inner "${ROOT}/libs/korvane/korvane")
list(LENGTH KORVANE_LAYERS listed)
file(GLOB_RECURSE files RELATIVE "${inner}" "${inner}/*.hpp" "${inner}/*.cpp")
foreach(rel IN LISTS files)
  korvane_layer_of("${rel}" own)
  file(STRINGS "${inner}/${rel}" includes REGEX "${include_line}korvane/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^.*include[ \t]*[<\"]korvane/([^>\"]*)[>\"].*$" "\\1" target "${line}")
    korvane_layer_of("${target}" theirs)
    if(theirs GREATER own)
      if(theirs EQUAL listed)
        set(name korvane)
      else()
        list(GET KORVANE_LAYERS ${theirs} name)
        string(REGEX REPLACE "\\|.*$" "" name "${name}")
      endif()
      string(APPEND faults "libs/korvane/korvane/${rel}: ${line} (a higher layer, ${name})\n")
    endif()
  endforeach()
endforeach()

if(faults)
  # Printed plainly first: a fatal error's text is wrapped, which breaks the lines apart.
  message("includes of a higher layer:\n${faults}")
  message(FATAL_ERROR "a library includes a layer above it")
endif()
