# Batched compilation (a "unity build"): with KORVANE_UNITY_BATCH set to N > 1, the .cpp files of
# every library and program are compiled N at a time, each batch one translation unit that
# includes them in turn. The standard library, fmt, GoogleTest and our own headers are then parsed
# once per batch instead of once per file, which is most of what a test file or a small library
# file costs to compile.
#
# CMake's own UNITY_BUILD would do the same, but its batch files include the sources by absolute
# path: their text, and every __FILE__ in them (each GoogleTest assertion has one), would then name
# the checkout, and a clean clone in another folder (CI's) could never hit the compiler cache this
# checkout filled. These batch files include their sources by a path relative to themselves, which
# is the same in every checkout that keeps its build folder in the same place (build/<preset>).
#
# A file stays on its own when it has compile definitions, options or include folders of its own
# (korvane_test_file, for one), or when it is marked SKIP_UNITY_BUILD_INCLUSION: do that for a file
# whose file-local helpers (anonymous namespace, static) share a name with a neighbour's.
# Generated files (the embedded data) always stay on their own.
set(KORVANE_UNITY_BATCH "" CACHE STRING
  "Compile the .cpp files of each library and program in batches of this many (empty or 1: one by one)")
# Test programs may take another size. A batch shares more than the parsing of the frameworks'
# headers: every batch instantiates and compiles its own copy of the framework's, the containers'
# and our headers' templates (a third of an unoptimised test batch's time), and under the
# sanitizers instruments it too. Measured in processor time, the test programs of the optimised
# build (at -O0) compiled in batches of 16 in place of 8 took about a quarter less; two batches of
# eight test files compiled as one took a seventh less under the sanitizers (the asan preset). Files
# that declare the same file-local names still go to different batches, so few programs get
# fewer batches from sizes above 16.
set(KORVANE_UNITY_TEST_BATCH "" CACHE STRING
  "The batch size for the test programs (tests/); empty: as KORVANE_UNITY_BATCH")

