# The test doubles: the simulated desktop, the EXACT stand-in on it and the headless host. They
# are listed by name, wherever they live, and build the library kelm_doubles, which tests, tools,
# benchmarks and the Linux demo link and the Windows program never does. A double goes on this
# list, headers included; nothing else picks it out of src/.
set(KELM_DOUBLES
    platform/sim/automation.cpp
    platform/sim/automation.hpp
    platform/sim/demo.cpp
    platform/sim/demo.hpp
    platform/sim/desktop.cpp
    platform/sim/desktop.hpp
    platform/sim/desktop_activation.cpp
    platform/sim/desktop_com.cpp
    platform/sim/desktop_errors.cpp
    platform/sim/desktop_gdi.cpp
    platform/sim/desktop_geometry.cpp
    platform/sim/desktop_input.cpp
    platform/sim/desktop_processes.cpp
    platform/sim/desktop_rendering.cpp
    platform/sim/desktop_shared.hpp
    platform/sim/desktop_windows.cpp
    platform/sim/element.cpp
    platform/sim/element.hpp
    platform/sim/exact/exact_app.cpp
    platform/sim/exact/exact_app.hpp
    platform/sim/exact/perio_row.cpp
    platform/sim/exact/perio_row.hpp
    platform/sim/faults.cpp
    platform/sim/faults.hpp
    platform/sim/framebuffer.cpp
    platform/sim/framebuffer.hpp
    shell/headless/host.cpp
    shell/headless/host.hpp)
# The Linux demo drives the simulated desktop: its entry and its view of that desktop alone of the
# program's own files may include a double.
set(KELM_DOUBLES_USERS main.cpp desktop_view_linux.cpp)

# kelm_doubles_breaches(ROOT OUT): what breaks the wall in the tree at ROOT, one line each: a
# listed double that is missing, a file of the program that includes a double's header (a double
# kept off the list is one such file as soon as it builds on another double).
function(kelm_doubles_breaches root out)
  set(src ${root}/src)
  set(doubles)
  set(breaches)
  foreach(rel ${KELM_DOUBLES})
    if(NOT EXISTS ${src}/${rel})
      list(APPEND breaches "  src/${rel} is listed and does not exist")
    endif()
    list(APPEND doubles ${src}/${rel})
  endforeach()
  file(GLOB_RECURSE product ${src}/*.cpp ${src}/*.hpp ${src}/*.h)
  list(REMOVE_ITEM product ${doubles})
  foreach(rel ${KELM_DOUBLES_USERS})
    list(REMOVE_ITEM product ${src}/${rel})
  endforeach()
  foreach(file ${product})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    get_filename_component(dir ${file} DIRECTORY)
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]+)[\">].*" "\\1" name "${line}")
      # Where the compiler looks: beside the file for a quoted name, then src/.
      get_filename_component(target ${name} ABSOLUTE BASE_DIR ${dir})
      if(line MATCHES "include[ \t]*<" OR NOT EXISTS ${target})
        get_filename_component(target ${name} ABSOLUTE BASE_DIR ${src})
      endif()
      if(target IN_LIST doubles)
        file(RELATIVE_PATH who ${root} ${file})
        file(RELATIVE_PATH what ${root} ${target})
        list(APPEND breaches "  ${who} includes ${what}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${breaches}" PARENT_SCOPE)
endfunction()

# Fails the configuration where the wall is broken.
function(kelm_check_doubles_wall)
  kelm_doubles_breaches(${CMAKE_SOURCE_DIR} breaches)
  if(breaches)
    list(JOIN breaches "\n" text)
    message(FATAL_ERROR "the test doubles' wall is broken (a double goes on the list in "
                        "cmake/doubles.cmake; tests, tools and the Linux demo alone include "
                        "one):\n${text}")
  endif()
endfunction()
