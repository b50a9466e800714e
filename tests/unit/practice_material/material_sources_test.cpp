/*
 * Checks how errors and saved words become practice sources: which ones are eligible, how their
 * pattern texts read, how a quarantine hides them for seven days, how writes are refused when
 * another owner holds the database, how word cards are made once, and how broken stored material
 * is purged. Every test but the first runs on the fixture's migrated database. It builds sources
 * with addError and addWord, then reads them back through the listing functions and direct SQL.
 * isNearTypo is checked on its own as a pure function of two strings.
 */
#include "core/practice/material_sources.h"

#include <gtest/gtest.h>

#include "core/practice/material_store.h"
#include "practice_material/practice_fixture.h"

namespace quorvo::practice {
namespace {

using namespace std::chrono_literals;
using testing::PracticeDatabase;

// A pair is a near typo only when both sides have the same word count and exactly one word differs
// by a single edit, with an adjacent swap counting as one. A case-only or accent-only difference
// is not a typo, and neither is a wholly different word.
TEST(NearTypo, OneEditInOneWordOnly) {
  struct Case {
    std::string original;
    std::string fixed;
    bool nearTypo;
  };
  const std::vector<Case> cases = {
      {"Ich hbae Hunger", "Ich habe Hunger", true},    // two adjacent letters swapped
      {"Ich habe Hunge", "Ich habe Hunger", true},     // one letter added
      {"Ich hatte Hunger", "Ich habe Hunger", false},  // a whole other word
      {"Ich habe Hunger", "ich habe Hunger", false},   // only the case differs
      {"Er hbae Hnuger", "Er habe Hunger", false},     // two words differ
      {"Ich abe", "Ich habe gern", false},             // different word counts
      {"schon", "schön", false},                       // accents are folded away: the same word
      {"Strasse", "Strase", true},                     // one letter dropped
      {"Haus", "Maus", true},                          // one letter changed
      {"", "Haus", false},
  };
  // The streamed pair names the failing case in the test output.
  for (const auto& c : cases) {
    EXPECT_EQ(isNearTypo(c.original, c.fixed), c.nearTypo) << c.original << " → " << c.fixed;
  }
}

class MaterialSources : public PracticeDatabase {};

// Eligibility rests on pattern-key counts. An ordinary error needs its key seen at least twice,
// and a near-typo error at least three times. Saved words pass with no count at all.
TEST_F(MaterialSources, ErrorsNeedARecurringKeyAndNearTyposOneMore) {
  const auto error = addError("Ich habe gegangen", "Ich bin gegangen");
  const auto typo = addError("Er hbae", "Er habe", "word-choice", "Tippfehler");
  const auto typo2 = addError("Er hbae", "Er habe", "word-choice", "Tippfehler");
  const auto word = addWord("der Tisch", "the table");

  // Built as a lambda so each call sees rows added since the last one. Errors are appended before
  // words, which fixes the order the expectations compare against.
  auto eligibleIds = [&] {
    auto all = listAllErrorSources(*db, profileId);
    const auto words = listAllVocabularySources(*db, profileId);
    all.insert(all.end(), words.begin(), words.end());
    std::vector<std::int64_t> ids;
    // The key counts are re-read from the database on each call, so the errors added below raise
    // them.
    for (const auto& s : filterEligibleSources(all, data::patternKeyCounts(*db, profileId))) {
      ids.push_back(s.sourceId);
    }
    return ids;
  };
  // Once, and a near-typo twice: only the saved word.
  EXPECT_EQ(eligibleIds(), (std::vector<std::int64_t>{word}));

  // Same fixed text and default category as the first error, so it shares that pattern key and
  // lifts its count to two.
  const auto again = addError("Ich hab gegangen", "Ich bin gegangen");
  // A third near typo on the same key reaches the higher bar of three, so all three typos become
  // eligible at once.
  const auto third = addError("Er hbae", "Er habe", "word-choice", "Tippfehler");
  EXPECT_EQ(eligibleIds(), (std::vector<std::int64_t>{error, typo, typo2, again, third, word}))
      << "in the given order";
}

// Errors read as category, colon, explanation. Words read as query, arrow, translation. A word
// whose context marks chatSource reads instead as a chat-source prefix plus the query, and keeps
// the query as sourceText.
TEST_F(MaterialSources, PatternTextsOfEachKindOfSource) {
  addError("a", "b", "grammar", "Das Verb steht am Ende.");
  addWord("der Tisch", "the table");
  addWord("Feierabend", "", {{"chatSource", true}});
  addWord("broken", "x", nullptr);
  // Invalid context JSON must not drop the word: it still lists, with the plain
  // query-and-translation pattern.
  db->execute("UPDATE vocabulary_gaps SET context = '{not json' WHERE query_text = 'broken'");

  const auto errors = listAllErrorSources(*db, profileId);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].pattern, "grammar: Das Verb steht am Ende.");
  const auto words = listAllVocabularySources(*db, profileId);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].pattern, "der Tisch → the table");
  EXPECT_FALSE(words[0].sourceText);
  EXPECT_EQ(words[1].pattern, "Chat source: Feierabend");
  EXPECT_EQ(words[1].sourceText, "Feierabend");
  EXPECT_EQ(words[2].pattern, "broken → x");
}

