# Compiles the interface dictionary (i18n/<lang>.json) into the program byte for
# byte, so the core formats from the same texts the page was built with.
# Called with -DOUTPUT=<file.cpp> -DFILES=<en.json;ru.json>
set(arrays "")
set(entries "")
set(index 0)
foreach(file ${FILES})
  get_filename_component(lang ${file} NAME_WE)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kTable${index}[] = {${bytes} '\\0'};\n")
  string(APPEND entries "      {\"${lang}\", std::string_view(kTable${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from i18n/*.json by embed_dictionary.cmake; do not edit.
#include \"core/i18n/dictionary.h\"

namespace quorvo::i18n {
namespace {
${arrays}}  // namespace

const std::map<std::string, std::string_view>& embeddedDictionaryTexts() {
  static const std::map<std::string, std::string_view> tables = {
${entries}  };
  return tables;
}

}  // namespace quorvo::i18n
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
