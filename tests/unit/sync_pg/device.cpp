/*
 * A test device for sync runs: each Device owns a temporary folder whose SQLite database is
 * migrated to a chosen schema, plus a SwitchableSession signed in to the given account. pass()
 * pins a session at its start, the switchable one or one given by useSession, then builds a
 * RestSyncRemote on the transport wrapped for that pin and runs one sync pass on the database. The
 * helpers insert learner rows locally and read counts and text, and settle() repeats passes until
 * no table has pending rows. SwitchableSession guards its optional session with a mutex, since
 * tests may switch it while a pass runs.
 */
#include "unit/sync_pg/device.h"

#include <stdexcept>

#include "core/data/migrations.h"
#include "core/llm/http/curl_transport.h"
#include "core/sync/rest_sync_remote.h"
#include "core/sync/session_pin.h"
#include "core/sync/sync_error.h"
#include "core/sync/sync_tables.h"

namespace quorvo::sync::testing {

// Every accessor takes the same mutex, so a switch mid-pass is seen whole or not at all.
void SwitchableSession::signInAs(const fakes::IssuedSession& issued) {
  std::lock_guard lock(mutex_);
  session_ = issued;
}

void SwitchableSession::signOut() {
  std::lock_guard lock(mutex_);
  session_.reset();
}

bool SwitchableSession::signedIn() {
  std::lock_guard lock(mutex_);
  return session_.has_value();
}

std::optional<std::string> SwitchableSession::userId() {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return session_->userId;
}

std::optional<std::string> SwitchableSession::accessToken() {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return session_->accessToken;
}

Device::Device(fakes::BackendFake& backend, const fakes::IssuedSession& account,
               std::optional<std::int64_t> schema)
    : backend_(backend), transport_(llm::makeCurlHttpTransport()) {
  // A nullopt schema runs every migration; a number stops there.
  db_ = data::Connection::open(dir_.file("quorvo.db"));
  data::runMigrations(*db_, data::migrations(), schema);
  session_->signInAs(account);
}

SyncStats Device::pass() {
  // When no session can be pinned, the pass throws notAuthenticated before any request is made.
  auto pinned = pinSession(passSession_, refresher_);
  if (!pinned) throw notAuthenticated();
  RestSyncRemote remote(pinnedTransport(transport_, *pinned), backend_.origin(),
                        fakes::BackendFake::kPublishableKey, pinned->accessToken);
  // A copy of the options is taken, so the per-pass session check and server clock never stay in
  // options_.
  PassOptions options = options_;
  options.sessionCurrent = pinned->stillCurrent;
  // Passes the pinned server clock to the sync pass as its notion of the backend's current time.
  options.serverNow = [clock = pinned->serverClock] { return clock->now(); };
  return runSyncPass(*db_, remote, options);
}

void Device::useSession(std::shared_ptr<llm::SessionProvider> session,
                        ExpiredTokenRefresher refresher) {
  passSession_ = std::move(session);
  refresher_ = std::move(refresher);
}

void Device::migrateToLatest() {
  data::runMigrations(*db_, data::migrations());
}

// Checks every table of syncTables() after each pass; with the default of 4, a fourth pass that
// still leaves a pending row throws.
void Device::settle(int tries) {
  for (int i = 0; i < tries; ++i) {
    pass();
    std::int64_t pending = 0;
    for (const auto& spec : syncTables())
      pending += count("SELECT COUNT(*) FROM " + spec.table + " WHERE sync_status = 'pending'");
    if (pending == 0) return;
  }
  throw std::runtime_error("rows still pending after " + std::to_string(tries) + " passes");
}

// Returns the local row id from lastInsertId, which callers use as a foreign key.
std::int64_t Device::insert(const std::string& sql, const data::SqlValues& values) {
  return db_->execute(sql, values).lastInsertId;
}

std::int64_t Device::profile(const std::string& lang) {
  return insert(
      "INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ($1, 'B1', 'en')",
      {lang});
}

std::int64_t Device::correction(std::int64_t profileId, const std::string& original) {
  return insert(
      "INSERT INTO corrections (profile_id, original, corrected, perceived, confidence) "
      "VALUES ($1, $2, 'fixed', 'meant', 0.5)",
      {profileId, original});
}

void Device::learnerData(const std::string& tag, const std::string& lang) {
  // Reuses an existing profile of the language, so a second call adds rows under it instead of
  // creating a duplicate profile.
  auto existing = db_->select("SELECT id FROM language_profiles WHERE lang_code = $1", {lang});
  const std::int64_t p = existing.empty() ? profile(lang) : existing.front().integer("id");
  const auto c = correction(p, tag + " original");
  const auto e = insert(
      "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, "
      "category, explanation) VALUES ($1, 'a', 'b', 'grammar', $2)",
      {c, tag});
  insert("INSERT INTO correction_suggestions (correction_id, text, selected) VALUES ($1, $2, 0)",
         {c, tag + " suggestion"});
  insert(
      "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
      "target_lang) VALUES ($1, $2, 'de', 'x', 'en')",
      {p, tag + " word"});
  // The material points at the correction error through source_id, and the progress and review
  // rows below point at the material.
  const auto m = insert(
      "INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences) "
      "VALUES ($1, 'correction_error', $2, $3, '[\"Ich bin da.\"]')",
      {p, e, tag});
  insert("INSERT INTO exercise_progress (profile_id, material_id, state) VALUES ($1, $2, 'new')",
         {p, m});
  insert(
      "INSERT INTO exercise_reviews (profile_id, material_id, exercise_type, prompt, "
      "user_answer, correct_answer, is_correct, response_time_ms) VALUES ($1, $2, 'fill_gap', $3, "
      "'a', 'a', 1, 900)",
      {p, m, tag});
}

std::int64_t Device::count(const std::string& sql, const data::SqlValues& values) {
  return data::testing::scalarInt(*db_, sql, values);
}

std::string Device::text(const std::string& sql, const data::SqlValues& values) {
  return data::testing::scalarText(*db_, sql, values);
}

std::multiset<std::string> Device::remoteIds(const std::string& table) {
  std::multiset<std::string> out;
  // COALESCE turns a missing remote_id into an empty string, and the multiset keeps duplicates, so
  // a row stored twice shows up.
  for (const auto& row : db_->select("SELECT COALESCE(remote_id, '') AS r FROM " + table))
    out.insert(row.text("r"));
  return out;
}

std::multiset<std::string> backendIds(fakes::BackendFake& backend, const std::string& table,
                                      const std::string& userId) {
  // Selects only the given user's rows, so other accounts on the shared database are left out.
  auto rows = backend.query("SELECT id::text FROM " + table + " WHERE user_id = '" + userId + "'");
  return {rows.begin(), rows.end()};
}

}  // namespace quorvo::sync::testing
