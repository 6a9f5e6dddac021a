# The libraries of the Windows edition, from the cache scripts/windows-deps.sh fills
# (scripts/install-deps.sh windows runs it), under the names the Linux build gets from
# find_package and pkg-config. Configuring only reads that cache.
if(DEFINED ENV{QOVA_MINGW_CACHE})
  set(qova_deps_candidates $ENV{QOVA_MINGW_CACHE}/deps.cmake)
else()
  set(qova_deps_home $ENV{XDG_CACHE_HOME})
  if(NOT qova_deps_home)
    set(qova_deps_home $ENV{HOME}/.cache)
  endif()
  set(qova_deps_candidates /var/cache/qova-pos/mingw/deps.cmake ${qova_deps_home}/qova-pos/mingw/deps.cmake)
endif()
set(qova_deps_file "")
foreach(candidate IN LISTS qova_deps_candidates)
  if(NOT qova_deps_file AND EXISTS ${candidate})
    set(qova_deps_file ${candidate})
  endif()
endforeach()
if(NOT qova_deps_file)
  message(FATAL_ERROR "The Windows libraries are not built yet (looked for ${qova_deps_candidates}): "
    "run scripts/install-deps.sh windows")
endif()
include(${qova_deps_file})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qova_deps_file})

function(qova_imported_library name)
  cmake_parse_arguments(arg "" "" "INCLUDE;LIBS;DEFINES" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${arg_INCLUDE}"
    INTERFACE_LINK_LIBRARIES "${arg_LIBS}"
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}")
endfunction()

# Only these libraries' headers: nothing from the Linux include folder can slip in.
# asio's run loop sits on Winsock even when only its timers are used.
qova_imported_library(qova_mingw_headers INCLUDE ${QOVA_MINGW_HEADERS}/include LIBS ws2_32 mswsock)
qova_imported_library(tl::expected LIBS qova_mingw_headers)
qova_imported_library(nlohmann_json::nlohmann_json LIBS qova_mingw_headers)
# libsodium's random bytes come from advapi32's RtlGenRandom.
qova_imported_library(PkgConfig::SODIUM INCLUDE ${QOVA_MINGW_SODIUM}/include
  LIBS ${QOVA_MINGW_SODIUM}/lib/libsodium.a advapi32 DEFINES SODIUM_STATIC)
qova_imported_library(PkgConfig::SPNG INCLUDE ${QOVA_MINGW_SPNG}/include
  LIBS ${QOVA_MINGW_SPNG}/lib/libspng_static.a ${QOVA_MINGW_ZLIB}/lib/libz.a DEFINES SPNG_STATIC)
qova_imported_library(PkgConfig::ICU_UC INCLUDE ${QOVA_MINGW_ICU}/include
  LIBS ${QOVA_MINGW_ICU}/lib/libsicuuc.a ${QOVA_MINGW_ICU}/lib/libsicudt.a DEFINES U_STATIC_IMPLEMENTATION)

set(GTest_DIR ${QOVA_MINGW_GTEST}/lib/cmake/GTest)
list(APPEND CMAKE_FIND_ROOT_PATH ${QOVA_MINGW_GTEST})

# Windows programs run through Wine in a prefix of this build's own (see wine-run.sh).
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
set(QOVA_WINEPREFIX ${PROJECT_BINARY_DIR}/wine)
