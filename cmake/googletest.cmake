# GoogleTest for the tests: the installed package, or, when CORVEX_GTEST_SOURCE_DIR names a
# GoogleTest source tree, built here with this project's compiler and standard library (the
# prebuilt Debian libraries are compiled against libstdc++ and cannot link into a libc++ build).
if(CORVEX_GTEST_SOURCE_DIR)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Defines GTest::gtest and GTest::gtest_main.
  add_subdirectory(${CORVEX_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
