# Writes the header that fixes the source revision into the add-on: the first 12 hexadecimal digits of
# the checked-out commit, or zeros when the tree is no git checkout. Rewritten only when it changes,
# so an unchanged revision rebuilds nothing.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
string(TOLOWER "${revision}" revision)
if(NOT status EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
  set(revision "000000000000")
endif()
string(SUBSTRING "${revision}" 0 12 revision)
file(WRITE "${OUTPUT}.new" "#pragma once\ninline constexpr char harmonizeBuildRev[] = \"${revision}\";\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