// quarantineSources stamps a start time. Both uncovered-source listings hide the source until
// seven days after that stamp.
TEST_F(MaterialSources, AQuarantinedSourceComesBackAfterSevenDays) {
  const auto error = addError("Ich habe gegangen", "Ich bin gegangen");
  const auto word = addWord("der Tisch", "the table");
  quarantineSources(*db, profileId, {{kSourceCorrectionError, error}, {kSourceVocabularyGap, word}},
                    sqlDateTime(now));

  const auto at = [&](auto offset) { return sqlDateTime(now + offset); };
  // At six days and twenty-three hours both lists are still empty. One second past seven days,
  // each returns its single source.
  EXPECT_TRUE(listUncoveredErrorSources(*db, profileId, at(6 * 24h + 23h)).empty());
  EXPECT_TRUE(listVocabularySources(*db, profileId, at(6 * 24h + 23h)).empty());
  EXPECT_EQ(listUncoveredErrorSources(*db, profileId, at(7 * 24h + 1s)).size(), 1u);
  EXPECT_EQ(listVocabularySources(*db, profileId, at(7 * 24h + 1s)).size(), 1u);

  // Chat launches ignore the quarantine but put quarantined words last.
  const auto fresh = addWord("die Lampe", "the lamp", {{"chatSource", true}});
  // Marks the quarantined word as a chat source too, so the two chat candidates differ only in
  // quarantine.
  db->execute("UPDATE vocabulary_gaps SET context = '{\"chatSource\":true}' WHERE id = $1", {word});
  // The chat listing takes explicit ids and keeps quarantined words, but the unquarantined one
  // comes first.
  const auto chat = listChatVocabularySources(*db, profileId, {word, fresh}, at(1h));
  ASSERT_EQ(chat.size(), 2u);
  EXPECT_EQ(chat[0].sourceId, fresh);
  EXPECT_EQ(chat[1].sourceId, word);
  // An empty id list yields nothing rather than every chat word.
  EXPECT_TRUE(listChatVocabularySources(*db, profileId, {}, at(1h)).empty());

  // A later quarantine moves the expiry.
  quarantineSources(*db, profileId, {{kSourceCorrectionError, error}}, at(5 * 24h));
  // Re-quarantined at day five, the error is still hidden at day eight, because the expiry moves
  // to day twelve.
  EXPECT_TRUE(listUncoveredErrorSources(*db, profileId, at(8 * 24h)).empty());
  // Pins the text sqlDateTime produces for the fixture's fixed time point.
  EXPECT_EQ(sqlDateTime(now), "2025-06-15 15:06:40");
}

