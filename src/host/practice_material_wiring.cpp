/*
 * Wires the purge of degenerate practice material in as the sync purge hook, and posts one purge
 * to the shared workers at install. Any exception is logged as a warning instead of reaching the
 * caller.
 */
#include "host/practice_material_wiring.h"

#include <nlohmann/json.hpp>

#include "core/app/worker_pool.h"
#include "core/data/database.h"
#include "core/llm/call/llm_log.h"
#include "core/practice/material_store.h"
#include "host/sync_wiring.h"

namespace quorvo::host {

namespace {

// A failed purge leaves the material for the next one; the learner is not told.
void purgeQuietly(data::Connection& db) {
  try {
    practice::purgeDegenerateMaterials(db);
  } catch (const std::exception& error) {
    llm::scopedLog(logs::Level::Warn, "purge", "failed to purge degenerate exercise materials",
                   {{"error", error.what()}});
  }
}

}  // namespace

void installPracticeMaterial(Host& host) {
  setSyncPurgeHook(host, purgeQuietly);
  host.workers->post([] {
    try {
      // This try also catches what getting the database throws, which purgeQuietly does not cover.
      purgeQuietly(*data::getDatabase());
    } catch (const std::exception& error) {
      llm::scopedLog(logs::Level::Warn, "purge", "failed to purge degenerate exercise materials",
                     {{"error", error.what()}});
    }
  });
}

}  // namespace quorvo::host
