/*
 * Exercises ChatThreadStore alone, on an injected FakeClock. TwoThreads gives profiles 1 and 2 a
 * thread each, holding one user message, and leaves profile 1 selected with a draft. Tests check
 * which members bump the generation or the account epoch and which threads survive, when an origin
 * is current or savable, the idle-hour reset, the snapshot keys, the begin, stop and finish of a
 * request, message ids, account changes, and the JSON round trip of ChatOrigin.
 */
#include "core/chat/chat_thread_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvo::chat {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Starts 1000 hours after the clock's epoch; wall captures this, so the clock must outlive any
// store that uses it.
struct FakeClock {
  std::chrono::system_clock::time_point now{std::chrono::hours(1000)};
  WallClock wall() {
    return [this] { return now; };
  }
};

const data::LlmProfile kGerman{"de", "B1", "en"};

// Assistant messages are shown by the question they answer and all others by their text, so a
// look-up hand-over reads as {"Hund", "Hund"}.
std::vector<std::string> texts(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    out.push_back(m.role == ChatMessage::Role::Assistant ? m.question : m.text);
  return out;
}

// Two profiles (1 and 2), each with a thread of its own; profile 1 selected.
struct TwoThreads {
  // Profile 2 is filled first, so profile 1 ends up selected and the draft belongs to its thread.
  TwoThreads() {
    store.pruneProfiles({1, 2});
    store.selectProfile(2);
    store.push(ChatMessage::user("zwei", "ask"));
    store.selectProfile(1);
    store.push(ChatMessage::user("eins", "ask"));
    store.setDraft("Entwurf");
  }

  // Dereferences at once, since a profile is always selected in this fixture.
  ChatOrigin origin() { return *store.origin(kGerman); }

  // Declared before store, so the clock is built before the store that captures it and destroyed
  // after it.
  FakeClock clock;
  ChatThreadStore store{clock.wall()};
};

class ChatStoreTest : public ::testing::Test, public TwoThreads {};

TEST_F(ChatStoreTest, StartsWithOneEmptyThreadAndNoProfile) {
  ChatThreadStore fresh{clock.wall()};
  EXPECT_EQ(fresh.generation(), 0);
  EXPECT_EQ(fresh.accountEpoch(), 0);
  EXPECT_EQ(fresh.accountId(), std::nullopt);
  EXPECT_EQ(fresh.profileId(), std::nullopt);
  EXPECT_TRUE(fresh.messages().empty());
  EXPECT_EQ(fresh.origin(kGerman), std::nullopt);
}

// Which members start a new chat generation or account epoch, and which threads survive them.
TEST_F(ChatStoreTest, MembersAgainstGenerationEpochAndThreads) {
  // generation and epoch are the expected increases; otherThread is profile 2's thread, checked
  // when the member did not leave profile 2 selected.
  struct Row {
    std::string name;
    std::function<void(ChatThreadStore&, const ChatOrigin&)> act;
    int generation;
    int epoch;
    std::vector<std::string> selectedThread;  // after the member
    std::vector<std::string> otherThread;     // profile 2's thread, when it can still be seen
    bool otherThreadKept;
  };
  const std::vector<Row> rows = {
      {"draft change", [](auto& s, auto&) { s.setDraft("neu"); }, 0, 0, {"eins"}, {"zwei"}, true},
      {"push",
       [](auto& s, auto&) { s.push(ChatMessage::user("drei", "ask")); },
       0,
       0,
       {"eins", "drei"},
       {"zwei"},
       true},
      {"same profile selected",
       [](auto& s, auto&) { s.selectProfile(1); },
       0,
       0,
       {"eins"},
       {"zwei"},
       true},
      {"other profile selected",
       [](auto& s, auto&) { s.selectProfile(2); },
       1,
       0,
       {"zwei"},
       {"zwei"},
       true},
      {"prune keeping the selected profile",
       [](auto& s, auto&) { s.pruneProfiles({1}); },
       0,
       0,
       {"eins"},
       {},
       false},
      {"prune without the selected profile",
       [](auto& s, auto&) { s.pruneProfiles({2}); },
       1,
       0,
       {},
       {"zwei"},
       true},
      {"same account",
       [](auto& s, auto&) { s.setAccount(std::nullopt, 0); },
       0,
       0,
       {"eins"},
       {"zwei"},
       true},
      {"other account", [](auto& s, auto&) { s.setAccount("user-b", 1); }, 1, 1, {}, {}, false},
      {"clear", [](auto& s, auto&) { s.clear(); }, 1, 0, {}, {"zwei"}, true},
      {"look-up hand-over",
       [](auto& s, auto& o) {
         // A current hand-over replaces profile 1's thread with the question and its answer and
         // starts a new generation.
         s.startFromLookup("Hund", {{"reply", "dog"}, {"variants", json::array()}}, o);
       },
       1,
       0,
       {"Hund", "Hund"},
       {"zwei"},
       true},
      {"stale look-up hand-over",
       [](auto& s, auto& o) {
         auto stale = o;
         // An origin one generation old is refused and leaves everything as it was.
         stale.generation -= 1;
         s.startFromLookup("Hund", json::object(), stale);
       },
       0,
       0,
       {"eins"},
       {"zwei"},
       true},
  };
  // Each row gets a fresh fixture, so no row sees another's changes.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TwoThreads fixture;
    auto& s = fixture.store;
    const auto generation = s.generation();
    const auto epoch = s.accountEpoch();
    const auto before = s.profileId();
    row.act(s, fixture.origin());
    EXPECT_EQ(s.generation() - generation, row.generation);
    EXPECT_EQ(s.accountEpoch() - epoch, row.epoch);
    EXPECT_EQ(texts(s.messages()), row.selectedThread);
    // When profile 2 is selected already, its thread is the one checked above.
    if (s.profileId() != std::optional<std::int64_t>(2)) {
      const auto selected = s.profileId();
      // Switches to profile 2 to look at its thread, then back to the selection the member left.
      s.selectProfile(2);
      EXPECT_EQ(texts(s.messages()).empty(), !row.otherThreadKept);
      if (row.otherThreadKept) {
        EXPECT_EQ(texts(s.messages()), row.otherThread);
      }
      s.selectProfile(selected);
    }
    (void)before;
  }
}

