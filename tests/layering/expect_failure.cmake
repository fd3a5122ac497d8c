# Runs the layer check (CHECK) over ROOT with LAYERS and succeeds only when the check
# fails and its report holds EXPECT (file:line:) on an "upward include" line.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -DLAYERS=${LAYERS} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
message("${all}")
if(result EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree with an upward include")
endif()
string(FIND "${all}" "${EXPECT} upward include" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the layer check failed without naming ${EXPECT}")
endif()
# Nothing else is reported: the legal includes of the tree pass.
string(REGEX MATCHALL "upward include" hits "${all}")
list(LENGTH hits n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one upward include, the check reported ${n}")
endif()
