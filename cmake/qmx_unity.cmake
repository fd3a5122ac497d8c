# Unity builds (QMX_UNITY, QMX_UNITY_BATCH_SIZE, QMX_UNITY_OFF in CMakeLists.txt).
# Included at the end of the top-level CMakeLists.txt, once every target exists: the
# targets of each area's folders (src/<area>, tests/<area>; the core's folders, app/)
# are found from the folders themselves, so a new source or a new target of an area
# joins its batches with no list to edit. A source that must compile on its own can
# set SKIP_UNITY_BUILD_INCLUSION.
#
# File-local names (static functions, anonymous-namespace names, file-scope constants
# and macros) must be unique within an area: in a batch, two files' `static int
# parse(...)` would be one translation unit. The folders below still have files whose
# file-local names clash with another file's of the same folder (helpers such as
# `dump_map`, `In`, `Out`, `caller` written once per file), so they compile file by
# file until those names are made unique; a folder is taken off this list once it
# builds in batches.
set(QMX_UNITY_DEFAULT_OFF
    src/queue src/exec src/memory app src/comm src/config src/diag src/drivers/iprouter
    src/drivers/layered src/drivers/router src/drivers/serialrouter src/drivers/umd src/gpi
    src/net src/panel src/router src/statdev src/system src/tally src/web
    tests/comm tests/config/console tests/diag tests/drivers/inhouse tests/drivers/iprouter
    tests/drivers/layered tests/drivers/router tests/drivers/serialrouter
    tests/drivers/switcher tests/drivers/umd tests/exec tests/gpi tests/memory tests/net
    tests/panel tests/platform tests/statdev tests/system tests/tally tests/web tests/app
    tests/e2e)

function(qmx_unity_folder folder area)
  # Only folders this configuration added: tests/ ones only in a test build.
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${folder})
  if(NOT EXISTS ${folder}/CMakeLists.txt OR (relative MATCHES "^tests/" AND (NOT QMX_TESTS OR QMX_FUZZ)))
    return()
  endif()
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  set(on ${QMX_UNITY})
  if(area IN_LIST QMX_UNITY_OFF OR relative IN_LIST QMX_UNITY_DEFAULT_OFF)
    set(on OFF)
  endif()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      set_target_properties(${target} PROPERTIES UNITY_BUILD ${on}
                            UNITY_BUILD_BATCH_SIZE ${QMX_UNITY_BATCH_SIZE})
    endif()
  endforeach()
endfunction()

foreach(area IN LISTS QMX_AREAS)
  qmx_unity_folder(${CMAKE_SOURCE_DIR}/src/${area} ${area})
  qmx_unity_folder(${CMAKE_SOURCE_DIR}/tests/${area} ${area})
endforeach()
# The core library is one target over four folders: any of them in QMX_UNITY_OFF
# turns it off; their test programs each follow their own folder.
set(core_on ON)
foreach(folder IN LISTS QMX_CORE_FOLDERS)
  if(folder IN_LIST QMX_UNITY_OFF OR "src/${folder}" IN_LIST QMX_UNITY_DEFAULT_OFF)
    set(core_on OFF)
  endif()
  qmx_unity_folder(${CMAKE_SOURCE_DIR}/tests/${folder} ${folder})
endforeach()
if(core_on AND QMX_UNITY)
  set_target_properties(qmx_core PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QMX_UNITY_BATCH_SIZE})
endif()
qmx_unity_folder(${CMAKE_SOURCE_DIR}/app app)
qmx_unity_folder(${CMAKE_SOURCE_DIR}/tests/app app)
# The black-box suite's one program.
qmx_unity_folder(${CMAKE_SOURCE_DIR}/tests/e2e e2e)
