# Run with cmake -P: writes one C++ source holding the brotli-compressed files listed in LIST
# (lines "relative|original|compressed") as byte arrays, and the function NS::FUNCTION() over them.
file(STRINGS ${LIST} lines)
set(arrays "")
set(rows "")
set(i 0)
foreach(line ${lines})
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE "|" ";" parts "${line}")
  list(GET parts 0 rel)
  list(GET parts 1 original)
  list(GET parts 2 compressed)
  file(SIZE ${original} size)
  file(READ ${compressed} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "alignas(16) const unsigned char file${i}[] = {\n${bytes}};\n")
  string(APPEND rows "    {\"/${rel}\", {file${i}, sizeof(file${i})}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
if(i EQUAL 0)
  set(body "  return {};\n")
else()
  set(body "  static const ::kav::shell::EmbeddedFile table[] = {\n${rows}  };\n  return table;\n")
endif()
file(WRITE ${OUT}.tmp "// Generated at build time from the files it embeds; do not edit.
#include \"shell/embedded.h\"

namespace {
${arrays}}  // namespace

namespace ${NS} {
std::span<const ::kav::shell::EmbeddedFile> ${FUNCTION}() {
${body}}
}  // namespace ${NS}
")
file(RENAME ${OUT}.tmp ${OUT})
