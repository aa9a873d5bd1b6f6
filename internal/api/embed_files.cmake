# Writes OUTPUT, a C++ source defining one std::string_view per file of FILES (a ;-list) in
# namespace pixvale::api, named kEmbedded_<file name with non-alphanumerics as _>. Run with
# cmake -P at build time, so that the program carries the files and needs no copy of them.
set(source "// Generated from the files of internal/api/account_page; do not edit.\n")
string(APPEND source "#include <string_view>\n\nnamespace pixvale::api {\n")
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  string(MAKE_C_IDENTIFIER "${name}" identifier)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR length "${hex_length} / 2")
  string(APPEND source "extern const std::string_view kEmbedded_${identifier};\n")
  string(APPEND source "const std::string_view kEmbedded_${identifier}(\"${escaped}\", ${length});\n")
endforeach()
string(APPEND source "}  // namespace pixvale::api\n")
file(WRITE "${OUTPUT}" "${source}")