# Sets `out` to the names a file declares at namespace level (its file-local helpers, constants and
# types among them), read from the lines that start in the first column, as our files are laid out:
# a name declared in two files of a batch would be declared twice in one translation unit, or would
# overload the other silently. Qualified definitions (`void Class::member(`) declare nothing new and
# are left out. The reading is rough; a clash it misses fails to compile, and the file is then
# marked SKIP_UNITY_BUILD_INCLUSION.
function(_korvane_unity_names file out)
  file(STRINGS "${file}" lines REGEX "^[A-Za-z]")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(namespace|using namespace|return|template|public|private|protected|case|default)([^A-Za-z0-9_]|$)")
      continue()
    endif()
    if(line MATCHES "^using +([A-Za-z0-9_:]*::)([A-Za-z_][A-Za-z0-9_]*)[^A-Za-z0-9_:]*$")
      # Kept with what it names: two files bringing in the same thing do not clash.
      list(APPEND names "${CMAKE_MATCH_2}=${CMAKE_MATCH_1}")
      continue()
    endif()
    if(line MATCHES "^(enum class|enum struct|class|struct|union|enum) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_2})
      continue()
    endif()
    string(REGEX MATCH "^[^(={;[]*" head "${line}")
    string(STRIP "${head}" head)
    if(head MATCHES "[ *&>]" AND head MATCHES "(^|[^:A-Za-z0-9_])([A-Za-z_][A-Za-z0-9_]*)$")
      list(APPEND names ${CMAKE_MATCH_2})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Puts the sources of one target into batches. Source properties are read in the folder that
# made the target, where they were set.
function(_korvane_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(batch_size ${KORVANE_UNITY_BATCH})
  file(RELATIVE_PATH rel_dir "${PROJECT_SOURCE_DIR}" "${dir}")
  if(KORVANE_UNITY_TEST_BATCH AND (rel_dir STREQUAL "tests" OR rel_dir MATCHES "^tests/"))
    set(batch_size ${KORVANE_UNITY_TEST_BATCH})
  endif()
  if(NOT batch_size GREATER 1)
    return()
  endif()
  set(kept "")
  set(batched "")
  foreach(src IN LISTS sources)
    set(alone TRUE)
    if(src MATCHES "\\.cpp$" AND NOT src MATCHES "\\$<")
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE abs)
      set(alone FALSE)
      foreach(property IN ITEMS GENERATED SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS
          COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value "${src}" DIRECTORY "${dir}" ${property})
        if(value)
          set(alone TRUE)
        endif()
      endforeach()
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${abs}" NORMALIZE inside)
      if(NOT inside)
        set(alone TRUE)
      elseif(NOT alone)
        # X11's headers define macros with everyday names (Complex, None, Bool, Status), which
        # would rewrite the code of every file after them in a batch.
        file(STRINGS "${abs}" x11 REGEX "^#include <(X11|GL)/")
        if(x11)
          set(alone TRUE)
        endif()
      endif()
    endif()
    if(alone)
      list(APPEND kept "${src}")
    else()
      list(APPEND batched "${abs}")
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  # Sorted, so that files of one folder, which share the most headers, share a batch; each file goes
  # into the first batch with room where no file declares a name it declares too.
  list(SORT batched)
  set(batches 0)
  foreach(abs IN LISTS batched)
    _korvane_unity_names("${abs}" names)
    set(chosen -1)
    set(index 0)
    while(chosen EQUAL -1 AND index LESS batches)
      list(LENGTH batch_${index}_files size)
      if(size LESS batch_size)
        set(chosen ${index})
        foreach(name IN LISTS names)
          if(name MATCHES "=")
            # A name brought in by `using` clashes with the same name declared, or brought in from
            # elsewhere.
            string(REGEX REPLACE "=.*" "" plain "${name}")
            set(others ${batch_${index}_names})
            list(FILTER others INCLUDE REGEX "^${plain}(=|$)")
            list(REMOVE_ITEM others "${name}")
          else()
            set(others ${batch_${index}_names})
            list(FILTER others INCLUDE REGEX "^${name}(=|$)")
          endif()
          # Counted, not tested for truth: a name such as N or NO is one of CMake's false constants.
          list(LENGTH others clashes)
          if(clashes GREATER 0)
            set(chosen -1)
            break()
          endif()
        endforeach()
      endif()
      math(EXPR index "${index} + 1")
    endwhile()
    if(chosen EQUAL -1)
      set(chosen ${batches})
      set(batch_${chosen}_files "")
      set(batch_${chosen}_names "")
      math(EXPR batches "${batches} + 1")
    endif()
    list(APPEND batch_${chosen}_files "${abs}")
    list(APPEND batch_${chosen}_names ${names})
  endforeach()

  set(out_dir "${CMAKE_BINARY_DIR}/unity/${target}")
  set(batch_files "")
  set(index 0)
  while(index LESS batches)
    list(LENGTH batch_${index}_files size)
    if(size EQUAL 1)
      list(APPEND kept ${batch_${index}_files})
    else()
      set(text "")
      foreach(abs IN LISTS batch_${index}_files)
        file(RELATIVE_PATH rel "${out_dir}" "${abs}")
        string(APPEND text "#include \"${rel}\"\n")
      endforeach()
      set(batch "${out_dir}/batch_${index}.cpp")
      # Rewritten only when its text changes, so that configuring again rebuilds nothing.
      file(CONFIGURE OUTPUT "${batch}" CONTENT "// Generated: files of this target compiled together.\n${text}" @ONLY)
      list(APPEND batch_files "${batch}")
      # Types in an anonymous namespace are meant for one file; GCC warns when a class uses one in
      # an included file, as it would in a header, and every file of a batch is included.
      set_source_files_properties("${batch}" DIRECTORY "${dir}" PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batch_files})
endfunction()

function(_korvane_unity_folder dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    _korvane_unity_target(${target})
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _korvane_unity_folder("${subdir}")
  endforeach()
endfunction()

# Called once, after every folder has made its targets and set its files' properties.
function(korvane_unity_all)
  if(KORVANE_UNITY_BATCH GREATER 1 OR KORVANE_UNITY_TEST_BATCH GREATER 1)
    _korvane_unity_folder("${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
