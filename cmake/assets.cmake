# The packaged front end: every file of the page's build output, Brotli-compressed at build time
# into a table compiled into kelm_lib. Until the front end has been built (frontend/dist), the
# small stand-in page of assets/standin is packaged in its place.
set(KELM_FRONTEND_DIST ${CMAKE_SOURCE_DIR}/frontend/dist)
set(KELM_STANDIN_ASSETS ${CMAKE_SOURCE_DIR}/assets/standin)
# Re-globbed at every build, so a front end that appears (or changes) re-packs the table.
file(GLOB KELM_DIST_INDEX CONFIGURE_DEPENDS ${KELM_FRONTEND_DIST}/index.html)
if(KELM_DIST_INDEX)
  set(KELM_ASSET_ROOT ${KELM_FRONTEND_DIST})
else()
  set(KELM_ASSET_ROOT ${KELM_STANDIN_ASSETS})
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
add_custom_command(
  OUTPUT ${KELM_ASSET_TABLE}
  COMMAND ${KELM_PACKER} ${KELM_ASSET_TABLE} ${KELM_ASSET_ROOT} ${KELM_ASSET_FILES}
  DEPENDS ${KELM_PACKER_DEP} ${KELM_ASSET_FILES}
  COMMENT "Packing the front-end assets"
  VERBATIM)
target_sources(kelm_lib PRIVATE ${KELM_ASSET_TABLE})

# Build settings of the compiled-in configuration.
set(KELM_APP_IDENTIFIER "example.kelm.kelm" CACHE STRING "Application identifier (reverse domain)")
set(KELM_UPDATE_ENDPOINT "https://releases.kelm.example/latest.json" CACHE STRING
    "Address of the update manifest")
# A minisign public key file, Base64-encoded as a whole.
set(KELM_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODAzNDBDRDFFMUZEQUU5NApSV1NVcnYzaDBRdzBnUE41YmhTVkhZanFvNlhsNEZBWExPMUNGSEFJWStGdmE5dHh2K0hiVjMwZgo="
    CACHE STRING "Public key that update packages are verified against")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/config/build_settings.hpp @ONLY)
