#include "schema_description.h"

#include <sstream>

namespace quorvo::data::testing {

namespace {

// Keeps a missing value apart from text, so a column with no default prints NULL.
std::string valueText(const Row& row, const char* column) {
  return row.isNull(column) ? "NULL" : row.text(column);
}

}  // namespace

std::string describeSchema(Connection& db) {
  std::ostringstream out;
  // The backslash escapes make '_' literal rather than LIKE's one-character wildcard. Only names
  // starting with sqlite_ or _quorvo are dropped.
  const auto objects = db.select(
      "SELECT type, name, tbl_name FROM sqlite_master "
      "WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE '\\_quorvo%' ESCAPE '\\' "
      "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'view' THEN 1 WHEN 'index' THEN 2 ELSE 3 END, "
      "name");
  for (const auto& object : objects) {
    const std::string type = object.text("type");
    const std::string name = object.text("name");
    if (type == "table" || type == "view") {
      out << type << ' ' << name << '\n';
      for (const auto& c : db.select("SELECT * FROM pragma_table_info($1)", {name})) {
        // pk is the column's 1-based position in the primary key and 0 outside it, so pk=2 marks
        // the second key column.
        out << "  column " << c.text("name") << ' ' << c.text("type")
            << (c.integer("notnull") ? " NOT NULL" : "")
            << " default=" << valueText(c, "dflt_value")
            << (c.integer("pk") ? " pk=" + c.text("pk") : "") << '\n';
      }
      if (type == "table") {
        for (const auto& f :
             db.select("SELECT * FROM pragma_foreign_key_list($1) ORDER BY id, seq", {name})) {
          out << "  foreign key " << f.text("from") << " -> " << f.text("table") << '('
              << f.text("to") << ") on delete " << f.text("on_delete") << '\n';
        }
        for (const auto& i :
             db.select("SELECT * FROM pragma_index_list($1) ORDER BY name", {name})) {
          out << "  index " << i.text("name") << (i.integer("unique") ? " unique" : "")
              << (i.integer("partial") ? " partial" : "") << " origin=" << i.text("origin") << " (";
          bool first = true;
          for (const auto& ic : db.select("SELECT name FROM pragma_index_info($1) ORDER BY seqno",
                                          {i.text("name")})) {
            out << (first ? "" : ", ") << ic.text("name");
            first = false;
          }
          out << ")\n";
        }
      }
    } else if (type == "index") {
      out << "index " << name << " on " << object.text("tbl_name") << '\n';
    } else {
      out << "trigger " << name << " on " << object.text("tbl_name") << '\n';
    }
  }
  return out.str();
}

}  // namespace quorvo::data::testing
