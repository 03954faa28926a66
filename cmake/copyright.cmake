# The package's copyright file in Debian's machine-readable format, made in
# VELTO_DOC_DIR from LICENSE: its first "Copyright (c)" line names the
# holders, and the licence text is the grant that follows.
file(READ LICENSE VELTO_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" VELTO_COPYRIGHT "${VELTO_LICENSE}")
set(VELTO_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${VELTO_LICENSE}" "Permission is hereby granted" VELTO_GRANT)
string(SUBSTRING "${VELTO_LICENSE}" ${VELTO_GRANT} -1 VELTO_LICENSE)
string(STRIP "${VELTO_LICENSE}" VELTO_LICENSE)
# Continuation lines start with a space; an empty one is a lone ".".
string(REPLACE "\n\n" "\n.\n" VELTO_LICENSE "${VELTO_LICENSE}")
string(REPLACE "\n" "\n " VELTO_LICENSE " ${VELTO_LICENSE}")
file(WRITE "${VELTO_DOC_DIR}/copyright.in"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: velto\n"
  "\n"
  "Files: *\n"
  "Copyright: ${VELTO_COPYRIGHT}\n"
  "License: Expat\n"
  "${VELTO_LICENSE}\n")
configure_file("${VELTO_DOC_DIR}/copyright.in" "${VELTO_DOC_DIR}/copyright" COPYONLY)
