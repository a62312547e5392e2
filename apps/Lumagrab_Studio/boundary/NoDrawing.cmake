# Fails when a source or header below FOLDER draws: an include of a drawing header
# (the drawing layer, the toolkit's device contexts, pens, fonts, brushes, bitmaps,
# colours and geometry, the widgets' context adapter) or a device-context handle.
# Tests and benchmarks draw on purpose and are left out. Each finding is printed as
# "file:line: text".
if(NOT FOLDER OR NOT IS_DIRECTORY "${FOLDER}")
  message(FATAL_ERROR "NoDrawing.cmake: FOLDER \"${FOLDER}\" is not a folder")
endif()
set(drawing_include [=[^[ 	]*#[ 	]*include[ 	]*[<"](gdi/|wx/(dc|dcclient|dcmemory|dcbuffer|graphics|pen|font|brush|bitmap|colour|gdicmn|image)\.h|widgets/DCAdapter\.h)]=])
set(device_context [=[(^|[^A-Za-z0-9_])(HDC|wxDC)([^A-Za-z0-9_]|$)]=])
file(GLOB_RECURSE files "${FOLDER}/*.h" "${FOLDER}/*.cpp" "${FOLDER}/*.inc")
list(SORT files)
set(found "")
list(FILTER files EXCLUDE REGEX "/(tests|bench)/")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${drawing_include}" OR line MATCHES "${device_context}")
      string(APPEND found "${file}:${number}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message("${found}")
  message(FATAL_ERROR "drawing below the views")
endif()
message(STATUS "no drawing in ${FOLDER}")
