# Runs the seam check (CHECK) over the fixture ROOT and succeeds only when the check
# fails naming exactly the unchecked row and the unchecked adapter.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -DFILES=app/wiring.cpp -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
message("${all}")
if(result EQUAL 0)
  message(FATAL_ERROR "the seam check passed a row and an adapter without asserts")
endif()
foreach(expected IN ITEMS "app/wiring.cpp:11: row ROUTER_HOOKS::unchecked_row has no type assert"
                          "app/wiring.cpp:6: adapter wiring_unchecked has no forwards assert")
  string(FIND "${all}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the seam check did not report: ${expected}")
  endif()
endforeach()
string(REGEX MATCHALL "has no (type|forwards) assert" hits "${all}")
list(LENGTH hits n)
if(NOT n EQUAL 2)
  message(FATAL_ERROR "expected two findings, the check reported ${n}")
endif()
