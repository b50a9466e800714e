/*
 * Tests the record functions for corrections, pattern keys, vocabulary gaps, learning units, chat
 * sources and LLM requests on a freshly migrated database holding one "en" B1 profile. Several
 * writes are guarded by an owner boundary: a process-wide boundary token set with
 * setBoundaryToken, or a token passed per call, is compared with the local_write_owner value in
 * sync_meta. Tests change the owner with setOwner and check that writes are refused or accepted.
 * Other tests cover deduplication by event id, action key or dedupe key, query ordering and
 * paging, and batch saves that continue past failures.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/data/corrections.h"
#include "core/data/llm_requests.h"
#include "core/data/pattern_key.h"
#include "core/data/vocabulary.h"
#include "temp_database.h"

namespace quorvo::data {
namespace {

using llm::text::CheckResult;
using llm::text::CorrectionError;
using testing::scalarInt;
using testing::scalarText;
using testing::TempDir;

constexpr const char* kEvent = "0f8e2a4c-1b3d-4c5e-9f60-718293a4b5c6";

class RecordsTest : public ::testing::Test {
 protected:
  // The boundary token is process-wide state, so it is reset before the database is opened and
  // again in TearDown, keeping one test from leaking into the next.
  void SetUp() override {
    setBoundaryToken(std::nullopt, 0);
    db = testing::openMigrated(dir);
    profile = db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')")
                  .lastInsertId;
  }
  void TearDown() override { setBoundaryToken(std::nullopt, 0); }

  void setOwner(const std::string& owner) {
    // INSERT OR REPLACE lets repeated calls overwrite the owner instead of failing on the key.
    db->execute("INSERT OR REPLACE INTO sync_meta (key, value) VALUES ('local_write_owner', $1)",
                {owner});
  }
  std::int64_t count(const std::string& table) {
    return scalarInt(*db, "SELECT COUNT(*) FROM " + table);
  }

  static CheckResult checked(std::vector<CorrectionError> errors,
                             std::vector<std::string> suggestions) {
    CheckResult r;
    r.perceived = "Sounds a little off";
    r.corrected = "I go home every day";
    r.confidence = 0.7;
    r.errors = std::move(errors);
    r.suggestions = std::move(suggestions);
    return r;
  }
  static CorrectionError grammarError() {
    // "goes" appears in learnerText, so this error can be matched against the text.
    return {"goes", "go", "grammar", "After I the verb has no -s."};
  }

  TempDir dir;
  std::unique_ptr<Connection> db;
  std::int64_t profile = 0;
  const std::string learnerText = "I goes home every day";
};

TEST_F(RecordsTest, SaveCorrectionStoresWhatTheAcceptanceKeeps) {
  SaveCorrectionOptions options;
  options.sourceEventId = kEvent;
  const auto id = saveCorrection(*db, learnerText, checked({grammarError()}, {"I walk home daily"}),
                                 profile, options);
  ASSERT_GT(id, 0);
  auto row = db->select(
      "SELECT original, corrected, perceived, confidence, source_app, source_event_id, remote_id "
      "FROM corrections WHERE id = $1",
      {id});
  EXPECT_EQ(row[0].text("original"), learnerText);
  EXPECT_EQ(row[0].text("source_app"), "desktop-correction");
  // The row's remote id is the source event id passed in options.
  EXPECT_EQ(row[0].text("remote_id"), kEvent);
  EXPECT_DOUBLE_EQ(row[0].real("confidence"), 0.7);
  auto error = db->select(
      "SELECT category, fixed_fragment, pattern_key, remote_id FROM "
      "correction_errors WHERE correction_id = $1",
      {id});
  ASSERT_EQ(error.size(), 1u);
  // The key comes from the fixed fragment "go" and the profile's language "en".
  EXPECT_EQ(error[0].text("pattern_key"), patternKey("grammar", "go", "en"));
  // 36 is the length of a textual UUID, so each error row gets its own generated id.
  EXPECT_EQ(error[0].text("remote_id").size(), 36u);
  EXPECT_EQ(scalarText(*db, "SELECT text FROM correction_suggestions"), "I walk home daily");

  // The same event again answers the stored id and stores nothing new.
  EXPECT_EQ(saveCorrection(*db, learnerText, checked({grammarError()}, {"I walk home daily"}),
                           profile, options),
            id);
  EXPECT_EQ(count("corrections"), 1);
  EXPECT_EQ(count("correction_errors"), 1);
  EXPECT_EQ(count("correction_suggestions"), 1);
}

TEST_F(RecordsTest, SaveCorrectionAnswersZeroWhenNothingIsWorthStoring) {
  struct Case {
    const char* name;
    CheckResult result;
    bool stores;
  };
  // The second case has an error whose original "xyz" is not in the text, so nothing is stored
  // despite the suggestion; the third stores a correction for a style-only error.
  const Case cases[] = {
      {"no errors, no suggestions", checked({}, {}), false},
      {"an error worth showing that the acceptance refuses",
       checked({{"xyz", "abc", "grammar", "not in the text"}}, {"I walk home"}), false},
      {"only style errors, with suggestions",
       checked({{"every day", "daily", "style", "shorter"}}, {"I go home daily"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = count("corrections");
    const auto id = saveCorrection(*db, learnerText, c.result, profile);
    EXPECT_EQ(id > 0, c.stores);
    EXPECT_EQ(count("corrections"), before + (c.stores ? 1 : 0));
  }
  // No case leaves an error row, while the stored style case keeps its one suggestion.
  EXPECT_EQ(count("correction_errors"), 0);
  EXPECT_EQ(count("correction_suggestions"), 1);
}

TEST_F(RecordsTest, SaveCorrectionRefusals) {
  SaveCorrectionOptions badId;
  badId.sourceEventId = "not-a-uuid";
  try {
    saveCorrection(*db, learnerText, checked({grammarError()}, {}), profile, badId);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid correction event ID");
  }

  // A stale epoch is refused before any SQL: this database has no tables.
  auto empty = Connection::open(dir.file("empty.db"));
  SaveCorrectionOptions stale;
  // Epoch 7 differs from the 0 set in SetUp.
  stale.writeToken = BoundaryToken{std::nullopt, 7};
  EXPECT_THROW(saveCorrection(*empty, learnerText, checked({grammarError()}, {}), profile, stale),
               LocalWriteRejectedError);

  // Profile 999 does not exist, and the write is refused with LocalWriteRejectedError.
  EXPECT_THROW(saveCorrection(*db, learnerText, checked({grammarError()}, {}), 999),
               LocalWriteRejectedError);

  setOwner("acct-1");
  // With the owner set and the global token still empty, the database refuses the write with this
  // message and stores nothing.
  EXPECT_THAT([&] { saveCorrection(*db, learnerText, checked({grammarError()}, {}), profile); },
              ::testing::ThrowsMessage<SqlError>(
                  ::testing::HasSubstr("Correction write rejected by account boundary")));
  EXPECT_EQ(count("corrections"), 0);
  // Once the token names the same owner, the same call succeeds.
  setBoundaryToken("acct-1", 1);
  EXPECT_GT(saveCorrection(*db, learnerText, checked({grammarError()}, {}), profile), 0);
}

TEST_F(RecordsTest, DuplicateIsNotAnsweredOnceTheOwnerMovedOn) {
  SaveCorrectionOptions options;
  options.sourceEventId = kEvent;
  saveCorrection(*db, learnerText, checked({grammarError()}, {}), profile, options);
  setOwner("acct-1");
  // The stored event would normally return its id, but after the owner changed the boundary check
  // refuses it first.
  EXPECT_THROW(saveCorrection(*db, learnerText, checked({grammarError()}, {}), profile, options),
               LocalWriteRejectedError);
}

TEST_F(RecordsTest, HistoryQueriesAndBackfill) {
  db->executeScript(R"(
    INSERT INTO corrections (id, profile_id, original, corrected, perceived, confidence,
      created_at) VALUES (1, 1, 'a', 'A', '', NULL, '2024-01-01 00:00:00'),
      (2, 1, 'b', 'B', '', 0.5, '2024-01-02 00:00:00'),
      (3, 1, 'c', 'C', '', 0.5, '2024-01-02 00:00:00');
    INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category,
      explanation, sync_status) VALUES
      (1, 'x', 'Houses', 'grammar', 'e', 'synced'), (1, 'x', 'houses', 'grammar', 'e', 'synced'),
      (2, 'x', 'house', 'grammar', 'e', 'synced'), (2, 'x', 'y', 'meaning', 'e', 'synced'),
      (3, 'x', 'z', 'meaning', 'e', 'synced'), (3, 'x', 'w', 'style', 'e', 'synced');
  )");
  // Categories are counted over the profile's error rows and sorted by count: grammar 3, meaning
  // 2, style 1.
  EXPECT_EQ(topErrorCategories(*db, profile),
            (std::vector<CategoryCount>{{"grammar", 3}, {"meaning", 2}, {"style", 1}}));
  EXPECT_EQ(topErrorCategories(*db, profile, 1).size(), 1u);

  // All six rows get a key and a rerun finds none left; they stay 'synced', so the backfill does
  // not mark them for sync.
  EXPECT_EQ(backfillPatternKeys(*db), 6);
  EXPECT_EQ(backfillPatternKeys(*db), 0);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM correction_errors WHERE sync_status = 'synced'"),
            6);
  const auto counts = patternKeyCounts(*db, profile);
  ASSERT_FALSE(counts.empty());
  // "Houses", "houses" and "house" all give the same key, so the top count is 3.
  EXPECT_EQ(counts.front(), (PatternKeyCount{patternKey("grammar", "house", "en"), 3}));

  auto list = listCorrections(*db, profile, 2, 0);
  ASSERT_EQ(list.size(), 2u);
  // Newest first; corrections 2 and 3 share a timestamp, and the higher id comes first.
  EXPECT_EQ(list[0].id, 3);
  EXPECT_EQ(list[1].id, 2);
  auto rest = listCorrections(*db, profile, 2, 2);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].id, 1);
  // Offset 2 reaches correction 1, whose NULL confidence comes back as nullopt.
  EXPECT_EQ(rest[0].confidence, std::nullopt);
  EXPECT_EQ(listCorrectionErrors(*db, 2).size(), 2u);
}

TEST_F(RecordsTest, MarkSuggestionSelected) {
  db->executeScript(R"(
    INSERT INTO corrections (id, profile_id, original, corrected, perceived) VALUES (1, 1, 'a', 'b', '');
    INSERT INTO correction_suggestions (correction_id, text, sync_status) VALUES
      (1, 'one', 'synced'), (1, 'two', 'synced');
  )");
  // Only the matching text becomes selected and pending; "one" keeps its values.
  markSuggestionSelected(*db, 1, "two");
  EXPECT_EQ(scalarText(*db,
                       "SELECT group_concat(text || selected || sync_status) FROM "
                       "correction_suggestions"),
            "one0synced,two1pending");
}

TEST_F(RecordsTest, LearningUnitsAreSavedOnce) {
  const nlohmann::json unit = {{"text", "  go   home "},
                               {"meaning", "ir a casa"},
                               {"example", "I go home."},
                               {"exampleTranslation", "Voy a casa."}};
  // The text "  go   home " is stored trimmed and collapsed as "go home", as the query below
  // shows.
  const auto first = saveLearningUnit(*db, unit, profile, "en", "es", "lookup:1");
  EXPECT_EQ(saveLearningUnit(*db, unit, profile, "en", "es", "lookup:1"), first);
  // Another action (the chat a look-up card was discussed in) answers the same row.
  EXPECT_EQ(saveLearningUnit(*db, unit, profile, "en", "es", "lookup:2"), first);
  // A chat source with the same text and meaning reuses the learning unit's row.
  EXPECT_EQ(
      saveChatSource(*db, {"go home", std::string("ir a casa")}, profile, "en", "es", "chat:7"),
      first);
  // A different meaning gives a new row, so two rows share the text "go home".
  EXPECT_NE(saveLearningUnit(*db, {{"text", "go home"}, {"meaning", "volver a casa"}}, profile,
                             "en", "es", "lookup:3"),
            first);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM vocabulary_gaps WHERE query_text = 'go home'"), 2);
  auto row = db->select(
      "SELECT query_text, query_lang, translation, target_lang, context FROM "
      "vocabulary_gaps WHERE id = $1",
      {first});
  EXPECT_EQ(row[0].text("query_text"), "go home");
  EXPECT_EQ(row[0].text("query_lang"), "en");
  // The row keeps the first save's action key, the meaning language and the example as a neutral
  // variant.
  const auto context = VocabularyContext::read(row[0].text("context"));
  EXPECT_EQ(context["saveAction"], "lookup:1");
  EXPECT_EQ(context["learningUnit"]["meaningLang"], "es");
  EXPECT_EQ(context["variants"],
            nlohmann::json::parse(
                R"([{"text":"I go home.","translation":"Voy a casa.","formality":"neutral"}])"));
  EXPECT_THAT(
      [&] {
        // Empty text is refused with a message starting "Invalid learning unit: ".
        saveLearningUnit(*db, {{"text", ""}, {"meaning", "x"}}, profile, "en", "es");
      },
      ::testing::ThrowsMessage<std::runtime_error>(
          ::testing::StartsWith("Invalid learning unit: ")));
}

TEST_F(RecordsTest, ChatSourcesAndGapsDeduplicateDespiteAMalformedRow) {
  // One stored row with a broken context must not break the dedupe queries.
  db->execute(
      "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
      "target_lang, context) VALUES (1, 'x', 'en', 'y', 'en', '{broken')");
  // Both text and translation are trimmed, as the query below shows.
  const auto first = saveChatSource(*db, {"  Take care ", "  cuídate "}, profile, "en", "es", "a1");
  // The same action key "a1" returns the first row even with different text and no translation.
  EXPECT_EQ(saveChatSource(*db, {"Something else", std::nullopt}, profile, "en", "es", "a1"),
            first);
  EXPECT_EQ(scalarText(*db,
                       "SELECT query_text || '|' || translation FROM vocabulary_gaps WHERE "
                       "id = $1",
                       {first}),
            "Take care|cuídate");
  EXPECT_THAT(
      [&] {
        // Whitespace-only text counts as missing.
        saveChatSource(*db, {"  ", std::nullopt}, profile, "en", "es", "a2");
      },
      ::testing::ThrowsMessage<std::runtime_error>(
          ::testing::StrEq("Chat source text and action key required")));

  VocabularyGapInput input;
  input.translation = "a casa";
  input.variants = {{"home", "casa", "neutral", std::nullopt}};
  input.dedupeKey = "compose:1";
  // The braces around "{home}" are dropped in the stored query text.
  const auto gap = saveVocabularyGap(*db, "{home}", "en", input, profile, "en");
  EXPECT_EQ(scalarText(*db, "SELECT query_text FROM vocabulary_gaps WHERE id = $1", {gap}), "home");
  // The same dedupe key returns the stored gap.
  EXPECT_EQ(saveVocabularyGap(*db, "home", "en", input, profile, "en"), gap);
  input.dedupeKey.reset();
  // Without a dedupe key the same query makes a new row.
  EXPECT_NE(saveVocabularyGap(*db, "home", "en", input, profile, "en"), gap);
  // Four rows are saved for this profile and language: the malformed one, "Take care" and the two
  // "home" gaps.
  EXPECT_EQ(listSavedQueryTexts(*db, profile, "en").size(), 4u);
  EXPECT_EQ(listVocabularyGaps(*db, profile, 2).size(), 2u);
  deleteVocabularyGap(*db, gap);
  EXPECT_EQ(count("vocabulary_gaps"), 3);
}

TEST_F(RecordsTest, GuardedWritesAreRefusedForAnotherOwner) {
  // With this owner and no token set, each guarded writer below is refused and writes nothing.
  setOwner("acct-1");
  VocabularyGapInput input;
  input.translation = "t";
  EXPECT_THROW(saveVocabularyGap(*db, "q", "en", input, profile, "en"), LocalWriteRejectedError);
  EXPECT_THROW(saveChatSource(*db, {"t", std::nullopt}, profile, "en", "es", "k"),
               LocalWriteRejectedError);
  EXPECT_THROW(saveLlmRequest(*db, "model", {}, "success", profile), LocalWriteRejectedError);
  EXPECT_EQ(count("vocabulary_gaps"), 0);
  EXPECT_EQ(count("llm_requests"), 0);

  // A per-call token naming the owner lets the write through.
  const auto id = saveLlmRequest(*db, "model", {10, 20, 30, 1234.6, 0.002}, "success", profile,
                                 BoundaryToken{"acct-1", 0});
  auto row = db->select("SELECT * FROM llm_requests WHERE id = $1", {id});
  EXPECT_EQ(row[0].integer("prompt_tokens"), 10);
  EXPECT_EQ(row[0].integer("completion_tokens"), 20);
  EXPECT_EQ(row[0].integer("total_tokens"), 30);
  // A duration of 1234.6 ms is stored as 1235, rounded to the nearest integer.
  EXPECT_EQ(row[0].integer("duration_ms"), 1235);
  EXPECT_DOUBLE_EQ(row[0].real("cost_usd"), 0.002);
}

TEST_F(RecordsTest, BatchGoesOnPastAFailedItem) {
  // The trigger aborts only the insert whose query text is "boom".
  db->executeScript(
      "CREATE TEMP TRIGGER refuse_boom BEFORE INSERT ON vocabulary_gaps "
      "WHEN NEW.query_text = 'boom' BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
  const auto result =
      saveVocabularyBatch(*db, profile, "ru", "en",
                          {{"дом", "house"}, {"boom", "x"}, {"кот", "  "}, {"собака", "dog"}});
  // Two items are saved; "boom" is reported as failed and "кот" is skipped because its translation
  // is only spaces, and the later "собака" is still saved.
  EXPECT_EQ(result.saved, 2);
  EXPECT_EQ(result.failed, std::vector<std::string>{"boom"});
  EXPECT_EQ(result.skippedEmpty, std::vector<std::string>{"кот"});
  EXPECT_EQ(scalarText(*db,
                       "SELECT group_concat(query_text || '>' || translation) FROM "
                       "vocabulary_gaps"),
            "дом>house,собака>dog");
}

}  // namespace
}  // namespace quorvo::data