// Saving material also creates its progress row, and a word that has sentence material drops out
// of the uncovered list. Once blockWrites has run, guarded writes either throw or leave no rows.
TEST_F(MaterialSources, RefusedOwnerWritesNothingAndStoredMaterialIsReadBackGuarded) {
  const auto word = addWord("der Tisch", "the table");
  const auto id = saveExerciseMaterial(*db, profileId, kSourceVocabularyGap, word, "p", "[]");
  EXPECT_EQ(count("SELECT count(*) FROM exercise_progress WHERE material_id = $1", {id}), 1);
  // count here reads the existing row's id, not a count. ensureProgressRow must return that same
  // id rather than insert a second row.
  EXPECT_EQ(ensureProgressRow(*db, profileId, id),
            count("SELECT id FROM exercise_progress WHERE material_id = $1", {id}));
  EXPECT_TRUE(listVocabularySources(*db, profileId, sqlDateTime(now)).empty())
      << "a word with sentence material is covered";

  blockWrites();
  EXPECT_THROW(saveExerciseMaterial(*db, profileId, kSourceVocabularyGap, word, "p", "[]"),
               data::LocalWriteRejectedError);
  EXPECT_THROW(repairProgressRows(*db, profileId), data::LocalWriteRejectedError);
  // Under a foreign owner, quarantining returns without throwing, yet it writes no row. The
  // refused save above adds no material either.
  quarantineSources(*db, profileId, {{kSourceVocabularyGap, word}}, sqlDateTime(now));
  EXPECT_EQ(count("SELECT count(*) FROM exercise_source_quarantine"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM exercise_materials"), 1);
}

// Only the plain word gets a card. The chat-source word and the word whose learning unit was
// edited are both skipped, which the count of one shows.
TEST_F(MaterialSources, WordCardsCoverSavedWordsOnce) {
  const auto plain = addWord(
      "der Tisch", "the table",
      {{"variants", {{{"text", "Der Tisch ist neu."}, {"translation", "The table is new."}}}}});
  addWord("Feierabend", "end of work", {{"chatSource", true}});
  addWord("das Haus", "the house",
          {{"learningUnit", {{"text", "das Gebäude"}, {"meaning", "the house"}}}});  // edited since
  EXPECT_EQ(coverVocabularyCards(*db, profileId), 1);
  // A second run finds the word already covered and creates nothing.
  EXPECT_EQ(coverVocabularyCards(*db, profileId), 0);
  const auto stored = nlohmann::json::parse(data::testing::scalarText(
      *db, "SELECT sentences FROM exercise_materials WHERE kind = 'card'"));
  EXPECT_EQ(stored["query"], "der Tisch");
  EXPECT_EQ(stored["example"], "Der Tisch ist neu.");
  // count reads the card's source_id here, which must be the plain word's id.
  EXPECT_EQ(count("SELECT source_id FROM exercise_materials WHERE kind = 'card'"), plain);
  // The card's pattern uses the same query-and-translation format as word sources.
  EXPECT_EQ(data::testing::scalarText(*db, "SELECT pattern FROM exercise_materials"),
            "der Tisch → the table");
  // An explicit empty list of source refs covers nothing.
  EXPECT_EQ(coverVocabularyCards(*db, profileId, std::vector<SourceRef>{}), 0);
}

TEST_F(MaterialSources, PurgeDropsBrokenDegenerateAndNoOpMaterialButNeverCards) {
  const auto word = addWord("der Tisch", "the table");
  const nlohmann::json good = {{"correct", "Ich bin gestern gegangen."},
                               {"incorrect", "Ich habe gestern gegangen."},
                               {"translation", "I went yesterday."}};
  const nlohmann::json noOp = {{"correct", "Ich gehe heim."},
                               {"incorrect", "  ich gehe   heim. "},
                               {"translation", "I go home."}};
  const nlohmann::json looping = {
      {"correct", "ja ja ja ja"}, {"incorrect", "nein"}, {"translation", "yes"}};
  // Inserts through exercise_material_ingest but reads the new id from exercise_materials, so the
  // test relies on ingest rows arriving there.
  const auto save = [&](const std::string& sentences, const char* kind = "sentence") {
    db->execute(
        "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, "
        "sentences, kind) VALUES ($1, 'vocabulary_gap', $2, 'p', $3, $4)",
        {profileId, word, sentences, std::string(kind)});
    return count("SELECT max(id) FROM exercise_materials");
  };
  // Unparsable sentence JSON gets the material removed. The unparsable card below survives,
  // because cards are never purged.
  const auto broken = save("[{\"correct\": ");
  const auto brokenCard = save("{\"query\": ", "card");
  // noOp differs from good only by case and spacing, so it counts as no change. It is dropped from
  // this array, which is then rewritten to hold only good.
  const auto mixed = save(nlohmann::json::array({good, noOp}).dump());
  // A material whose only entry is a no-op is removed entirely.
  const auto onlyNoOp = save(nlohmann::json::array({noOp}).dump());
  // One looping entry, a word repeated, removes the whole material even though it also holds a
  // good entry.
  const auto degenerate = save(nlohmann::json::array({good, looping}).dump());
  const auto kept = save(nlohmann::json::array({good}).dump());
  // A review tied to the broken material must be deleted along with it.
  db->execute(
      "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, "
      "correct_answer, response_time_ms) VALUES ($1, $2, 'translate', 'p', 'a', 'a', 100)",
      {broken, profileId});

  const auto result = purgeDegenerateMaterials(*db);
  // All six materials are scanned, the card included, even though it can't be removed.
  EXPECT_EQ(result.scanned, 6);
  EXPECT_EQ(result.removed, (std::vector<std::int64_t>{broken, onlyNoOp, degenerate}));
  EXPECT_EQ(result.rewritten, 1);
  EXPECT_EQ(count("SELECT count(*) FROM exercise_materials WHERE id IN ($1, $2, $3)",
                  {brokenCard, mixed, kept}),
            3);
  EXPECT_EQ(count("SELECT count(*) FROM exercise_reviews"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM exercise_progress WHERE material_id = $1", {broken}), 0);
  EXPECT_EQ(nlohmann::json::parse(data::testing::scalarText(
                *db, "SELECT sentences FROM exercise_materials WHERE id = $1", {mixed})),
            nlohmann::json::array({good}));
  // A second purge over the cleaned table removes nothing.
  EXPECT_EQ(purgeDegenerateMaterials(*db).removed.size(), 0u);
}

}  // namespace
}  // namespace quorvo::practice
