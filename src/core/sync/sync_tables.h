#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo::sync {

enum class ColumnKind { Text, Integer, Real, Boolean, Json };

struct ColumnSpec {
  std::string name;
  ColumnKind kind = ColumnKind::Text;
};

// A column holding a parent's id: locally the parent's integer id, on the
// backend its text id. With a discriminator the parent table is chosen by the
// value of another column of the same row.
struct ForeignKeySpec {
  std::string column;
  std::string parent;
  std::string discriminator;
  std::map<std::string, std::string> map;
};

struct SyncTableSpec {
  std::string table;
  std::vector<ColumnSpec> columns;
  std::vector<ForeignKeySpec> foreignKeys;
  // Columns that name the same row on every device; empty when there are none.
  std::vector<std::string> naturalKey;

  const ColumnSpec* column(const std::string& name) const;
  const ForeignKeySpec* foreignKey(const std::string& name) const;
  bool hasColumn(const std::string& name) const { return column(name) != nullptr; }
};

// The synchronised tables, parents before children: the push and pull order.
const std::vector<SyncTableSpec>& syncTables();
const SyncTableSpec& syncTable(const std::string& table);

// The table a foreign key of `row` points into; nothing when the discriminator
// holds no known value. `row` is keyed by column name (local or remote form).
std::optional<std::string> parentTableOf(const ForeignKeySpec& foreignKey,
                                         const nlohmann::json& row);

}  // namespace quorvo::sync
