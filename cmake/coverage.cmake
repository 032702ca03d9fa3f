# The coverage report of a build made with the coverage preset: run the tests first, then build
# the target `coverage`. Lines and branches of src/ and selfcheck/, leaving out the branches
# that only exceptions take and those the compiler proves unreachable.
find_program(CORVEX_GCOVR gcovr REQUIRED)
add_custom_target(coverage
  COMMAND ${CORVEX_GCOVR} --root ${PROJECT_SOURCE_DIR} --object-directory ${PROJECT_BINARY_DIR}
          --filter ${PROJECT_SOURCE_DIR}/src/ --filter ${PROJECT_SOURCE_DIR}/selfcheck/
          --exclude-throw-branches --exclude-unreachable-branches
          --txt ${PROJECT_BINARY_DIR}/coverage.txt
          --html-details ${PROJECT_BINARY_DIR}/coverage/index.html
          --print-summary
  COMMAND ${CMAKE_COMMAND} -E echo "coverage: ${PROJECT_BINARY_DIR}/coverage.txt and coverage/index.html"
  COMMAND_EXPAND_LISTS
  VERBATIM)
