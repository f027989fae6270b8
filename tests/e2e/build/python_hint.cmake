# Sets `python` to the -DPython3_EXECUTABLE argument a configure of the project takes.
# Searching for Python asks every candidate interpreter many questions, each through a launcher
# script where one is first on the path: most of a configure's time, and on a loaded machine
# minutes. The interpreter the build found, asked once where it really is, is given instead.
set(python)
if(PYTHON)
  execute_process(COMMAND ${PYTHON} -c "import sys; print(sys.executable)" TIMEOUT 270
                  RESULT_VARIABLE found OUTPUT_VARIABLE real OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(found EQUAL 0 AND EXISTS "${real}")
    set(python -DPython3_EXECUTABLE=${real})
  endif()
endif()
