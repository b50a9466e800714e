/*
 * Tests history lists, learning-unit repair and bulk vocabulary entry against a migrated SQLite
 * database in a temporary folder. Each test starts with the boundary token set to none, a fresh
 * database and one profile. BulkEntryTest fills BulkEntryServices with lambdas that read the
 * fixture's public fields. A test sets hasProfile, access or translate before calling
 * runBulkEntry, then inspects requests, recorded, announced and the saved rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/data/boundary.h"
#include "core/data/profiles.h"
#include "core/data/vocabulary.h"
#include "core/history/bulk_entry.h"
#include "core/history/history_lists.h"
#include "core/history/unit_repair.h"
#include "unit/data/temp_database.h"

namespace quorvo::history {
namespace {

using nlohmann::json;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the database opens, so no boundary token from an earlier test applies.
    data::setBoundaryToken(std::nullopt, 0);
    db = data::testing::openMigrated(dir);
    profile = data::insertProfile(*db, "en", "B1", "ru");
  }
  data::testing::TempDir dir;
  std::unique_ptr<data::Connection> db;
  std::int64_t profile = 0;
};

TEST_F(HistoryTest, AConfidenceThatIsNoNumberReadsAsNone) {
  struct Case {
    const char* stored;  // SQL literal
    json shown;
  };
  // Only a real number or text that is wholly a number reads as a confidence. '0.5' gives 0.5,
  // while NULL, words, empty text, partly numeric text and a blob read as null.
  const std::vector<Case> cases = {
      {"0.85", 0.85},  {"1", 1.0},     {"NULL", nullptr},        {"'very high'", nullptr},
      {"''", nullptr}, {"'0.5'", 0.5}, {"'0.5 or so'", nullptr}, {"x'00ff'", nullptr},
  };
  // The literal is also stored as the original text through $2, so each row can be found by it
  // below.
  for (const auto& c : cases)
    db->execute(std::string("INSERT INTO corrections (profile_id, original, corrected, perceived, "
                            "confidence) VALUES ($1, $2, 'b', 'c', ") +
                    c.stored + ")",
                {profile, std::string(c.stored)});
  const json lists = historyLists(*db, profile);
  ASSERT_EQ(lists["corrections"].size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto row = std::find_if(lists["corrections"].begin(), lists["corrections"].end(),
                                  [&](const json& r) { return r["original"] == c.stored; });
    ASSERT_NE(row, lists["corrections"].end());
    EXPECT_EQ((*row)["confidence"], c.shown);
  }
}

TEST_F(HistoryTest, SavedEntriesCarryTheLegacyFlag) {
  // A gap saved from a request phrase without a unit is flagged legacy; a saved learning unit and
  // a chat source are not.
  data::VocabularyGapInput gap;
  gap.translation = "доброе утро";
  data::saveVocabularyGap(*db, "how do I say good morning", "ru", gap, profile, "en");
  data::saveLearningUnit(*db, json{{"text", "good morning"}, {"meaning", "доброе утро"}}, profile,
                         "en", "ru");
  data::saveChatSource(*db, {"how do I say hello", std::string("привет")}, profile, "en", "ru",
                       "ask");
  auto lists = historyLists(*db, profile);
  ASSERT_EQ(lists["vocabulary"].size(), 3u);
  std::map<std::string, bool> legacy;
  for (const auto& entry : lists["vocabulary"]) legacy[entry["queryText"]] = entry["legacy"];
  EXPECT_TRUE(legacy["how do I say good morning"]) << "a request phrase stored without a unit";
  EXPECT_FALSE(legacy["good morning"]);
  EXPECT_FALSE(legacy["how do I say hello"]) << "a chat source passes";
  EXPECT_EQ(lists["profileId"], profile);
  EXPECT_TRUE(lists["corrections"].empty());
  EXPECT_TRUE(lists["categories"].empty());
}

TEST_F(HistoryTest, RepairChecksTheOriginBeforeAndAfterTheSave) {
  bool current = true;
  int checks = 0;
  // The first lambda gives the current origin. The second counts checks and answers true while
  // current is set, or on the first check, so the test decides which check fails.
  ChatOrigins origins{[&] {
                        return std::optional<ChatOrigin>(ChatOrigin{profile, {}, nullptr});
                      },
                      [&](const ChatOrigin&) {
                        ++checks;
                        return current || checks == 1;
                      }};
  const json unit{{"text", "good morning"}, {"meaning", "доброе утро"}};
  const LearningUnitOwner owner{profile, "en", "ru"};

  current = false;
  // Starting at 1, the first check makes checks 2 and fails, so nothing is saved.
  checks = 1;  // not current from the start: nothing saved
  EXPECT_EQ(repairLearningUnit(*db, unit, owner, ChatOrigin{profile, {}, nullptr}, origins),
            RepairOutcome::Stale);
  EXPECT_TRUE(data::listVocabularyGaps(*db, profile).empty());

  // Starting at 0, the check before the save passes and the one after fails.
  checks = 0;  // current before, changed during the save
  EXPECT_EQ(repairLearningUnit(*db, unit, owner, ChatOrigin{profile, {}, nullptr}, origins),
            RepairOutcome::SavedElsewhere);
  current = true;
  EXPECT_EQ(repairLearningUnit(*db, unit, owner, ChatOrigin{profile, {}, nullptr}, origins),
            RepairOutcome::Saved);
  // The Saved run repeats the same unit, yet only one gap exists.
  EXPECT_EQ(data::listVocabularyGaps(*db, profile).size(), 1u) << "the same unit is one entry";

  // A write begun under another sign-in is refused by the account boundary.
  db->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', 'guest')");
  const json other{{"text", "good evening"}, {"meaning", "добрый вечер"}};
  EXPECT_THROW(repairLearningUnit(*db, other, owner,
                                  ChatOrigin{profile, {std::string("acct"), 7}, nullptr}, origins),
               data::LocalWriteRejectedError);
  EXPECT_THROW(repairLearningUnit(*db, json{{"text", ""}, {"meaning", "x"}}, owner,
                                  ChatOrigin{profile, {}, nullptr}, origins),
               std::runtime_error);

  // checkRepairUnit collapses and trims whitespace. An empty side is reported with the reason and
  // the face it concerns.
  auto check =
      checkRepairUnit(json{{"text", "  good   morning "}, {"meaning", "утро"}}, "en", "ru");
  EXPECT_TRUE(check["ok"]);
  EXPECT_EQ(check["unit"]["text"], "good morning");
  check = checkRepairUnit(json{{"text", "x"}, {"meaning", ""}}, "en", "ru");
  EXPECT_FALSE(check["ok"]);
  EXPECT_EQ(check["reason"], "empty");
  EXPECT_EQ(check["face"], "meaning");
}

// The bulk steps against a scripted model and real SQLite.
class BulkEntryTest : public HistoryTest {
 protected:
  BulkEntryServices services() {
    BulkEntryServices s;
    s.currentProfile = [this]() -> std::optional<data::ProfileRow> {
      if (!hasProfile) return std::nullopt;
      return data::ProfileRow{profile, "en", "B1", "ru"};
    };
    s.interfaceLanguage = [] { return std::string("ru"); };
    s.model = [] { return std::string("test/model"); };
    // The error text is set for every kind, but a model handle exists only when access is Ok.
    s.resolveAccess = [this](const std::string& model) {
      llm::LlmAccess a;
      a.kind = access;
      a.error = "keyring locked";
      if (access == llm::LlmAccess::Kind::Ok) a.model = llm::ModelHandle{model, "http://x", "k"};
      return a;
    };
    s.savedQueryTexts = [this](std::int64_t id, const std::string& lang) {
      return data::listSavedQueryTexts(*db, id, lang);
    };
    // Records each batch sent, then uses the test's translate if set. Otherwise each item gets a
    // prefixed translation, except "blank", which gets an empty one.
    s.translate = [this](const practice::TranslateBatchRequest& request) {
      requests.push_back(request.items);
      EXPECT_EQ(request.profile.explanationLang, "ru");
      if (translate) return translate(request);
      std::vector<practice::BatchTranslation> out;
      for (const auto& item : request.items) {
        out.push_back({item, item == "blank" ? "" : "перевод " + item});
      }
      return llm::LlmOperationResult<std::vector<practice::BatchTranslation>>::ok(out, {});
    };
    s.saveBatch = [this](std::int64_t id, const std::string& queryLang, const std::string& target,
                         const std::vector<data::VocabularyBatchItem>& items) {
      return data::saveVocabularyBatch(*db, id, queryLang, target, items);
    };
    s.saveLlmRequest = [this](const std::string&, const llm::LlmUsage&, std::int64_t) {
      ++recorded;
    };
    s.refreshCredits = [] {};
    s.emitAskResult = [this] { ++announced; };
    return s;
  }

 public:
  bool hasProfile = true;
  llm::LlmAccess::Kind access = llm::LlmAccess::Kind::Ok;
  std::function<llm::LlmOperationResult<std::vector<practice::BatchTranslation>>(
      const practice::TranslateBatchRequest&)>
      translate;
  std::vector<std::vector<std::string>> requests;
  int recorded = 0;
  int announced = 0;
};

TEST_F(BulkEntryTest, SavesNewItemsAndCountsDuplicatesAndEmptyTranslations) {
  // "Good  Morning" is saved first and normalizes like "good morning", so it counts as a duplicate
  // and is not translated. "apple" is saved, and "blank" gets an empty translation and is not
  // saved, leaving two rows.
  data::saveVocabularyBatch(*db, profile, "ru", "en", {{"Good  Morning", "доброе утро"}});
  auto answer = runBulkEntry({"good morning", "apple", "blank"}, services());
  ASSERT_TRUE(answer.summary) << answer.errorKey;
  EXPECT_EQ(*answer.summary, (BulkAddSummary{1, 1, 1, 0}));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (std::vector<std::string>{"apple", "blank"}));
  EXPECT_EQ(recorded, 1);
  EXPECT_EQ(announced, 1);
  auto rows = data::listVocabularyGaps(*db, profile);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].queryLang, "ru") << "the query language is the interface language";
}

// " APPLE " normalizes to the saved "apple". With only a duplicate and no new item, there is no
// model call and no ask result is emitted.
TEST_F(BulkEntryTest, AllSavedAlreadyMakesNoCall) {
  data::saveVocabularyBatch(*db, profile, "ru", "en", {{"apple", "яблоко"}});
  auto answer = runBulkEntry({" APPLE "}, services());
  ASSERT_TRUE(answer.summary);
  EXPECT_EQ(*answer.summary, (BulkAddSummary{0, 1, 0, 0}));
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(announced, 0);
}

TEST_F(BulkEntryTest, FailuresAnswerTheirTextKeys) {
  using Result = llm::LlmOperationResult<std::vector<practice::BatchTranslation>>;
  struct Case {
    const char* expected;
    std::function<void(BulkEntryTest&)> arrange;
  };
  // Failure to text key: no profile, each access kind, status 402 (even of kind Unknown), rate
  // limit, a failed validation, and a deadline overrun.
  const std::vector<Case> cases = {
      {"ask.noProfile", [](BulkEntryTest& t) { t.hasProfile = false; }},
      {"errors.noApiKey", [](BulkEntryTest& t) { t.access = llm::LlmAccess::Kind::NoApiKey; }},
      {"errors.keyringUnavailable",
       [](BulkEntryTest& t) { t.access = llm::LlmAccess::Kind::KeyringError; }},
      {"errors.noSession", [](BulkEntryTest& t) { t.access = llm::LlmAccess::Kind::NoSession; }},
      {"errors.outOfCredits",
       [](BulkEntryTest& t) {
         t.translate = [](const auto&) {
           return Result::llmError({llm::LlmErrorKind::Unknown, 402, "no credits"});
         };
       }},
      {"errors.ai.rate_limit",
       [](BulkEntryTest& t) {
         t.translate = [](const auto&) {
           return Result::llmError({llm::LlmErrorKind::RateLimit, 429, "slow down"});
         };
       }},
      {"errors.validation.structured_output_failed",
       [](BulkEntryTest& t) { t.translate = [](const auto&) { return Result::validation({}); }; }},
      {"bulkAdd.errorGeneric",
       [](BulkEntryTest& t) {
         // Sleeps on the abort signal; the 50 ms timeout set below ends it, which gives the
         // generic key.
         t.translate = [](const practice::TranslateBatchRequest& r) -> Result {
           r.abortSignal->sleepFor(std::chrono::minutes(1));  // ended by the deadline
           return Result::validation({});
         };
       }},
  };
  for (const auto& c : cases) {
    hasProfile = true;
    access = llm::LlmAccess::Kind::Ok;
    // Reset before each case so one case's setting never reaches the next.
    translate = nullptr;
    c.arrange(*this);
    auto s = services();
    s.timeout = std::chrono::milliseconds(50);
    auto answer = runBulkEntry({"apple"}, s);
    EXPECT_FALSE(answer.summary) << c.expected;
    EXPECT_EQ(answer.errorKey, c.expected);
  }
  // No failing case saves anything.
  EXPECT_TRUE(data::listVocabularyGaps(*db, profile).empty());
}

TEST_F(BulkEntryTest, RefusesAnEmptyListAnEmptyItemOrMoreThanAHundred) {
  // Up to 100 items are accepted. An empty list, a blank item or 101 items throw invalid_argument.
  EXPECT_THROW(runBulkEntry({}, services()), std::invalid_argument);
  EXPECT_THROW(runBulkEntry({"apple", "  "}, services()), std::invalid_argument);
  EXPECT_THROW(runBulkEntry(std::vector<std::string>(101, "apple"), services()),
               std::invalid_argument);
  EXPECT_NO_THROW(runBulkEntry(std::vector<std::string>(100, "apple"), services()));
  // Normalizing trims, lowercases and collapses any run of whitespace to one space.
  EXPECT_EQ(normalizeBulkItem("  Big\t \nCAT "), "big cat");
}

}  // namespace
}  // namespace quorvo::history
