# The Windows program's resources (manifest, icon, version information) and its per-user NSIS
# installer, built with every Windows build. The package information is read from
# src/config/context.hpp, where the program itself takes it from; the publisher (the product's
# maker) is a setting of the build. Signing: set KELM_SIGN_PKCS12 (and KELM_SIGN_PASSWORD_FILE
# when the certificate has a password, KELM_SIGN_TIMESTAMP_URL for a time-stamp server that keeps
# the signatures valid after the certificate expires); none by default.
set(KELM_PUBLISHER "Kelm" CACHE STRING
    "The product's maker: the program's company name and the installer's publisher")
set(KELM_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 certificate that signs the program and installer")
set(KELM_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the certificate's password")
set(KELM_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signatures")

file(READ ${CMAKE_SOURCE_DIR}/src/config/context.hpp KELM_CONTEXT_HPP)
foreach(field PRODUCT_NAME VERSION PACKAGE_NAME PACKAGE_AUTHORS PACKAGE_DESCRIPTION)
  if(NOT KELM_CONTEXT_HPP MATCHES "std::string_view ${field} = \"([^\"]*)\"")
    message(FATAL_ERROR "kelm: ${field} not found in src/config/context.hpp")
  endif()
  set(KELM_${field} "${CMAKE_MATCH_1}")
endforeach()
if(NOT KELM_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "kelm: version ${KELM_VERSION} is not MAJOR.MINOR.PATCH")
endif()
set(KELM_VERSION_QUAD "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
set(KELM_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KELM_PACKAGING ${CMAKE_SOURCE_DIR}/packaging/windows)
set(KELM_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(KELM_ICON ${KELM_PACKAGING_OUT}/kelm.ico)
add_custom_command(
  OUTPUT ${KELM_ICON}
  COMMAND Python3::Interpreter ${KELM_PACKAGING}/make-icon.py ${KELM_ICON}
  DEPENDS ${KELM_PACKAGING}/make-icon.py
  COMMENT "Drawing the application icon"
  VERBATIM)
set(KELM_MANIFEST ${KELM_PACKAGING_OUT}/kelm.manifest)
configure_file(${KELM_PACKAGING}/kelm.manifest.in ${KELM_MANIFEST} @ONLY)
configure_file(${KELM_PACKAGING}/kelm.rc.in ${KELM_PACKAGING_OUT}/kelm.rc @ONLY)
enable_language(RC)
target_sources(kelm PRIVATE ${KELM_PACKAGING_OUT}/kelm.rc)
set_source_files_properties(${KELM_PACKAGING_OUT}/kelm.rc PROPERTIES
                            OBJECT_DEPENDS "${KELM_ICON};${KELM_MANIFEST}")

find_program(KELM_MAKENSIS makensis)
if(NOT KELM_MAKENSIS)
  message(FATAL_ERROR "kelm: makensis is missing (Debian package nsis; scripts/setup installs it)")
endif()
set(KELM_SIGN_ARGS)
if(KELM_SIGN_PKCS12)
  find_program(KELM_OSSLSIGNCODE osslsigncode)
  if(NOT KELM_OSSLSIGNCODE OR NOT EXISTS ${KELM_SIGN_PKCS12})
    message(FATAL_ERROR "kelm: signing needs osslsigncode and the file KELM_SIGN_PKCS12 names")
  endif()
  set(KELM_SIGN_ARGS --pkcs12 ${KELM_SIGN_PKCS12})
  if(KELM_SIGN_PASSWORD_FILE)
    list(APPEND KELM_SIGN_ARGS --password-file ${KELM_SIGN_PASSWORD_FILE})
  endif()
  if(KELM_SIGN_TIMESTAMP_URL)
    list(APPEND KELM_SIGN_ARGS --timestamp ${KELM_SIGN_TIMESTAMP_URL})
  endif()
  message(STATUS "kelm: the program and its installer are signed with ${KELM_SIGN_PKCS12}")
endif()
set(KELM_INSTALLER ${CMAKE_BINARY_DIR}/kelm-setup.exe)
add_custom_command(
  OUTPUT ${KELM_INSTALLER}
  COMMAND ${KELM_PACKAGING}/make-installer --exe $<TARGET_FILE:kelm> --version ${KELM_VERSION}
          --identifier ${KELM_APP_IDENTIFIER} --publisher ${KELM_PUBLISHER}
          --icon ${KELM_ICON} --out ${KELM_INSTALLER} ${KELM_SIGN_ARGS}
  DEPENDS kelm ${KELM_ICON} ${KELM_PACKAGING}/kelm.nsi ${KELM_PACKAGING}/make-installer
          ${KELM_PACKAGING}/sign-file
  COMMENT "Building the installer"
  VERBATIM)
add_custom_target(kelm_installer ALL DEPENDS ${KELM_INSTALLER})