TEST_F(ChatStoreTest, EachThreadKeepsItsOwnDraftAcrossSwitches) {
  // Profile 2's thread has its own draft, empty so far.
  store.selectProfile(2);
  EXPECT_EQ(texts(store.messages()), std::vector<std::string>{"zwei"});
  EXPECT_EQ(store.draft(), "");
  store.setDraft("zweiter Entwurf");
  store.selectProfile(1);
  EXPECT_EQ(texts(store.messages()), std::vector<std::string>{"eins"});
  // Profile 1's draft came back after the switches.
  EXPECT_EQ(store.draft(), "Entwurf");
}

// Every field of an origin moved on its own: current needs all four; savable only the
// account, its epoch and a profile that still exists.
TEST_F(ChatStoreTest, IsCurrentAndCanSaveWithEachFieldMoved) {
  struct Row {
    std::string field;
    std::function<void(ChatOrigin&)> move;
    bool current;
    bool savable;
  };
  // Moving profileId to profile 2 keeps it savable because 2 still exists; 9 does not exist. The
  // profile copy counts for neither check.
  const std::vector<Row> rows = {
      {"nothing", [](ChatOrigin&) {}, true, true},
      {"profileId to another profile", [](ChatOrigin& o) { o.profileId = 2; }, false, true},
      {"profileId to a deleted profile", [](ChatOrigin& o) { o.profileId = 9; }, false, false},
      {"accountId", [](ChatOrigin& o) { o.accountId = "user-b"; }, false, false},
      {"accountEpoch", [](ChatOrigin& o) { o.accountEpoch += 1; }, false, false},
      {"generation", [](ChatOrigin& o) { o.generation -= 1; }, false, true},
      {"profile copy", [](ChatOrigin& o) { o.profile.level = "C2"; }, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    auto o = origin();
    row.move(o);
    EXPECT_EQ(store.isCurrent(o), row.current);
    EXPECT_EQ(store.canSave(o, {1, 2}), row.savable);
    // Without a list, canSave uses the profiles last pruned to, here {1, 2}.
    EXPECT_EQ(store.canSave(o), row.savable);  // against the profiles last pruned to
  }
  // Profile 1 is absent from {2}, so an origin on profile 1 cannot be saved.
  EXPECT_FALSE(store.canSave(origin(), {2}));
}

TEST_F(ChatStoreTest, IdleHourClearsOnlyAtAnActionAndOnlyAfterTheHour) {
  const auto kept = texts(store.messages());
  // Just under an hour, so the draft change counts as activity and clears nothing.
  clock.now += minutes(59) + seconds(59);
  store.setDraft("noch da");
  EXPECT_EQ(texts(store.messages()), kept);

  // The draft change counted as activity: idling without any action clears nothing.
  clock.now += std::chrono::hours(5);
  EXPECT_EQ(texts(store.messages()), kept);
  EXPECT_EQ(store.history().size(), 0u);
  EXPECT_EQ(store.toJson()["messages"].size(), 1u);

  const auto generation = store.generation();
  // A draft change after more than an hour is an action: the thread is cleared, the new draft kept
  // and the generation bumped.
  store.setDraft("neu");
  EXPECT_TRUE(store.messages().empty());
  EXPECT_EQ(store.draft(), "neu");
  EXPECT_EQ(store.generation(), generation + 1);
}

TEST_F(ChatStoreTest, IdleBoundaryIsOneHourExactly) {
  struct Row {
    milliseconds idle;
    std::function<void(ChatThreadStore&)> act;
    bool cleared;
  };
  // An idle time of exactly one hour does not clear; only more than an hour does.
  const auto hour = milliseconds(3'600'000);
  const std::vector<Row> rows = {
      {minutes(59) + seconds(59), [](auto& s) { s.resetIfIdle(); }, false},
      {hour, [](auto& s) { s.resetIfIdle(); }, false},
      {minutes(60) + seconds(1), [](auto& s) { s.resetIfIdle(); }, true},
      {minutes(60) + seconds(1), [](auto& s) { s.setDraft("x"); }, true},
      {minutes(60) + seconds(1), [](auto& s) { s.selectProfile(1); }, true},
      {minutes(60) + seconds(1), [](auto& s) { (void)s.messages(); }, false},
      {minutes(60) + seconds(1), [](auto& s) { s.push(ChatMessage::user("x", "ask")); }, false},
  };
  for (const auto& row : rows) {
    TwoThreads fixture;
    fixture.clock.now += row.idle;
    row.act(fixture.store);
    const auto left = texts(fixture.store.messages());
    // Cleared means the thread is empty or no longer starts with "eins"; a push adds after it, so
    // the front stays.
    EXPECT_EQ(left.empty() || left.front() != "eins", row.cleared) << row.idle.count() << " ms";
  }
}

TEST_F(ChatStoreTest, SnapshotHoldsTheSelectedThreadTheCountersAndTheRequest) {
  const auto snapshot = store.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
  // The snapshot's keys come out sorted because nlohmann::json keeps object members in key order.
  EXPECT_EQ(keys, (std::vector<std::string>{"accountEpoch", "accountId", "draft", "generation",
                                            "messages", "practiceLaunch", "profileId", "savedCount",
                                            "sending"}));
  ASSERT_EQ(snapshot["messages"].size(), 1u);
  EXPECT_EQ(snapshot["messages"][0]["text"], "eins");
  EXPECT_EQ(snapshot["draft"], "Entwurf");
  EXPECT_EQ(snapshot["sending"], false);

  // beginRequest pushes the question, takes the draft and turns sending on.
  const auto request = store.beginRequest(origin(), "Frage", "ask");
  ASSERT_TRUE(request);
  EXPECT_EQ(store.toJson()["sending"], true);
  EXPECT_EQ(store.draft(), "");
  EXPECT_FALSE(store.beginRequest(origin(), "zweite", "ask")) << "one request at a time";
  // An id that is not the open request's changes nothing.
  store.endRequest(request->id + 1);
  EXPECT_TRUE(store.sending()) << "a request clears only its own state";
  store.endRequest(request->id);
  EXPECT_FALSE(store.sending());
}

TEST_F(ChatStoreTest, GenerationChangeCancelsTheRequestAtOnce) {
  const auto request = store.beginRequest(origin(), "Frage", "ask");
  ASSERT_TRUE(request);
  store.selectProfile(2);
  // Selecting another profile cancels the open request with the chat-changed reason and turns
  // sending off at once.
  EXPECT_EQ(request->token->reason(), std::optional<std::string>(kReasonChatChanged));
  EXPECT_FALSE(store.sending());

  store.selectProfile(1);
  const auto stopped = store.beginRequest(origin(), "Frage", "ask");
  ASSERT_TRUE(stopped);
  // stopRequest cancels with the cancelled reason and reports that there was a request to stop.
  EXPECT_TRUE(store.stopRequest());
  EXPECT_EQ(stopped->token->reason(), std::optional<std::string>(kReasonCancelled));
  EXPECT_FALSE(store.sending());
}

TEST_F(ChatStoreTest, MessageIdsAreStableAndStaleIdsDoNothing) {
  // Ids grow with each push and stay with their message.
  const auto first = store.messages().front().id;
  const auto second = store.push(ChatMessage::user("zwei", "ask"));
  EXPECT_GT(second, first);
  EXPECT_EQ(store.messages().front().id, first);
  EXPECT_EQ(store.toJson()["messages"][0]["text"], "eins");
  EXPECT_TRUE(store.updateMessage(first, [](ChatMessage& m) {
    m.text = "geändert";
    return true;
  }));
  EXPECT_EQ(store.toJson()["messages"][0]["text"], "geändert") << "a changed message is drawn anew";
  store.clear();
  EXPECT_FALSE(store.updateMessage(first, [](ChatMessage&) { return true; }));
  // A clear leaves old ids unknown to updateMessage and message.
  EXPECT_FALSE(store.message(first));
  // Ids are never reused, also not after a clear.
  EXPECT_GT(store.push(ChatMessage::user("drei", "ask")), second);
}

TEST_F(ChatStoreTest, PushIfCurrentRefusesAStaleOrigin) {
  auto stale = origin();
  store.selectProfile(2);
  // The origin was taken on profile 1 before the switch, so the push is refused and profile 1's
  // thread is unchanged.
  EXPECT_FALSE(store.pushIfCurrent(stale, ChatMessage::user("spät", "ask")));
  store.selectProfile(1);
  EXPECT_EQ(texts(store.messages()), std::vector<std::string>{"eins"});
  EXPECT_TRUE(store.pushIfCurrent(origin(), ChatMessage::user("jetzt", "ask")));
}

TEST_F(ChatStoreTest, FinishRequestPushesAndEndsOnlyItsOwnCurrentRequest) {
  int publishes = 0;
  store.setListener([&](const std::string&, std::uint64_t, const json&) { ++publishes; });
  const auto request = store.beginRequest(origin(), "Frage", "ask");
  ASSERT_TRUE(request);

  publishes = 0;
  // A wrong request id is refused and publishes nothing.
  EXPECT_FALSE(store.finishRequest(origin(), ChatMessage::user("fremd", "ask"), request->id + 1));
  auto stale = origin();
  stale.generation += 1;
  // A stale origin is refused even with the right id.
  EXPECT_FALSE(store.finishRequest(stale, ChatMessage::user("alt", "ask"), request->id));
  EXPECT_EQ(publishes, 0);
  EXPECT_TRUE(store.sending());

  // Pushes the answer and ends sending in a single publish.
  EXPECT_TRUE(store.finishRequest(origin(), ChatMessage::user("Antwort", "ask"), request->id));
  EXPECT_EQ(publishes, 1) << "the answer and the end of sending in one snapshot";
  EXPECT_FALSE(store.sending());
  EXPECT_EQ(texts(store.messages()), (std::vector<std::string>{"eins", "Frage", "Antwort"}));
  // The request has ended, so the same id cannot finish it again.
  EXPECT_FALSE(store.finishRequest(origin(), ChatMessage::user("noch", "ask"), request->id));
  store.setListener(nullptr);
}

TEST_F(ChatStoreTest, SignInToAnotherAccountDropsEveryThread) {
  // Returns whether the account changed; repeating the same account and epoch returns false.
  EXPECT_TRUE(store.setAccount("user-a", 1));
  EXPECT_FALSE(store.setAccount("user-a", 1));
  EXPECT_EQ(store.accountId(), std::optional<std::string>("user-a"));
  EXPECT_EQ(store.accountEpoch(), 1);
  EXPECT_TRUE(store.messages().empty());
  // Every thread is dropped, yet profile 1 stays selected.
  EXPECT_EQ(store.profileId(), std::optional<std::int64_t>(1)) << "the profile stays selected";
  store.selectProfile(2);
  EXPECT_TRUE(store.messages().empty());
  // The epoch only goes up, also when the holder answers an older one.
  EXPECT_TRUE(store.setAccount(std::nullopt, 1));
  EXPECT_EQ(store.accountEpoch(), 2);
  // A late delivery of an account the holder has left changes nothing.
  EXPECT_TRUE(store.setAccount("user-c", 5));
  // Epoch 4 is older than the current 5, so user-b is refused and user-c stays.
  EXPECT_FALSE(store.setAccount("user-b", 4));
  EXPECT_EQ(store.accountId(), std::optional<std::string>("user-c"));
  EXPECT_EQ(store.accountEpoch(), 5);
}

TEST(ChatOriginJson, ReadsWhatItWritesAndRefusesIllTypedMembers) {
  // An origin whose JSON form is read back and compared below.
  const ChatOrigin origin{4, {"de", "B1", "en"}, "user-a", 3, 7};
  const auto value = toJson(origin);
  const auto back = chatOriginFrom(value);
  ASSERT_TRUE(back);
  EXPECT_EQ(toJson(*back), value);

  for (const char* member : {"profileId", "accountEpoch", "generation", "accountId", "profile"}) {
    SCOPED_TRACE(member);
    auto broken = value;
    // Each member in turn gets a wrong type, "x" or the number 5 for accountId, and is then
    // erased; both forms are refused.
    broken[member] = "x";
    if (std::string(member) == "accountId") broken[member] = 5;
    EXPECT_FALSE(chatOriginFrom(broken));
    broken.erase(member);
    EXPECT_FALSE(chatOriginFrom(broken));
  }
  auto signedOut = value;
  // A null accountId is read as signed out.
  signedOut["accountId"] = nullptr;
  EXPECT_EQ(chatOriginFrom(signedOut)->accountId, std::nullopt);
}

}  // namespace
}  // namespace quorvo::chat
