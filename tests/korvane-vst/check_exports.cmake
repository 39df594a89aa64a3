# Run as a test: `cmake -DMODULE=<korvane_vst.so> -P check_exports.cmake`. The module exports the
# three entry points a host looks for and nothing else: any other symbol could bind to a host's or
# another plug-in's symbol of the same name.
execute_process(COMMAND nm -D --defined-only "${MODULE}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm could not read ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "GetPluginFactory;ModuleEntry;ModuleExit")
  message(FATAL_ERROR "the module exports: ${names}")
endif()
