# Turns the Control Center's web files into a C++ source: the document with its style sheet put inline in
# place of the tag that names it, the style sheet alone, whose hash the core lists in its
# Content-Security-Policy, and the page's script, which the core serves from its own origin: the page's
# module with the text module it imports put inside it, so that the page fetches one script, not two one
# after the other. The text module stays a file of its own for node's tests.
# Run by the build: cmake -DPAGE=<folder> -DOUTPUT=<file> -P embed_page.cmake.
file(READ ${PAGE}/index.html document)
file(READ ${PAGE}/control-center.css style)
file(READ ${PAGE}/control-center.js script)
file(READ ${PAGE}/control-center-text.js text_script)

set(style_tag "<link rel=\"stylesheet\" href=\"control-center.css\">")
set(script_tag "<script type=\"module\" src=\"control-center.js\"></script>")
foreach(tag style_tag script_tag)
  string(FIND "${document}" "${${tag}}" first)
  string(FIND "${document}" "${${tag}}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${PAGE}/index.html must name its ${tag} once as ${${tag}}")
  endif()
endforeach()
string(REPLACE "${style_tag}" "<style>${style}</style>" document "${document}")

# The text module's exports become the names that the page's import statement binds, in a scope of their
# own, so that the text module's other names cannot meet the page's.
set(import_pattern "import {([^}]*)} from \"\\./control-center-text\\.js\";\n")
string(REGEX MATCH "${import_pattern}" import "${script}")
string(FIND "${script}" "control-center-text.js" first)
string(FIND "${script}" "control-center-text.js" last REVERSE)
if(import STREQUAL "" OR NOT first EQUAL last)
  message(FATAL_ERROR "${PAGE}/control-center.js must import from ./control-center-text.js once, as import { … }")
endif()
set(names "${CMAKE_MATCH_1}")
string(REGEX REPLACE "(^|\n)export " "\\1" text_script "${text_script}")
if(text_script MATCHES "(^|\n)export")
  message(FATAL_ERROR "${PAGE}/control-center-text.js may export only as export function or export const")
endif()
string(REPLACE "${import}" "const {${names}} = (() => {\n${text_script}\nreturn {${names}};\n})();\n"
  script "${script}")

# Bytes, not a string literal: any text, of any length, comes through exactly.
function(bytes_of text name out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  set(${out} "constexpr char ${name}[] = {${hex}};\n" PARENT_SCOPE)
endfunction()
bytes_of("${document}" kDocumentBytes document_bytes)
bytes_of("${style}" kStyleBytes style_bytes)
bytes_of("${script}" kScriptBytes script_bytes)

file(WRITE ${OUTPUT}.new "// Made by the build from the files in companions/core/page/; change those, not this.
#include \"control_center_page.h\"

namespace {

${document_bytes}
${style_bytes}
${script_bytes}
}  // namespace

extern const std::string_view kControlCenterDocument(kDocumentBytes, sizeof kDocumentBytes);
extern const std::string_view kControlCenterStyle(kStyleBytes, sizeof kStyleBytes);
extern const std::string_view kControlCenterScript(kScriptBytes, sizeof kScriptBytes);
")
# Rewritten only when it changes, so that nothing is rebuilt for nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
