# Configures the project against an empty front-end folder: the configure step must fail and say
# why; with the stand-in option it must pass.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/empty-dist)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/tree -G Ninja -DKELM_BENCHMARKS=OFF
          -DKELM_FRONTEND_DIST=${WORK}/empty-dist
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE errors)
if(code EQUAL 0)
  message(FATAL_ERROR "configure succeeded without a front end")
endif()
string(FIND "${errors}" "The front end is not built" at)
if(at EQUAL -1)
  message(FATAL_ERROR "configure failed without naming the missing front end:\n${errors}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/standin -G Ninja -DKELM_BENCHMARKS=OFF
          -DKELM_FRONTEND_DIST=${WORK}/empty-dist -DKELM_STANDIN_PAGE=ON
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE errors)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "configure with the stand-in page failed:\n${errors}")
endif()
string(FIND "${out}" "kelm assets: ${SOURCE}/assets/standin" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the stand-in option did not package the stand-in page:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
