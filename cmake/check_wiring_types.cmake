# Seam check of the composition root: every hook row a wiring file fills has its
# compile-time type assert in that file, and every adapter the wiring files define
# (a function with parameters) states how its parameters reach its callee
# (app/wiring_types.h). The asserts themselves are checked by the compiler; this
# check makes sure none is missing, so that a row or an adapter added later cannot
# hand an index on through a narrower type unnoticed.
#
#   cmake -DROOT=<tree> [-DFILES=<files relative to ROOT>] -P cmake/check_wiring_types.cmake
#
# Row fills recognised: "<table>.<row> = <rhs>;" where <table> is an alias declared as
# "<TABLE>& <alias> = ...;" or a table variable named <table>_hooks or <table>_services
# (type: the name in capitals), and ".<row> = <rhs>," inside "<TABLE> <name> = {".
# A fill needs "&<TABLE>::<row>," or "&<TABLE>::<row>>" (row_is) or
# "decltype(<TABLE>::<row>)" in the same file; a lambda without parameters ("[] {")
# hands nothing on and needs none. An adapter, a function defined at the start of a
# line with at least one named parameter, needs "forwards<&<name>," or
# "params_of<&<name>>".
# Fails naming file and line of each missing assert.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED ROOT)
  get_filename_component(ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
if(NOT DEFINED FILES)
  set(FILES app/wiring.cpp app/console_wiring.cpp app/startup_hooks.cpp app/tally_wiring.cpp app/comm_wiring.cpp app/gpi_wiring.cpp)
endif()

set(problems)
set(fills 0)
set(adapters 0)
foreach(relative IN LISTS FILES)
  set(path "${ROOT}/${relative}")
  if(NOT EXISTS "${path}")
    list(APPEND problems "${relative}: file not found")
    continue()
  endif()
  file(READ "${path}" content)
  file(STRINGS "${path}" lines)
  set(line_no 0)
  set(designated_table "")
  foreach(line IN LISTS lines)
    math(EXPR line_no "${line_no} + 1")
    # Table aliases: "ROUTER_HOOKS& router = router_hooks;"
    if(line MATCHES "^[ \t]+([A-Z][A-Z0-9_]*)& ([a-z_][a-z0-9_]*) = [A-Za-z_:]+;")
      set("alias_${CMAKE_MATCH_2}" "${CMAKE_MATCH_1}")
      continue()
    endif()
    # Start and end of a designated table: "STARTUP_HOOKS startup_hooks = {" ... "};"
    if(line MATCHES "^([A-Z][A-Z0-9_]*) [a-z_][a-z0-9_]* = {$")
      set(designated_table "${CMAKE_MATCH_1}")
      continue()
    endif()
    if(line MATCHES "^};")
      set(designated_table "")
      continue()
    endif()
    set(table "")
    set(row "")
    set(rhs "")
    if(NOT designated_table STREQUAL "" AND line MATCHES "^[ \t]+\\.([A-Za-z_][A-Za-z0-9_]*) = ([^,]+),")
      set(table "${designated_table}")
      set(row "${CMAKE_MATCH_1}")
      set(rhs "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^[ \t]+([a-z_][a-z0-9_]*)\\.([A-Za-z_][A-Za-z0-9_]*) = (.+)$")
      set(var "${CMAKE_MATCH_1}")
      set(row "${CMAKE_MATCH_2}")
      set(rhs "${CMAKE_MATCH_3}")
      if(DEFINED "alias_${var}")
        set(table "${alias_${var}}")
      elseif(var MATCHES "_(hooks|services)$")
        string(TOUPPER "${var}" table)
      endif()
    endif()
    if(NOT table STREQUAL "")
      if(rhs MATCHES "^\\[\\] ?\\{" OR rhs MATCHES "^\\[\\]\\(\\) ?\\{")
        continue()
      endif()
      math(EXPR fills "${fills} + 1")
      string(FIND "${content}" "&${table}::${row}," at1)
      string(FIND "${content}" "&${table}::${row}>" at2)
      string(FIND "${content}" "decltype(${table}::${row})" at3)
      if(at1 EQUAL -1 AND at2 EQUAL -1 AND at3 EQUAL -1)
        list(APPEND problems "${relative}:${line_no}: row ${table}::${row} has no type assert")
      endif()
      continue()
    endif()
    # Adapters: a definition at the start of a line with a parameter after "(".
    if(line MATCHES ";[ \t]*$")
      continue()
    endif()
    if(line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>]*[ \t*&]+([a-z_][A-Za-z0-9_]*)\\(([^)]*)")
      set(name "${CMAKE_MATCH_1}")
      string(STRIP "${CMAKE_MATCH_2}" params)
      if(name MATCHES "^(static_assert|if|for|while|switch|return)$" OR params STREQUAL "" OR params STREQUAL "void")
        continue()
      endif()
      # A stand-in whose parameters have no names hands nothing on.
      if(NOT params MATCHES "[A-Za-z0-9_][ \t*&]+[A-Za-z_][A-Za-z0-9_]*([ \t]*,|[ \t]*$)")
        continue()
      endif()
      math(EXPR adapters "${adapters} + 1")
      string(FIND "${content}" "forwards<&${name}," at1)
      string(FIND "${content}" "params_of<&${name}>" at2)
      if(at1 EQUAL -1 AND at2 EQUAL -1)
        list(APPEND problems "${relative}:${line_no}: adapter ${name} has no forwards assert")
      endif()
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n" report)
  message(FATAL_ERROR "${report}")
endif()
message(STATUS "wiring types: ${fills} row fills and ${adapters} adapters asserted")
