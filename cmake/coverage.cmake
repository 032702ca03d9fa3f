# The coverage report of a build made with the coverage preset: run the tests first, then build
# the target `coverage`. Lines and branches of src/ and selfcheck/ (the runner's own tests beside
# it left out), leaving out the branches that only exceptions take and those the compiler proves
# unreachable: coverage.txt (lines), coverage-branches.txt (branches) and coverage/index.html
# (lines, branches and decisions, the two ways of each `if` of the source, file by file).
find_program(CORVEX_GCOVR gcovr REQUIRED)
set(corvex_gcovr ${CORVEX_GCOVR} --root ${PROJECT_SOURCE_DIR} --object-directory ${PROJECT_BINARY_DIR}
    --filter ${PROJECT_SOURCE_DIR}/src/ --filter ${PROJECT_SOURCE_DIR}/selfcheck/
    --exclude ".*_test\\.cpp$" --exclude ".*_test_support\\.hpp$"
    --exclude-throw-branches --exclude-unreachable-branches
    --exclude-directories ".*/CompilerIdCXX$")
add_custom_target(coverage
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/coverage
  COMMAND ${corvex_gcovr} --decisions --json ${PROJECT_BINARY_DIR}/coverage.json
  COMMAND ${CORVEX_GCOVR} --add-tracefile ${PROJECT_BINARY_DIR}/coverage.json
          --txt ${PROJECT_BINARY_DIR}/coverage.txt
          --html-details ${PROJECT_BINARY_DIR}/coverage/index.html --decisions --print-summary
  COMMAND ${CORVEX_GCOVR} --add-tracefile ${PROJECT_BINARY_DIR}/coverage.json --branches
          --txt ${PROJECT_BINARY_DIR}/coverage-branches.txt
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  VERBATIM)
