// The chat thread store's own work: what a send, an answer and a dropped late answer
// cost on a thread of 100 turns (a send publishes two snapshots of the thread: the
// question going out, then the answer with the end of sending).
#include <benchmark/benchmark.h>

#include <string>

#include "core/chat/chat_thread_store.h"
#include "core/chat/usage_note.h"

namespace {

using nlohmann::json;
using quorvo::chat::ChatMessage;
using quorvo::chat::ChatThreadStore;

const quorvo::data::LlmProfile kProfile{"de", "B1", "en"};

json answer() {
  return {{"reply", "Nach essen steht der Akkusativ: einen Apfel."},
          {"learningUnit", {{"text", "einen Apfel"}, {"meaning", "an apple"}}},
          {"variants", json::array({{{"formality", "neutral"},
                                     {"text", "Ich habe gestern einen Apfel gegessen."},
                                     {"translation", "I ate an apple yesterday."}},
                                    {{"formality", "informal"},
                                     {"text", "Hab gestern 'nen Apfel gegessen."},
                                     {"translation", "Had an apple yesterday."}}})},
          {"notes", "In speech the article often shrinks to 'nen."}};
}

// A store whose selected thread holds `turns` questions with their answers; every
// change is published to a listener, as the program does.
void fill(ChatThreadStore& store, int turns) {
  store.setListener([](const std::string&, std::uint64_t, const json& state) {
    benchmark::DoNotOptimize(state.dump());
  });
  store.pruneProfiles({1, 2});
  store.selectProfile(1);
  for (int i = 0; i < turns; ++i) {
    const auto origin = *store.origin(kProfile);
    const auto request = store.beginRequest(origin, "Frage " + std::to_string(i), "ask");
    store.finishRequest(origin, ChatMessage::assistant("Frage", "ask", origin, answer()),
                        request->id);
  }
}

void SendAndAnswer(benchmark::State& state) {
  ChatThreadStore store;
  fill(store, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto origin = *store.origin(kProfile);
    const auto request = store.beginRequest(origin, "Noch eine Frage", "check");
    benchmark::DoNotOptimize(store.history());
    store.finishRequest(origin, ChatMessage::assistant("Frage", "check", origin, answer()),
                        request->id);
    // A no-op now: the answer ended the request.
    store.endRequest(request->id);
    state.PauseTiming();
    store.clear();
    fill(store, static_cast<int>(state.range(0)));
    state.ResumeTiming();
  }
}
BENCHMARK(SendAndAnswer)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// One publish, taken apart: the snapshot of the thread, and its text for the page.
void Snapshot(benchmark::State& state) {
  ChatThreadStore store;
  fill(store, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(store.toJson());
}
BENCHMARK(Snapshot)->Arg(100)->Unit(benchmark::kMicrosecond);

void SnapshotText(benchmark::State& state) {
  ChatThreadStore store;
  fill(store, static_cast<int>(state.range(0)));
  const auto snapshot = store.toJson();
  for (auto _ : state) benchmark::DoNotOptimize(snapshot.dump());
}
BENCHMARK(SnapshotText)->Arg(100)->Unit(benchmark::kMicrosecond);

void DraftChange(benchmark::State& state) {
  ChatThreadStore store;
  fill(store, static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) store.setDraft("Ich habe gestern ein Apfel" + std::to_string(++n));
}
BENCHMARK(DraftChange)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// A late answer of another profile's chat: checked and dropped under the lock.
void DropLateAnswer(benchmark::State& state) {
  ChatThreadStore store;
  fill(store, static_cast<int>(state.range(0)));
  const auto stale = *store.origin(kProfile);
  store.selectProfile(2);
  store.selectProfile(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        store.pushIfCurrent(stale, ChatMessage::assistant("Frage", "ask", stale, answer())));
  }
}
BENCHMARK(DropLateAnswer)->Arg(100)->Unit(benchmark::kMicrosecond);

void UsageNoteRule(benchmark::State& state) {
  const auto a = answer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvo::chat::visibleUsageNote(a["notes"].get<std::string>(),
                                                            a["reply"].get<std::string>()));
  }
}
BENCHMARK(UsageNoteRule)->Unit(benchmark::kMicrosecond);

}  // namespace
