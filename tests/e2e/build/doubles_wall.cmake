cmake_minimum_required(VERSION 3.20)
# The doubles' wall (cmake/doubles.cmake) over small trees: each case writes one file into a tree
# that holds a double and its demo user, and names the breaches the check must report (a file
# beside the doubles but off their list is one). Then the real tree, which must have none.
include(${SOURCE}/cmake/doubles.cmake)
set(real_doubles ${KELM_DOUBLES})
set(KELM_DOUBLES sim/desktop.hpp sim/desktop.cpp)
set(KELM_DOUBLES_USERS main.cpp)

function(tree)
  file(REMOVE_RECURSE ${WORK})
  file(WRITE ${WORK}/src/sim/desktop.hpp "#pragma once\n")
  file(WRITE ${WORK}/src/sim/desktop.cpp "#include \"sim/desktop.hpp\"\n")
  file(WRITE ${WORK}/src/main.cpp "#include \"sim/desktop.hpp\"\n")
  # A header of the program with the double's file name, beside the files that include it.
  file(WRITE ${WORK}/src/uia/desktop.hpp "#pragma once\n")
endfunction()

set(failures 0)
foreach(case
    "uia/tree.cpp|#include \"sim/desktop.hpp\"|  src/uia/tree.cpp includes src/sim/desktop.hpp"
    "uia/tree.hpp|#  include <sim/desktop.hpp>  // \"x\"|  src/uia/tree.hpp includes src/sim/desktop.hpp"
    "uia/tree.cpp|#include \"../sim/desktop.hpp\"|  src/uia/tree.cpp includes src/sim/desktop.hpp"
    "perio/standin.cpp|#include \"sim/desktop.hpp\"|  src/perio/standin.cpp includes src/sim/desktop.hpp"
    "uia/tree.cpp|#include \"desktop.hpp\"|"
    "sim/desktop_input.cpp|#include \"desktop.hpp\"|  src/sim/desktop_input.cpp includes src/sim/desktop.hpp"
    "uia/tree.cpp|// #include \"sim/desktop.hpp\"|")
  string(REPLACE "|" ";" parts "${case}")
  list(POP_FRONT parts file text)
  tree()
  file(WRITE ${WORK}/src/${file} "${text}\n")
  kelm_doubles_breaches(${WORK} found)
  if(NOT "${found}" STREQUAL "${parts}")
    message(SEND_ERROR "${file} with '${text}': the check found '${found}', expected '${parts}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
# A double on the list that is not there.
tree()
file(REMOVE ${WORK}/src/sim/desktop.cpp)
kelm_doubles_breaches(${WORK} found)
if(NOT "${found}" STREQUAL "  src/sim/desktop.cpp is listed and does not exist")
  message(SEND_ERROR "a missing double: the check found '${found}'")
  math(EXPR failures "${failures} + 1")
endif()
file(REMOVE_RECURSE ${WORK})

set(KELM_DOUBLES ${real_doubles})
set(KELM_DOUBLES_USERS main.cpp desktop_view_linux.cpp)
kelm_doubles_breaches(${SOURCE} found)
if(found)
  message(SEND_ERROR "the source tree breaks the wall:\n${found}")
  math(EXPR failures "${failures} + 1")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the doubles' wall failed")
endif()
