# Finds the libraries corvix builds on. Everything goes through find_package,
# so a package manager's copies (vcpkg, MSYS2, Debian) all work.

if(WIN32)
  # corvix.exe carries zlib inside, so it needs no zlib1.dll beside it.
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
# Copies of many small files run on every core.
find_package(Threads REQUIRED)

# ISA-L: fast streaming inflate where it is available; zlib otherwise.
if(CORVIX_USE_ISAL)
  find_package(ISAL)
endif()

# toml++: a second TOML reader, written independently of ours, against which
# the differential fuzz target (fuzz/toml_diff_fuzz.cpp) checks ours. Only
# that target uses it, and only its headers; without it the target is left out.
find_package(tomlplusplus CONFIG QUIET)
if(tomlplusplus_FOUND)
  get_target_property(CORVIX_TOMLPP_INCLUDE_DIR tomlplusplus::tomlplusplus INTERFACE_INCLUDE_DIRECTORIES)
else()
  find_path(CORVIX_TOMLPP_INCLUDE_DIR toml++/toml.h)
endif()
if(CORVIX_TOMLPP_INCLUDE_DIR)
  add_library(corvix_tomlpp INTERFACE)
  target_include_directories(corvix_tomlpp SYSTEM INTERFACE ${CORVIX_TOMLPP_INCLUDE_DIR})
endif()

if(CORVIX_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian ships GoogleTest's sources; build them for the target.
    set(CORVIX_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources for cross builds")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory("${CORVIX_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
