# Turns the Control Center's web files into a C++ source: the document with its style sheet put inline in
# place of the tag that names it, the style sheet alone, whose hash the core lists in its
# Content-Security-Policy, and the page's two module scripts, which the core serves from its own origin.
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

# Bytes, not a string literal: any text, of any length, comes through exactly.
function(bytes_of text name out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  set(${out} "constexpr char ${name}[] = {${hex}};\n" PARENT_SCOPE)
endfunction()
bytes_of("${document}" kDocumentBytes document_bytes)
bytes_of("${style}" kStyleBytes style_bytes)
bytes_of("${script}" kScriptBytes script_bytes)
bytes_of("${text_script}" kTextScriptBytes text_script_bytes)

file(WRITE ${OUTPUT}.new "// Made by the build from the files in companions/core/page/; change those, not this.
#include \"control_center_page.h\"

namespace {

${document_bytes}
${style_bytes}
${script_bytes}
${text_script_bytes}
}  // namespace

extern const std::string_view kControlCenterDocument(kDocumentBytes, sizeof kDocumentBytes);
extern const std::string_view kControlCenterStyle(kStyleBytes, sizeof kStyleBytes);
extern const std::string_view kControlCenterScript(kScriptBytes, sizeof kScriptBytes);
extern const std::string_view kControlCenterTextScript(kTextScriptBytes, sizeof kTextScriptBytes);
")
# Rewritten only when it changes, so that nothing is rebuilt for nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
