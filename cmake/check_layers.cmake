# Layer check: every #include "<folder>/..." of the sources under src/ and app/ must
# point to the including file's own layer or one below it (layers.txt); in a layer
# written "name (separate): folders", to the including file's own listed folder or a
# layer below, never to another folder of that layer.
#
#   cmake -DROOT=<tree> [-DLAYERS=<layer file>] -P cmake/check_layers.cmake
#
# ROOT defaults to the repository, LAYERS to ROOT/layers.txt. A file and an included
# path belong to the layer of the longest listed folder that holds them; an include
# is resolved against ROOT/src (includes that name no file there, such as system or
# third-party headers, are not checked). Fails naming file and line of every upward
# include, every include across the separate folders of one layer, and every source
# file that lies in no listed layer.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED ROOT)
  get_filename_component(ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
if(NOT DEFINED LAYERS)
  set(LAYERS "${ROOT}/layers.txt")
endif()
get_filename_component(LAYERS "${LAYERS}" ABSOLUTE)
if(NOT EXISTS "${LAYERS}")
  message(FATAL_ERROR "layer file not found: ${LAYERS}")
endif()

# ---- Layer file: folders and their layer numbers ----
file(STRINGS "${LAYERS}" layer_lines)
set(folders)
set(layer_count 0)
set(layer_names)
set(layer_separate)
foreach(line IN LISTS layer_lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([A-Za-z0-9_]+)[ \t]*(\\([ \t]*separate[ \t]*\\))?[ \t]*:(.*)$")
    message(FATAL_ERROR "${LAYERS}: line not of the form \"name: folders\" or \"name (separate): folders\": ${line}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(CMAKE_MATCH_2)
    list(APPEND layer_separate 1)
  else()
    list(APPEND layer_separate 0)
  endif()
  string(STRIP "${CMAKE_MATCH_3}" rest)
  string(REGEX REPLACE "[ \t]+" ";" rest "${rest}")
  foreach(folder IN LISTS rest)
    string(REGEX REPLACE "/+$" "" folder "${folder}")
    list(APPEND folders "${folder}")
    set("layer_of_${folder}" ${layer_count})
  endforeach()
  list(APPEND layer_names "${name}")
  math(EXPR layer_count "${layer_count} + 1")
endforeach()

# Layer number of a path relative to ROOT (longest listed folder holding it), or -1;
# the listed folder in folder_var.
function(layer_of path out_var folder_var)
  set(best "")
  set(best_length 0)
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" n)
    if(n GREATER best_length)
      string(FIND "${path}" "${folder}/" at)
      if(at EQUAL 0)
        set(best "${folder}")
        set(best_length ${n})
      endif()
    endif()
  endforeach()
  set(${folder_var} "${best}" PARENT_SCOPE)
  if(best STREQUAL "")
    set(${out_var} -1 PARENT_SCOPE)
  else()
    set(${out_var} ${layer_of_${best}} PARENT_SCOPE)
  endif()
endfunction()

# ---- Sources ----
file(GLOB_RECURSE sources RELATIVE "${ROOT}" LIST_DIRECTORIES false
     "${ROOT}/src/*.h" "${ROOT}/src/*.hpp" "${ROOT}/src/*.cpp" "${ROOT}/src/*.cc" "${ROOT}/src/*.c"
     "${ROOT}/app/*.h" "${ROOT}/app/*.hpp" "${ROOT}/app/*.cpp" "${ROOT}/app/*.cc" "${ROOT}/app/*.c")
list(SORT sources)

set(problems)
set(include_count 0)
foreach(source IN LISTS sources)
  layer_of("${source}" file_layer file_folder)
  if(file_layer EQUAL -1)
    list(APPEND problems "${source}: lies in no layer of ${LAYERS}")
    continue()
  endif()
  file(READ "${ROOT}/${source}" text)
  if(NOT text MATCHES "#[ \t]*include[ \t]*\"[^\"]*/")
    continue()
  endif()
  # One list element per line: characters that CMake lists treat specially go first.
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+/[^\"]+)\"")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    if(NOT EXISTS "${ROOT}/src/${included}")
      continue()
    endif()
    math(EXPR include_count "${include_count} + 1")
    layer_of("src/${included}" included_layer included_folder)
    if(included_layer EQUAL -1)
      list(APPEND problems "${source}:${number}: includes \"${included}\", which lies in no layer")
    elseif(included_layer GREATER file_layer)
      list(GET layer_names ${file_layer} from_name)
      list(GET layer_names ${included_layer} to_name)
      list(APPEND problems
           "${source}:${number}: upward include \"${included}\" (layer ${to_name} above ${from_name})")
    elseif(included_layer EQUAL file_layer AND NOT included_folder STREQUAL file_folder)
      list(GET layer_separate ${file_layer} separate)
      if(separate)
        list(GET layer_names ${file_layer} name)
        list(APPEND problems
             "${source}:${number}: include across separate folders \"${included}\" (${included_folder} beside ${file_folder} in layer ${name})")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH sources source_count)
if(problems)
  # One unwrapped line per problem (file:line: ...), then the failure.
  foreach(problem IN LISTS problems)
    message(NOTICE "${problem}")
  endforeach()
  list(LENGTH problems problem_count)
  message(FATAL_ERROR "layer check failed: ${problem_count} problem(s), listed above")
endif()
message(STATUS "layer check: ${source_count} files, ${include_count} includes between folders, none upward or across separate folders")
