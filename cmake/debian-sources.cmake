# Brotli's decoder and libsodium for the Windows build, compiled from Debian's own source
# packages that scripts/fetch-debian-sources unpacks under build/debian-source/src. The Linux
# build uses the system's libraries. Sets KELM_HAVE_BROTLI_DECODER and KELM_HAVE_SODIUM and links
# what it built into kelm_thirdparty. A missing source package is said at configure time: the
# assets are then stored uncompressed, or every update is refused.
set(KELM_DEBIAN_SOURCE_DIR ${CMAKE_SOURCE_DIR}/build/debian-source/src
    CACHE PATH "Folder holding Debian's unpacked source packages of brotli and libsodium")

function(kelm_find_debian_source out package)
  file(GLOB dirs LIST_DIRECTORIES true ${KELM_DEBIAN_SOURCE_DIR}/${package}-[0-9]*)
  set(found "")
  foreach(d ${dirs})
    if(IS_DIRECTORY ${d})
      set(found ${d})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

kelm_find_debian_source(KELM_BROTLI_SOURCE brotli)
if(KELM_BROTLI_SOURCE AND EXISTS ${KELM_BROTLI_SOURCE}/c/dec/decode.c)
  file(GLOB KELM_BROTLI_C ${KELM_BROTLI_SOURCE}/c/common/*.c ${KELM_BROTLI_SOURCE}/c/dec/*.c)
  add_library(kelm_brotli_dec STATIC ${KELM_BROTLI_C})
  target_include_directories(kelm_brotli_dec SYSTEM PUBLIC ${KELM_BROTLI_SOURCE}/c/include)
  # Third-party code: built as it comes, its own warnings are not ours to fix.
  target_compile_options(kelm_brotli_dec PRIVATE -w)
  target_link_libraries(kelm_thirdparty INTERFACE kelm_brotli_dec)
  set(KELM_HAVE_BROTLI_DECODER ON)
  message(STATUS "kelm: Brotli decoder from ${KELM_BROTLI_SOURCE}")
else()
  set(KELM_HAVE_BROTLI_DECODER OFF)
  message(WARNING "kelm: Debian's brotli source package is missing under "
                  "${KELM_DEBIAN_SOURCE_DIR} (scripts/fetch-debian-sources fetches it): this "
                  "Windows build stores its front-end assets uncompressed.")
endif()

kelm_find_debian_source(KELM_SODIUM_SOURCE libsodium)
if(KELM_SODIUM_SOURCE AND EXISTS ${KELM_SODIUM_SOURCE}/src/libsodium/include/sodium.h)
  set(src ${KELM_SODIUM_SOURCE}/src/libsodium)
  file(GLOB_RECURSE KELM_SODIUM_C ${src}/*.c)
  # The version header that configure would write.
  file(STRINGS ${KELM_SODIUM_SOURCE}/configure.ac ac REGEX
       "^(AC_INIT\\(\\[libsodium\\],\\[|SODIUM_LIBRARY_VERSION_(MAJOR|MINOR)=)")
  string(REGEX MATCH "AC_INIT\\(\\[libsodium\\],\\[([0-9.]+)" _ "${ac}")
  set(VERSION ${CMAKE_MATCH_1})
  string(REGEX MATCH "SODIUM_LIBRARY_VERSION_MAJOR=([0-9]+)" _ "${ac}")
  set(SODIUM_LIBRARY_VERSION_MAJOR ${CMAKE_MATCH_1})
  string(REGEX MATCH "SODIUM_LIBRARY_VERSION_MINOR=([0-9]+)" _ "${ac}")
  set(SODIUM_LIBRARY_VERSION_MINOR ${CMAKE_MATCH_1})
  set(SODIUM_LIBRARY_MINIMAL_DEF "")
  set(gen ${CMAKE_BINARY_DIR}/generated/sodium)
  # Its header sits apart from export.h here, so it names that one by its folder.
  file(READ ${src}/include/sodium/version.h.in version_h)
  string(REPLACE "#include \"export.h\"" "#include \"sodium/export.h\"" version_h "${version_h}")
  file(CONFIGURE OUTPUT ${gen}/sodium/version.h CONTENT "${version_h}" @ONLY)
  add_library(kelm_sodium STATIC ${KELM_SODIUM_C})
  # Its files share static names, so they are never batched into one unit.
  set_target_properties(kelm_sodium PROPERTIES UNITY_BUILD OFF)
  target_include_directories(kelm_sodium SYSTEM BEFORE PUBLIC ${gen} ${src}/include)
  target_include_directories(kelm_sodium PRIVATE ${gen}/sodium ${src}/include/sodium)
  # The portable implementations only (no CPU-specific flags), with what configure finds for
  # x86-64 mingw: 128-bit integers and a little-endian machine.
  target_compile_definitions(kelm_sodium PUBLIC SODIUM_STATIC
                             PRIVATE CONFIGURED=1 HAVE_TI_MODE=1 NATIVE_LITTLE_ENDIAN=1)
  target_compile_options(kelm_sodium PRIVATE -w)
  target_link_libraries(kelm_sodium PUBLIC advapi32)
  target_link_libraries(kelm_thirdparty INTERFACE kelm_sodium)
  set(KELM_HAVE_SODIUM ON)
  message(STATUS "kelm: libsodium from ${KELM_SODIUM_SOURCE}")
else()
  set(KELM_HAVE_SODIUM OFF)
  message(WARNING "kelm: Debian's libsodium source package is missing under "
                  "${KELM_DEBIAN_SOURCE_DIR} (scripts/fetch-debian-sources fetches it): this "
                  "Windows build refuses every update, having no signature check.")
endif()
