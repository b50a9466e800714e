#pragma once

#include <string>

#include "core/data/sqlite_connection.h"

namespace quorvo::data::testing {

// A stable text description of the schema: tables with their columns in order
// (type, NOT NULL, default, key), foreign keys and indexes; views with their
// columns; triggers with their table. SQLite's own tables and the migration
// bookkeeping are left out.
std::string describeSchema(Connection& db);

}  // namespace quorvo::data::testing
