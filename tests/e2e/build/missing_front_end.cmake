# Configures the project against an empty front-end folder: the configure step must fail and say
# why; with the stand-in option it must pass. Each configure takes seconds; one that has not
# ended within its bound fails here with what it printed so far, so that the step it hung in
# shows (ctest's own time-out would only kill it).
set(bound 270)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/empty-dist)
include(${CMAKE_CURRENT_LIST_DIR}/python_hint.cmake)
function(configure name)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name} -G Ninja -DKELM_BENCHMARKS=OFF
            -DKELM_FRONTEND_DIST=${WORK}/empty-dist ${python} ${ARGN}
    TIMEOUT ${bound}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE errors)
  if(NOT code MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the configure of ${name} did not end within ${bound} s (${code}); "
                        "its output so far:\n${out}\n${errors}")
  endif()
  set(code ${code} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

configure(tree)
if(code EQUAL 0)
  message(FATAL_ERROR "configure succeeded without a front end")
endif()
string(FIND "${errors}" "The front end is not built" at)
if(at EQUAL -1)
  message(FATAL_ERROR "configure failed without naming the missing front end:\n${errors}")
endif()
# The same tree, as a user would go on: the compilers it found are not looked for again.
configure(tree -DKELM_STANDIN_PAGE=ON)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "configure with the stand-in page failed:\n${errors}")
endif()
string(FIND "${out}" "kelm assets: ${SOURCE}/assets/standin" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the stand-in option did not package the stand-in page:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
