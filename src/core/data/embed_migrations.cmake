# Turns the migration files into a C++ source with the exact bytes of each
# file, so the checksum the runner records is the checksum of the file.
# Called with -DOUTPUT=<file.cpp> -DFILES=<a.sql;b.sql;...>
set(entries "")
set(arrays "")
set(index 0)
foreach(file ${FILES})
  get_filename_component(name ${file} NAME_WE)
  if(NOT name MATCHES "^([0-9]+)_([a-z0-9_]+)$")
    message(FATAL_ERROR "migration file name must be NNNN_description.sql: ${file}")
  endif()
  math(EXPR version "${CMAKE_MATCH_1}")
  set(description ${CMAKE_MATCH_2})
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kSql${index}[] = {${bytes} '\\0'};\n")
  string(APPEND entries "    {${version}, \"${description}\", std::string_view(kSql${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from migrations/*.sql by embed_migrations.cmake; do not edit.
#include \"core/data/migrations.h\"

namespace quorvo::data {
namespace {
${arrays}}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
${entries}  };
  return list;
}

}  // namespace quorvo::data
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
