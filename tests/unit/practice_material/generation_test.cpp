/*
 * Drives material generation against a fake chat service and a test database. Words and errors
 * saved for the profile are sent to the model. Its answer is checked sentence by sentence and note
 * by note, and a material is stored only when the whole answer passes. The Generation fixture
 * gives each call an environment whose clock reads the fixture's now, so tests move time to
 * exercise the twelve-hour back-off and the seven-day quarantine. Other tests cover retries after
 * rejection, usage rows in llm_requests, the cap on sources per request, failure in a later round,
 * and a sign-out during a call.
 */
#include "core/practice/material_generation.h"

#include <gtest/gtest.h>

#include "core/practice/material_store.h"
#include "fakes/chat_service_fake.h"
#include "llm/llm_test_support.h"
#include "practice_material/practice_fixture.h"

namespace quorvo::practice {
namespace {

using fakes::ChatServiceFake;
using nlohmann::json;
using namespace std::chrono_literals;

// A teaching note in the shape the model returns: the span to change, its replacement, and a
// one-sentence explanation.
json note(std::string original = "habe", std::string fixed = "bin",
          std::string explanation = "The verb gehen forms its perfect tense with sein.") {
  return {{"original", original}, {"fixed", fixed}, {"explanation", explanation}};
}

// Passing null leaves teachingFeedback out, which gives a sentence with no notes.
json germanSentence(json notes = json::array({note()})) {
  json s = {{"correct", "Ich bin gestern mit meinem Bruder ins Kino gegangen."},
            {"incorrect", "Ich habe gestern mit meinem Bruder ins Kino gegangen."},
            {"translation", "Yesterday I went to the cinema with my brother."}};
  if (!notes.is_null()) s["teachingFeedback"] = std::move(notes);
  return s;
}

json secondSentence() {
  return {{"correct", "Wir sind am Wochenende nach Berlin gefahren."},
          {"incorrect", "Wir haben am Wochenende nach Berlin gefahren."},
          {"translation", "We drove to Berlin at the weekend."},
          {"teachingFeedback",
           json::array({note("haben", "sind", "The verb fahren takes sein in the perfect.")})}};
}

// Wraps sentences in the model's answer shape: one material with its pattern and, only when given,
// a focus.
json answer(const std::string& pattern, json sentences, std::optional<std::string> focus = {}) {
  json material = {{"pattern", pattern}, {"sentences", std::move(sentences)}};
  if (focus) material["focus"] = *focus;
  return {{"materials", json::array({material})}};
}

// Cuts repeated text to exactly 400 characters, mid-word, then adds a period. The explanation is
// therefore 401 characters long and still ends in a final mark, so its length is the only thing
// wrong with it.
std::string longExplanation() {
  std::string text = "The verb gehen";
  while (text.size() < 400) text += " and the verb kommen";
  text.resize(400);
  return text + ".";
}

class Generation : public testing::PracticeDatabase {
 protected:
  // Builds a fresh environment for each call. The clock lambda reads now when it is called, so
  // changing now between calls moves time for generation.
  MaterialEnvironment env() {
    MaterialEnvironment e;
    e.db = db.get();
    e.clock = [this] { return now; };
    e.llm.timing = timing;
    return e;
  }
  llm::ModelHandle model() const {
    // Points the model at the fake service's address over a direct transport with a test key.
    return {"test/model", service.baseUrl(), "sk-test", llm::LlmTransport::Direct};
  }
  // Target language de at level B1, explained in en. Accepted sentences are stored with en as
  // their teaching language.
  llm::LlmProfile profile() const { return {"de", "B1", "en"}; }

