#pragma once

#include <gtest/gtest.h>

#include "fakes/backend/pg_harness.h"

namespace quorvo::fakes {

// One PostgreSQL cluster for a whole test binary: started on first use, stopped once
// every test has run.
inline PgHarness& sharedPostgres() {
  static PgHarness* harness = [] {
    auto* h = new PgHarness();
    h->start();
    return h;
  }();
  return *harness;
}

class StopSharedPostgres : public ::testing::Environment {
 public:
  void TearDown() override { sharedPostgres().stop(); }
};

inline ::testing::Environment* const kStopSharedPostgres =
    ::testing::AddGlobalTestEnvironment(new StopSharedPostgres);

}  // namespace quorvo::fakes
