# The layers of libs/korvane, lowest first. Each layer is a static library linked to the one
# below it, and a file may include only headers of its own layer and of those below
# (cmake/check_layers.cmake, run as the test "layering", enforces it). An entry names a folder of
# libs/korvane/korvane or, where a name the programs share must keep its folder and namespace
# (`korvane::desktop::known_folder`, `korvane::live::label`), a single file without its
# extension; the longest entry that matches a path decides. Folders not listed here belong to the
# top layer, `korvane`, the one the programs and plug-ins link and that carries all the others.
set(KORVANE_LAYERS
  # Texts, channels, product facts, files, presets, key touch, the embedded data; the hold a
  # test installs in every render, the tool's and a video's alike.
  "korvane_common|text chan product files presets touch embedded desktop/known_folders live/label live/panels cli/render_hold"
  # Sound set-up from knob values and presets; clips made from it.
  "korvane_sound|sound clips"
  # The player with its audio outputs, and the records it holds of the layers above it: the
  # MIDI output port it passes thru to and the key take it records into.
  "korvane_player|player shared_out exclusive_out midiout/port keytake/key_take"
  # Playing to MIDI outputs and back from key takes, on the player's threads.
  "korvane_midi|midiout keytake"
  # The song videos: drawing, pictures, encoding, the job. A picture's note colour is asked for
  # over OSC too, so the small picture it is found from sits here.
  "korvane_video|video video/hand/small_picture"
  # The OSC server.
  "korvane_osc|osc"
  # The video front end: requests, choices and news, sent over OSC.
  "korvane_video_front|video/hand"
  # The tool's commands.
  "korvane_commands|cli play compare video/run"
)

# Entries of the top layer that sit inside a listed folder: the video box's drawing keeps the
# video front's folder and namespace but draws with the window's toolkit and widgets, so it is
# built into the window's library (libs/korvane/CMakeLists.txt).
set(KORVANE_TOP "video/hand/ui")

# Sets `out` to the index in KORVANE_LAYERS of the layer that holds `rel` (a path below
# libs/korvane/korvane), or to the number of listed layers for the top one.
function(korvane_layer_of rel out)
  string(REGEX REPLACE "\\.[^./]*$" "" stem "${rel}")
  set(best -1)
  set(best_length -1)
  set(index 0)
  foreach(entry IN LISTS KORVANE_LAYERS)
    string(REGEX REPLACE "^[^|]*\\|" "" prefixes "${entry}")
    string(REPLACE " " ";" prefixes "${prefixes}")
    foreach(prefix IN LISTS prefixes)
      string(LENGTH "${prefix}" length)
      if((stem STREQUAL prefix OR stem MATCHES "^${prefix}/") AND length GREATER best_length)
        set(best ${index})
        set(best_length ${length})
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  foreach(prefix IN LISTS KORVANE_TOP)
    string(LENGTH "${prefix}" length)
    if((stem STREQUAL prefix OR stem MATCHES "^${prefix}/") AND length GREATER best_length)
      set(best ${index})
      set(best_length ${length})
    endif()
  endforeach()
  if(best EQUAL -1)
    set(best ${index})
  endif()
  set(${out} ${best} PARENT_SCOPE)
endfunction()