  ChatServiceFake service;
  std::shared_ptr<llm::testing::FakeTiming> timing = std::make_shared<llm::testing::FakeTiming>();
};

// Each rejection case breaks one rule. An accepted answer stores one material and one progress row
// after a single request. A rejected answer uses three requests and quarantines its source for
// seven days.
TEST_F(Generation, ModelAnswersAreAcceptedOrRejectedAsAWhole) {
  const std::string word = "der Tisch → the table";
  const std::string chat = "Chat source: Feierabend machen\nMeaning: to finish work";
  struct Case {
    std::string name;
    bool chatSource;
    json materials;
    bool accepted;
  };
  // The degenerate, long-explanation and three-sentence cases show that one bad sentence or note
  // sinks an answer even when the rest is good.
  const std::vector<Case> cases = {
      {"accepted", false, answer(word, {germanSentence(), secondSentence()}), true},
      {"wrong language", false,
       answer(word, {{{"correct", "Yesterday I went to the cinema with my brother."},
                      {"incorrect", "Yesterday I goed to the cinema with my brother."},
                      {"translation", "Gestern bin ich mit meinem Bruder ins Kino gegangen."},
                      {"teachingFeedback", json::array({note("goed", "went")})}}}),
       false},
      {"degenerate", false,
       answer(word, {germanSentence(),
                     {{"correct", "Ja ja ja ja, ich bin bin bin gegangen."},
                      {"incorrect", "Ja ja ja ja, ich habe bin bin gegangen."},
                      {"translation", "Yes yes, I went."},
                      {"teachingFeedback", json::array({note()})}}}),
       false},
      {"no notes", false, answer(word, {germanSentence(nullptr)}), false},
      {"nine notes", false, answer(word, {germanSentence(json(std::vector<json>(9, note())))}),
       false},
      {"note not in its sentence", false,
       answer(word, {germanSentence(json::array({note("hatte", "bin")}))}), false},
      {"401 characters", false,
       answer(word, {germanSentence(json::array({note("habe", "bin", longExplanation())}))}),
       false},
      {"three sentences", false,
       answer(word, {germanSentence(json::array(
                        {note("habe", "bin", "Gehen is a verb. It moves. It takes sein.")}))}),
       false},
      {"chat focus inside the source", true, answer(chat, {germanSentence()}, "Feierabend"), true},
      {"chat focus outside the source", true, answer(chat, {germanSentence()}, "Urlaub"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing these tables each round gives every case no material, no quarantine, no saved word
    // and no usage rows to start from.
    db->execute("DELETE FROM exercise_materials");
    db->execute("DELETE FROM exercise_source_quarantine");
    db->execute("DELETE FROM vocabulary_gaps");
    db->execute("DELETE FROM llm_requests");
    const auto before = service.requests().size();
    service.setDefaultAnswer(ChatServiceFake::completion(c.materials.dump()));
    GenerateOutcome outcome;
    std::int64_t source = 0;
    if (c.chatSource) {
      // A chat source is passed by id to the chat path. The others are found by the scan for
      // uncovered sources.
      source = addWord("Feierabend machen", "to finish work", {{"chatSource", true}});
      outcome = generateForChatSources(env(), profileId, {{kSourceVocabularyGap, source}}, model(),
                                       profile());
    } else {
      source = addWord("der Tisch", "the table");
      outcome = generateForUncoveredSources(env(), profileId, model(), profile());
    }
    EXPECT_FALSE(outcome.llmError);
    EXPECT_EQ(outcome.saved, c.accepted ? 1 : 0);
    // Acceptance takes one request. Rejection uses three before it gives up.
    EXPECT_EQ(service.requests().size() - before, c.accepted ? 1u : 3u);
    // The table was cleared for this case, so one row means one usage record for the whole run,
    // even after three requests.
    EXPECT_EQ(count("SELECT count(*) FROM llm_requests"), 1) << "usage is recorded either way";
    if (c.accepted) {
      const auto row = db->select("SELECT pattern, sentences FROM exercise_materials")[0];
      // A chat material is stored under its focus, not under the long chat-source pattern.
      EXPECT_EQ(row.text("pattern"), c.chatSource ? "Feierabend" : word);
      const auto stored = json::parse(row.text("sentences"));
      EXPECT_EQ(stored[0]["teachingLanguage"], "en");
      EXPECT_EQ(stored[0]["teachingFeedback"][0]["fixed"], "bin");
      EXPECT_EQ(count("SELECT count(*) FROM exercise_progress"), 1);
    } else {
      EXPECT_EQ(count("SELECT count(*) FROM exercise_materials"), 0);
      // The quarantine ends seven days after the fixture's now, written in the database's
      // date-time form.
      EXPECT_EQ(data::testing::scalarText(
                    *db, "SELECT expires_at FROM exercise_source_quarantine WHERE source_id = $1",
                    {source}),
                sqlDateTime(now + 7 * 24h));
    }
  }
}

// After three rejected requests the source is left out until seven full days have passed. At six
// days and 23 hours nothing is sent. At seven days a request goes out, and a good answer is saved.
TEST_F(Generation, ASourceRejectedThreeRoundsRestsForSevenDays) {
  addWord("der Tisch", "the table");
  service.setDefaultAnswer(ChatServiceFake::completion(
      answer("der Tisch → the table", {germanSentence(nullptr)}).dump()));
  EXPECT_EQ(generateForUncoveredSources(env(), profileId, model(), profile()).saved, 0);
  EXPECT_EQ(service.requests().size(), 3u);

  const auto start = now;
  now = start + 6 * 24h + 23h;
  generateForUncoveredSources(env(), profileId, model(), profile());
  EXPECT_EQ(service.requests().size(), 3u) << "not offered yet";

  now = start + 7 * 24h;
  service.setDefaultAnswer(
      ChatServiceFake::completion(answer("der Tisch → the table", {germanSentence()}).dump()));
  EXPECT_EQ(generateForUncoveredSources(env(), profileId, model(), profile()).saved, 1);
  EXPECT_EQ(service.requests().size(), 4u);
}

// A failed run is not sent again at every start: its sources wait twelve hours, and a second
// failure quarantines them for seven days. Missing credentials say nothing about the sources.
TEST_F(Generation, AFailedRunBacksItsSourcesOffTowardTheQuarantine) {
  const struct {
    const char* name;
    fakes::ScriptedAnswer answer;
    bool backsOff;
  } cases[] = {
      {"an answer cut at the token limit",
       ChatServiceFake::completion(R"({"materials": [{"pattern": "der Tisch)", "length"), true},
      {"a service that keeps failing", ChatServiceFake::status(500), true},
      {"a key the service refuses", ChatServiceFake::status(401), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->execute("DELETE FROM vocabulary_gaps");
    db->execute("DELETE FROM exercise_source_quarantine");
    addWord("der Tisch", "the table");
    service.setDefaultAnswer(c.answer);
    const auto start = now;
    // Sets now to start plus the offset, runs generation, and reports whether a new request
    // reached the service.
    auto offered = [&](std::chrono::system_clock::duration later) {
      now = start + later;
      const auto before = service.requests().size();
      EXPECT_EQ(generateForUncoveredSources(env(), profileId, model(), profile()).saved, 0);
      return service.requests().size() > before;
    };
    EXPECT_TRUE(offered(0h));
    if (!c.backsOff) {
      EXPECT_TRUE(offered(1min)) << "offered again at the next start";
      continue;
    }
    // First failure at 0h, so nothing is sent at 11h. The retry just past 12h fails again. That
    // second failure quarantines the source, so nothing is sent at 12h plus six days, and a
    // request goes out again seven days and two minutes after it.
    EXPECT_FALSE(offered(11h));
    EXPECT_TRUE(offered(12h + 1min)) << "one failure only waits";
    EXPECT_FALSE(offered(12h + 6 * 24h));
    EXPECT_TRUE(offered(12h + 7 * 24h + 2min)) << "the quarantine ends";
    // Puts the clock back, so the next case starts at the same instant.
    now = start;
  }
}

// Asking for more moves past the sources that generation keeps failing on.
TEST_F(Generation, GenerateMoreLeavesQuarantinedSourcesOut) {
  const auto table = addWord("der Tisch", "the table");
  addWord("die Lampe", "the lamp");
  // The quarantine expires exactly at now, and the test expects the source to still be left out at
  // that instant.
  quarantineSources(*db, profileId, {{"vocabulary_gap", table}}, sqlDateTime(now));
  service.setDefaultAnswer(ChatServiceFake::completion(json{{"materials", json::array()}}.dump()));
  regenerateMaterials(env(), profileId, model(), profile());
  ASSERT_FALSE(service.requestBodies().empty());
  // The last message of the first request is the user prompt, read here as JSON text.
  const auto user = service.requestBodies().front()["messages"].back()["content"].dump();
  EXPECT_EQ(user.find("der Tisch"), std::string::npos);
  EXPECT_NE(user.find("die Lampe"), std::string::npos);
}

// A sentence whose incorrect form differs only in case and punctuation is removed before judging.
// The answer is still accepted on the strength of its other sentence.
TEST_F(Generation, NoOpSentencesAreDroppedBeforeJudging) {
  addWord("der Tisch", "the table");
  json noOp = germanSentence();
  noOp["incorrect"] = "ich bin gestern mit meinem Bruder ins Kino gegangen";
  service.enqueue(ChatServiceFake::completion(
      answer("der Tisch → the table", {noOp, secondSentence()}).dump()));
  EXPECT_EQ(generateForUncoveredSources(env(), profileId, model(), profile()).saved, 1);
  const auto stored =
      json::parse(data::testing::scalarText(*db, "SELECT sentences FROM exercise_materials"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["correct"], "Wir sind am Wochenende nach Berlin gefahren.");
}

// Two words and four errors are eligible. Errors are listed first and only three items go out, so
// the prompt has an item 3 but no item 4 and no word.
TEST_F(Generation, OnlyTheFirstThreeEligibleSourcesAreSentErrorsFirst) {
  for (int i = 0; i < 2; ++i) addWord("Wort " + std::to_string(i), "word");
  for (int i = 0; i < 4; ++i)
    addError("Ich habe gegangen " + std::to_string(i), "Ich bin gegangen");
  service.setDefaultAnswer(ChatServiceFake::completion(json{{"materials", json::array()}}.dump()));
  generateForUncoveredSources(env(), profileId, model(), profile());
  const auto body = service.requestBodies().front();
  const auto user = body["messages"].back()["content"].dump();
  EXPECT_NE(user.find("3. grammar: Perfekt mit sein"), std::string::npos);
  EXPECT_EQ(user.find("4. "), std::string::npos);
  EXPECT_EQ(user.find("Wort"), std::string::npos);
}

TEST_F(Generation, ACallErrorInTheThirdRoundDropsEarlierRoundsAndIsReported) {
  const auto first = addWord("der Tisch", "the table");
  const auto second = addWord("die Lampe", "the lamp");
  (void)first;
  (void)second;
  // Round 1 accepts the table and says nothing of the lamp; round 2 again; round 3 fails.
  const auto tableOnly = answer("der Tisch → the table", {germanSentence()});
  service.enqueue(ChatServiceFake::completion(tableOnly.dump()));
  service.enqueue(ChatServiceFake::completion(json{{"materials", json::array()}}.dump()));
  service.enqueue(ChatServiceFake::status(401));
  // The table's material from round 1 is not kept once round 3 fails, and the failure is reported
  // with its kind.
  const auto outcome = generateForUncoveredSources(env(), profileId, model(), profile());
  EXPECT_EQ(outcome.saved, 0);
  ASSERT_TRUE(outcome.llmError);
  EXPECT_EQ(outcome.llmError->kind, llm::LlmErrorKind::AuthError);
  EXPECT_EQ(count("SELECT count(*) FROM exercise_materials"), 0);
  // No usage row is written either, not even for the rounds that succeeded.
  EXPECT_EQ(count("SELECT count(*) FROM llm_requests"), 0);
}

// The fake holds the answer while another thread changes the data boundary, standing in for a
// sign-out. The answer that then arrives must not be stored.
TEST_F(Generation, ASignOutDuringTheCallStoresNothing) {
  addWord("der Tisch", "the table");
  auto answerText = answer("der Tisch → the table", {germanSentence()}).dump();
  auto held = ChatServiceFake::completion(answerText);
  held.holdUntilReleased = true;
  service.enqueue(held);
  std::thread release([this] {
    service.waitForRequests(1);
    // This runs only after the request has reached the fake, so the change falls between sending
    // the request and saving the result.
    data::setBoundaryToken(std::string("someone"), 1);
    service.release();
  });
  const auto outcome = generateForUncoveredSources(env(), profileId, model(), profile());
  release.join();
  EXPECT_EQ(outcome.saved, 0);
  EXPECT_EQ(count("SELECT count(*) FROM exercise_materials"), 0);
}

// validateTeachingNotes returns the kept notes or nothing. acceptTeachingNotes is the stricter
// check applied to generated notes.
TEST(TeachingNotes, StepsOfTheRuleForStoredAndGeneratedNotes) {
  const std::string incorrect = "Ich habe gestern gegangen.";
  const std::string correct = "Ich bin gestern gegangen";
  const auto accepts = [&](json notes) {
    return validateTeachingNotes(notes, incorrect, correct, "en").has_value();
  };
  EXPECT_TRUE(accepts(json::array({note()})));
  EXPECT_FALSE(accepts(json::array()));
  EXPECT_FALSE(accepts(json::array({note("habe", "Habe")})));  // the same words
  // Dropping only a final period is no change, so this note is rejected.
  EXPECT_FALSE(accepts(json::array({note("gestern gegangen.", "gestern gegangen", "Nothing.")})));
  // An empty original marks an insertion, which is accepted.
  EXPECT_TRUE(accepts(json::array({note("", "bin", "Insert the auxiliary verb here.")})));
  // A final period of the quote is looked past.
  EXPECT_TRUE(accepts(json::array({note("habe gestern gegangen.", "bin gestern gegangen.")})));

  // An example in another language loses its pair; the note stays.
  auto withExample = note();
  withExample["example"] = "Er ist nach Hause gegangen.";
  // The example translation is in German, not in the en teaching language, and that is what strips
  // the pair.
  withExample["exampleTranslation"] = "Er ist nach Hause gegangen und hat dort gegessen.";
  const auto kept = validateTeachingNotes(json::array({withExample}), incorrect, correct, "en");
  ASSERT_TRUE(kept);
  EXPECT_FALSE((*kept)[0].example);

  // Generated notes must also close their explanation and keep it short.
  EXPECT_FALSE(acceptTeachingNotes(json::array({note("habe", "bin", "No final mark")}), incorrect,
                                   correct, "en"));
  auto badExample = note();
  // A number where text belongs rejects the whole list of generated notes.
  badExample["example"] = 5;
  EXPECT_FALSE(acceptTeachingNotes(json::array({badExample}), incorrect, correct, "en"));
}

}  // namespace
}  // namespace quorvo::practice
