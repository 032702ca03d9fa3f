# corvex_optional_part: decides whether an optional part of the build (the tool, its picture
# tests, the Python module, ...) can be built, after the part has looked for what it needs.
#
#   corvex_optional_part(<variable> <description> NEEDS <found-variable>... DEBIAN <package>...)
#
# Sets <variable> to ON when every <found-variable> is true (CLI11_FOUND, RSVG_CONVERT, ...).
# Otherwise sets it to OFF and prints one status line: what is skipped, what was not found and
# the Debian packages that bring it (scripts/install-dependencies installs them all).
#
# The pattern, for a part in its own directory:
#   find_package(CLI11 2.1 CONFIG QUIET)
#   corvex_optional_part(corvex_tool_enabled "the corvex tool" NEEDS CLI11_FOUND
#                        DEBIAN libcli11-dev)
#   if(NOT corvex_tool_enabled)
#     return()
#   endif()
function(corvex_optional_part variable description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "NEEDS;DEBIAN")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_NEEDS OR NOT arg_DEBIAN)
    message(FATAL_ERROR "corvex_optional_part(${variable}): want NEEDS and DEBIAN lists")
  endif()
  set(missing "")
  foreach(found IN LISTS arg_NEEDS)
    if(NOT ${found})
      string(REGEX REPLACE "_FOUND$" "" name "${found}")
      list(APPEND missing ${name})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    list(JOIN arg_DEBIAN " " packages)
    message(STATUS "Skipping ${description}: ${missing} not found "
                   "(Debian: apt-get install ${packages}, or scripts/install-dependencies)")
    set(${variable} OFF PARENT_SCOPE)
  else()
    set(${variable} ON PARENT_SCOPE)
  endif()
endfunction()
