# lumagrab_driver(<name> SOURCES ... [DEPENDS <lib>...] [OUTPUT_DIRECTORY <dir>])
#
# Builds a driver module lib<name>.so as the kernel layer loads it: every symbol
# hidden except DriverEntry, so two modules built from one source (one per board)
# never bind to each other's functions once loaded side by side with RTLD_LOCAL.
include_guard(GLOBAL)

set(LUMAGRAB_DRIVER_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/DriverExports.map)

function(lumagrab_driver target)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE kernel ${ARG_DEPENDS} Threads::Threads)
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    LINK_DEPENDS ${LUMAGRAB_DRIVER_EXPORTS})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${LUMAGRAB_DRIVER_EXPORTS}")
endfunction()
