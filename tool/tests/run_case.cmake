# Runs one corvex command and compares what it did with a golden file:
#   <standard output>
#   [stderr]       followed by standard error, when there is any
#   [exit N]       when the status is not 0
#   [file NAME]    followed by the file's text, for each FILES entry it wrote
#   [no file NAME] for each FILES entry it did not write
# The command runs in a fresh directory holding a copy of the inputs. Times ("12.3 ms") are
# masked.
# With CORVEX_UPDATE_GOLDEN=1 in the environment the golden file is rewritten instead.
#
# -DTOOL=path -DARGS=a|b|c -DSTDIN=file -DFILES=x|y -DINPUTS=dir -DWORK=dir -DGOLDEN=file
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" files "${FILES}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${INPUTS}/ DESTINATION ${WORK})
set(input)
if(STDIN)
  set(input INPUT_FILE ${WORK}/${STDIN})
endif()
execute_process(COMMAND ${TOOL} ${args} ${input} WORKING_DIRECTORY ${WORK}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(REGEX REPLACE "[0-9]+\\.[0-9]+ ms" "X ms" out "${out}")
set(actual "${out}")
if(NOT err STREQUAL "")
  string(REGEX REPLACE "[0-9]+\\.[0-9]+ ms" "X ms" err "${err}")
  string(APPEND actual "[stderr]\n${err}")
endif()
if(NOT status EQUAL 0)
  string(APPEND actual "[exit ${status}]\n")
endif()
foreach(name IN LISTS files)
  if(EXISTS ${WORK}/${name})
    file(READ ${WORK}/${name} content)
    string(APPEND actual "[file ${name}]\n${content}")
  else()
    string(APPEND actual "[no file ${name}]\n")
  endif()
endforeach()
if("$ENV{CORVEX_UPDATE_GOLDEN}" STREQUAL "1")
  file(WRITE ${GOLDEN} "${actual}")
  return()
endif()
if(NOT EXISTS ${GOLDEN})
  message(FATAL_ERROR "no golden file ${GOLDEN}; this run gave:\n${actual}")
endif()
file(READ ${GOLDEN} expected)
if(NOT actual STREQUAL expected)
  file(WRITE ${WORK}/actual.txt "${actual}")
  execute_process(COMMAND diff -u ${GOLDEN} ${WORK}/actual.txt)
  message(FATAL_ERROR "corvex ${args}: output differs from ${GOLDEN} (diff above)")
endif()
