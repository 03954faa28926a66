# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): the time that
# every member of the package carries, so that two packages of one commit
# are the same bytes whenever they are made. A SOURCE_DATE_EPOCH in the
# environment (a distribution's build sets its own) is kept; otherwise it is
# the time of the commit packed, or, outside a git checkout, the date of the
# changelog's latest entry.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
execute_process(
  COMMAND git -C "${CPACK_VELTO_SOURCE_DIR}" log -1 --format=%ct
  OUTPUT_VARIABLE velto_epoch
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE velto_status)
if(NOT velto_status EQUAL 0 OR NOT velto_epoch MATCHES "^[0-9]+$")
  # The signature line ends with the date: "Mon, 21 Dec 2026 17:00:00 +0000".
  file(STRINGS "${CPACK_VELTO_SOURCE_DIR}/packaging/changelog.in" velto_signature
       REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX MATCH "[A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9]+ [0-9:]+ [-+][0-9]+$" velto_date
         "${velto_signature}")
  execute_process(
    COMMAND date -u -d "${velto_date}" +%s
    OUTPUT_VARIABLE velto_epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE velto_status)
  if(NOT velto_status EQUAL 0 OR NOT velto_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No time for the package: no git commit, and the changelog's date "
                        "\"${velto_date}\" is not one; set SOURCE_DATE_EPOCH")
  endif()
endif()
set(ENV{SOURCE_DATE_EPOCH} "${velto_epoch}")
