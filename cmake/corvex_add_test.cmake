# corvex_add_test: registers one GoogleTest program, in tests/ or beside the code it tests.
#
#   corvex_add_test(<name> [SOURCES <file>...] [OWN_MAIN] [THREADS] [LIBRARIES <target>...]
#                   [LABELS <label>...])
#
# Builds the program <name> from SOURCES (by default <name>.cpp in the calling directory), with
# corvex, the conformance checks' library, the tests' shared support (corvex_test_support:
# tests/support.hpp), GoogleTest and the project's warnings, plus LIBRARIES.
# It gets gtest's main unless OWN_MAIN says that it brings its own (to read options of its own).
# Every TEST of the program becomes a CTest test, labelled with LABELS. THREADS marks a program
# that starts threads: with CORVEX_THREADED_TESTS_ONLY (the tsan preset) only those are built.
include(${PROJECT_SOURCE_DIR}/cmake/googletest.cmake)
include(GoogleTest)

# What the tests share: result printers, words in hex, expected refusals.
add_library(corvex_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/support.cpp)
target_include_directories(corvex_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(corvex_test_support PUBLIC corvex::corvex corvex_runner GTest::gtest
                                          PRIVATE corvex_warnings)

function(corvex_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN;THREADS" "" "SOURCES;LIBRARIES;LABELS")
  if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "corvex_add_test(${name}): unexpected ${arg_UNPARSED_ARGUMENTS}"
                        " ${arg_KEYWORDS_MISSING_VALUES}")
  endif()
  if(CORVEX_THREADED_TESTS_ONLY AND NOT arg_THREADS)
    return()
  endif()
  if(NOT arg_SOURCES)
    set(arg_SOURCES ${name}.cpp)
  endif()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE corvex::corvex corvex_checks corvex_test_support
                                        GTest::gtest corvex_warnings ${arg_LIBRARIES})
  if(NOT arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()

  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       TEST_LIST ${name}_tests PROPERTIES TIMEOUT 300)
  # Labels are set by a script that CTest reads after the discovered tests: a list of them does
  # not survive the way through gtest_discover_tests.
  if(arg_LABELS)
    set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_script}
         "set_tests_properties(\${${name}_tests} PROPERTIES LABELS [==[${arg_LABELS}]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
  endif()
endfunction()
