# The packaged front end: every file of the page's build output, Brotli-compressed at build time
# into a table compiled into kelm_lib. Without the page's build (frontend/dist) the build fails:
# a program that shows a stand-in page must never ship by accident. Only KELM_STANDIN_PAGE, which
# tests set when they need no real page, packages the small page of assets/standin instead.
option(KELM_STANDIN_PAGE "Package the stand-in page of assets/standin instead of the front end" OFF)
set(KELM_FRONTEND_DIST ${CMAKE_SOURCE_DIR}/frontend/dist CACHE PATH "The front end's build output")
set(KELM_STANDIN_ASSETS ${CMAKE_SOURCE_DIR}/assets/standin)
if(KELM_STANDIN_PAGE)
  set(KELM_ASSET_ROOT ${KELM_STANDIN_ASSETS})
else()
  # Re-globbed at every build, so a front end that changes re-packs the table.
  file(GLOB KELM_DIST_INDEX CONFIGURE_DEPENDS ${KELM_FRONTEND_DIST}/index.html)
  if(NOT KELM_DIST_INDEX)
    message(FATAL_ERROR "The front end is not built (no index.html in ${KELM_FRONTEND_DIST}). Build it with "
                        "scripts/build, which runs npm in frontend/, or configure with "
                        "-DKELM_STANDIN_PAGE=ON to package the stand-in page for tests.")
  endif()
  set(KELM_ASSET_ROOT ${KELM_FRONTEND_DIST})
endif()
file(GLOB_RECURSE KELM_ASSET_FILES CONFIGURE_DEPENDS ${KELM_ASSET_ROOT}/*)
list(SORT KELM_ASSET_FILES)
message(STATUS "kelm assets: ${KELM_ASSET_ROOT}")

if(CMAKE_CROSSCOMPILING)
  # The packer must run here, so it is built with the build machine's own compiler.
  include(ExternalProject)
  set(KELM_PACKER ${CMAKE_BINARY_DIR}/host-pack-assets/kelm_pack_assets)
  ExternalProject_Add(kelm_pack_assets_host
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/pack-assets
    BINARY_DIR ${CMAKE_BINARY_DIR}/host-pack-assets
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=c++
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${KELM_PACKER})
  set(KELM_PACKER_DEP kelm_pack_assets_host)
else()
  set(KELM_PACKER $<TARGET_FILE:kelm_pack_assets>)
  set(KELM_PACKER_DEP kelm_pack_assets)
endif()

set(KELM_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/config/packaged_assets.cpp)
# A build without a Brotli decoder (cmake/debian-sources.cmake says why) stores them as they are.
set(KELM_PACK_MODE)
if(NOT KELM_HAVE_BROTLI_DECODER)
  set(KELM_PACK_MODE --store)
endif()
add_custom_command(
  OUTPUT ${KELM_ASSET_TABLE}
  COMMAND ${KELM_PACKER} ${KELM_PACK_MODE} ${KELM_ASSET_TABLE} ${KELM_ASSET_ROOT} ${KELM_ASSET_FILES}
  DEPENDS ${KELM_PACKER_DEP} ${KELM_ASSET_FILES}
  COMMENT "Packing the front-end assets"
  VERBATIM)
target_sources(kelm_lib PRIVATE ${KELM_ASSET_TABLE})

# Build settings of the compiled-in configuration.
set(KELM_APP_IDENTIFIER "example.kelm.kelm" CACHE STRING "Application identifier (reverse domain)")
set(KELM_UPDATE_ENDPOINT "https://releases.kelm.example/latest.json" CACHE STRING
    "Address of the update manifest")
# Hosts besides the manifest's own that may serve an update package (comma-separated host
# names; empty: the manifest's host only), and the largest package a download may hold.
set(KELM_UPDATE_PACKAGE_HOSTS "" CACHE STRING
    "Hosts besides the manifest's own that may serve update packages (comma-separated)")
set(KELM_UPDATE_MAX_PACKAGE_BYTES "134217728" CACHE STRING
    "Largest update package a download may hold, in bytes")
if(NOT KELM_UPDATE_PACKAGE_HOSTS MATCHES "^([A-Za-z0-9.-]+(,[A-Za-z0-9.-]+)*)?$")
  message(FATAL_ERROR "KELM_UPDATE_PACKAGE_HOSTS must be host names separated by commas "
                      "(no scheme, port or path): `${KELM_UPDATE_PACKAGE_HOSTS}`")
endif()
if(NOT KELM_UPDATE_MAX_PACKAGE_BYTES MATCHES "^[1-9][0-9]*$"
   OR KELM_UPDATE_MAX_PACKAGE_BYTES GREATER 4294967296)
  message(FATAL_ERROR "KELM_UPDATE_MAX_PACKAGE_BYTES must be a whole number of bytes from 1 "
                      "to 4294967296: `${KELM_UPDATE_MAX_PACKAGE_BYTES}`")
endif()
# The public key that update packages are verified against: a minisign public-key file,
# Base64-encoded as a whole into one line. None is built in: a build without one refuses updates.
set(KELM_UPDATE_PUBKEY "" CACHE STRING
    "Update public key (a minisign public-key file, Base64-encoded as one line); empty: no updates")
if(NOT KELM_UPDATE_PUBKEY STREQUAL "")
  include(${CMAKE_CURRENT_LIST_DIR}/update_key.cmake)
  kelm_check_update_key("${KELM_UPDATE_PUBKEY}" key_ok key_why)
  if(NOT key_ok)
    message(FATAL_ERROR "${KELM_UPDATE_KEY_RULE}; this value is not: ${key_why}")
  endif()
  # Without libsodium the key could verify nothing: such a program would refuse every update.
  if(NOT KELM_HAVE_SODIUM)
    message(FATAL_ERROR "KELM_UPDATE_PUBKEY is set, but this build has no libsodium to verify "
                        "updates with (scripts/fetch-debian-sources fetches its source for the "
                        "Windows build)")
  endif()
  message(STATUS "kelm: updates verified against the configured public key")
else()
  message(STATUS "kelm: no update public key configured (KELM_UPDATE_PUBKEY): updates are refused")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/config/build_settings.hpp @ONLY)
