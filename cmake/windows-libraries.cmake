# The third-party libraries of the Windows build, under the names the Linux
# build gets from find_package and pkg-config: the static curl, libarchive,
# libsodium and zlib of scripts/build-windows-deps.sh (LAUNCHER_WINDOWS_DEPS),
# the host's header-only nlohmann-json and cpp-httplib, and GoogleTest built
# from Debian's sources. Header-only libraries are offered through a folder
# of links holding only them: the host's /usr/include would bring Linux's C
# library headers in.

set(_deps "${LAUNCHER_WINDOWS_DEPS}")
if(NOT EXISTS "${_deps}/include/sodium.h")
  message(FATAL_ERROR "no Windows libraries in ${_deps}: run scripts/build-windows-deps.sh first")
endif()

function(_launcher_static_library target)
  cmake_parse_arguments(L "" "" "NAMES;DEFINES;SYSTEM_LIBS;DEPENDS" ${ARGN})
  find_library(_path_${target} NAMES ${L_NAMES} PATHS "${_deps}/lib" NO_DEFAULT_PATH REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_path_${target}}"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${L_DEPENDS};${L_SYSTEM_LIBS}")
endfunction()

_launcher_static_library(av_windows_zlib NAMES z zlibstatic)
add_library(ZLIB::ZLIB ALIAS av_windows_zlib)
_launcher_static_library(PkgConfig::SODIUM NAMES sodium DEFINES SODIUM_STATIC)
_launcher_static_library(PkgConfig::ARCHIVE NAMES archive_static archive DEFINES LIBARCHIVE_STATIC
  DEPENDS av_windows_zlib SYSTEM_LIBS bcrypt)
_launcher_static_library(CURL::libcurl NAMES curl libcurl DEFINES CURL_STATICLIB
  DEPENDS av_windows_zlib SYSTEM_LIBS ws2_32 crypt32 secur32 bcrypt iphlpapi advapi32 normaliz)

set(_headers "${PROJECT_BINARY_DIR}/third-party-headers")
file(MAKE_DIRECTORY "${_headers}")
foreach(header nlohmann)
  if(NOT EXISTS "${_headers}/${header}")
    file(CREATE_LINK "/usr/include/${header}" "${_headers}/${header}" SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_headers}")

# cpp-httplib, for the tests' HTTP servers: Debian's header holds only the
# declarations (its implementation is a Linux library), so the single-header
# form of the same version is fetched once by scripts/windows-test-httplib.sh.
file(REMOVE "${_headers}/httplib.h")  # the split header that folders made before offered
set(LAUNCHER_WINDOWS_TEST_HTTPLIB "" CACHE PATH "Folder of cpp-httplib's single header for the Windows tests")
if(NOT LAUNCHER_WINDOWS_TEST_HTTPLIB)
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-test-httplib.sh
    OUTPUT_VARIABLE _httplib OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _httplib_failed)
  if(_httplib_failed)
    message(FATAL_ERROR "scripts/windows-test-httplib.sh failed: no cpp-httplib header for the Windows tests")
  endif()
  set(LAUNCHER_WINDOWS_TEST_HTTPLIB "${_httplib}" CACHE PATH
    "Folder of cpp-httplib's single header for the Windows tests" FORCE)
endif()
add_library(av_windows_httplib INTERFACE IMPORTED GLOBAL)
set_target_properties(av_windows_httplib PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${LAUNCHER_WINDOWS_TEST_HTTPLIB}"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")

# GoogleTest from Debian's sources (package googletest), linked statically.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
