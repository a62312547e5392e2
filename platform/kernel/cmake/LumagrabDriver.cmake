# lumagrab_driver(<name> SOURCES ... [DEPENDS <lib>...] [OUTPUT_DIRECTORY <dir>] [EXCLUDE_FROM_ALL])
#
# Builds a driver module lib<name>.so as the kernel layer loads it: every symbol
# hidden except DriverEntry, so two modules built from one source (one per board)
# never bind to each other's functions once loaded side by side with RTLD_LOCAL.
# A module sees the driver-facing kernel headers (kernel_ddk) and what DEPENDS names,
# which may be only header-only targets (a board family's registers) and static driver
# libraries; nothing of user mode. LUMAGRAB_DRIVER_MODULE is the module's name, so a
# source built once per board picks its row of a traits table with it.
# Sources may be C (C11) or C++: a C source is built with -fshort-wchar, so its L"..."
# literals are 16-bit WCHAR strings (the C library's wide-character calls, which
# expect 32-bit wchar_t, are not for drivers; the Rtl string calls are).
# Callable from any folder. Every module declared gets a test that its imports are the
# kernel layer's and the C and C++ run times' only (driver_imports.<name>).
include_guard(GLOBAL)

set_property(GLOBAL PROPERTY LUMAGRAB_DRIVER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckDriverImports.sh)

function(lumagrab_driver target)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "OUTPUT_DIRECTORY" "SOURCES;DEPENDS" ${ARGN})
  set(exports ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DriverExports.map)
  if(ARG_EXCLUDE_FROM_ALL)
    add_library(${target} MODULE EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_library(${target} MODULE ${ARG_SOURCES})
    set_property(GLOBAL APPEND PROPERTY LUMAGRAB_DRIVERS ${target})
  endif()
  target_link_libraries(${target} PRIVATE kernel_ddk ${ARG_DEPENDS})
  target_compile_definitions(${target} PRIVATE LUMAGRAB_DRIVER_MODULE="${target}")
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C>:-fshort-wchar>)
  set_property(TARGET ${target} PROPERTY LUMAGRAB_DRIVER_DEPENDS ${ARG_DEPENDS})
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    C_STANDARD 11
    C_STANDARD_REQUIRED ON
    C_EXTENSIONS OFF
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    LINK_DEPENDS ${exports})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${exports}")
endfunction()

# Run once every folder has declared its modules (targets named in DEPENDS may be
# declared after the module that uses them): refuses a dependency that would carry
# user mode or another shared library into a driver, and adds the import tests.
function(_lumagrab_driver_checks)
  get_property(drivers GLOBAL PROPERTY LUMAGRAB_DRIVERS)
  get_property(script GLOBAL PROPERTY LUMAGRAB_DRIVER_CHECK_SCRIPT)
  foreach(driver IN LISTS drivers)
    get_property(depends TARGET ${driver} PROPERTY LUMAGRAB_DRIVER_DEPENDS)
    foreach(dep IN LISTS depends)
      if(NOT TARGET ${dep})
        message(FATAL_ERROR "driver ${driver}: DEPENDS ${dep} is not a target")
      endif()
      get_target_property(type ${dep} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "STATIC_LIBRARY")
        message(FATAL_ERROR "driver ${driver}: DEPENDS ${dep} is a ${type}; a driver links only "
                            "kernel_ddk, register targets and static driver libraries")
      endif()
    endforeach()
    if(NOT LUMAGRAB_FUZZ)
      add_test(NAME driver_imports.${driver}
               COMMAND sh ${script} $<TARGET_FILE:${driver}> $<TARGET_FILE:kernel>)
      set_tests_properties(driver_imports.${driver} PROPERTIES LABELS unit)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _lumagrab_driver_checks)
