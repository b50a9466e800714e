#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/page_watch.h"

namespace quorvo::host {
namespace {

using namespace std::chrono_literals;
using Event = PageWatch::Event;
using Kind = PageWatch::Decision::Kind;

// One step of a sequence: the event, for which page, and how long after the
// previous step it comes.
struct Step {
  Event event;
  std::string label = {};
  std::chrono::milliseconds later = 0ms;
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  Kind last;                              // the decision on the last step
  std::string line = {};                  // its log line, when it reloads
  bool terminate = false;                 // whether it ends the web process first
  std::chrono::milliseconds after = 0ms;  // how long the reload waits
};

PageWatch::Decision play(PageWatch& watch, const std::vector<Step>& steps) {
  auto now = PageWatch::Clock::time_point{} + 1h;
  PageWatch::Decision d;
  for (const auto& step : steps) {
    now += step.later;
    d = watch.on(step.event, now, step.label,
                 step.event == Event::LoadFailed     ? "refused"
                 : step.event == Event::ProcessEnded ? "it crashed"
                                                     : "");
  }
  return d;
}

const Step began{Event::LoadsBegan};
Step spoke(std::string label) {
  return {Event::PageSpoke, std::move(label)};
}
Step timeUp(std::chrono::milliseconds later = 20s) {
  return {Event::StartTimeUp, {}, later};
}
Step failed(std::string label) {
  return {Event::LoadFailed, std::move(label)};
}
Step ended(std::chrono::milliseconds later = 0ms) {
  return {Event::ProcessEnded, {}, later};
}
const Step shutDown{Event::ShutDown};

TEST(PageWatch, DecidesFromTheEventsSoFar) {
  const std::vector<Row> rows = {
      {"loads arm the start check", {began}, Kind::ArmStartCheck, {}, false, 20s},
      {"a page that speaks leaves the check armed", {began, spoke("main")}, Kind::Nothing},
      {"the last page to speak stops the check",
       {began, spoke("main"), spoke("popup"), spoke("logs")},
       Kind::StopStartCheck},
      {"a page speaking twice counts once",
       {began, spoke("logs"), spoke("logs"), spoke("popup")},
       Kind::Nothing},
      {"a page that never spoke is named, and the process ended first",
       {began, spoke("logs"), spoke("popup"), timeUp()},
       Kind::Reload,
       "[app] the main page did not start within 20 s; reloading the pages",
       true},
      {"every page that never spoke is named",
       {began, spoke("popup"), timeUp()},
       Kind::Reload,
       "[app] the logs, main pages did not start within 20 s; reloading the pages",
       true},
      {"a check that fires after all spoke does nothing",
       {began, spoke("main"), spoke("popup"), spoke("logs"), timeUp()},
       Kind::Nothing},
      {"the limit doubles after a start that did not come up",
       {began, timeUp(), began},
       Kind::ArmStartCheck,
       {},
       false,
       40s},
      {"the doubled limit is named when it runs out",
       {began, timeUp(), began, timeUp(40s)},
       Kind::Reload,
       "[app] the logs, main, popup pages did not start within 40 s; reloading the pages",
       true},
      {"the limit comes back once every page started",
       {began, timeUp(), began, spoke("main"), spoke("logs"), spoke("popup"), began},
       Kind::ArmStartCheck,
       {},
       false,
       20s},
      {"a failed load reloads at once, without ending the process",
       {began, failed("main")},
       Kind::Reload,
       "[app] the main page failed to load: refused"},
      {"the process's end reloads at once",
       {began, spoke("main"), spoke("logs"), spoke("popup"), ended()},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed"},
      {"the three views' reports of one end make one reload", {ended(), ended()}, Kind::Nothing},
      {"a failed load while a reload waits joins it", {ended(), failed("main")}, Kind::Nothing},
      {"a start check while a reload waits joins it", {began, ended(), timeUp()}, Kind::Nothing},
      {"the reload's loads arm the check again",
       {ended(), began},
       Kind::ArmStartCheck,
       {},
       false,
       20s},
      {"three reloads in a minute go at once",
       {ended(), began, ended(1s), began, ended(1s)},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed"},
      {"the fourth in a minute waits until the minute allows it",
       {ended(), began, ended(1s), began, ended(1s), began, ended(1s)},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed",
       false,
       57s},
      {"a minute later the reloads go at once again",
       {ended(), began, ended(1s), began, ended(1s), began, ended(58s)},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed"},
      {"shut-down stops the check", {began, shutDown}, Kind::StopStartCheck},
      {"after shut-down a process end reloads nothing", {began, shutDown, ended()}, Kind::Nothing},
      {"after shut-down a start check reloads nothing", {began, shutDown, timeUp()}, Kind::Nothing},
      {"after shut-down a failed load reloads nothing",
       {began, shutDown, failed("main")},
       Kind::Nothing},
      {"after shut-down loads arm nothing", {shutDown, began}, Kind::Nothing},
  };
  for (const auto& row : rows) {
    PageWatch watch({"main", "logs", "popup"});
    const auto d = play(watch, row.steps);
    EXPECT_EQ(d.kind, row.last) << row.name;
    EXPECT_EQ(d.line, row.line) << row.name;
    EXPECT_EQ(d.terminate, row.terminate) << row.name;
    EXPECT_EQ(d.after, row.after) << row.name;
  }
}

TEST(PageWatch, TellsTheLearnerOnceWhenTheReloadsPause) {
  PageWatch watch({"main", "logs", "popup"});
  auto now = PageWatch::Clock::time_point{} + 1h;
  std::vector<bool> told;
  for (int i = 0; i < 6; ++i) {
    const auto d = watch.on(Event::ProcessEnded, now, {}, "it crashed");
    ASSERT_EQ(d.kind, Kind::Reload);
    told.push_back(d.tellLearner);
    // The reload happens when the decision said, and its pages crash at once.
    now += d.after;
    watch.on(Event::LoadsBegan, now);
  }
  EXPECT_EQ(told, (std::vector<bool>{false, false, false, true, false, false}));
}

TEST(PageWatch, TheStartLimitStopsGrowingAtItsCap) {
  PageWatch watch({"main"});
  auto now = PageWatch::Clock::time_point{} + 1h;
  std::vector<long> limits;
  for (int i = 0; i < 6; ++i) {
    const auto armed = watch.on(Event::LoadsBegan, now);
    limits.push_back(std::chrono::duration_cast<std::chrono::seconds>(armed.after).count());
    now += armed.after;
    now += watch.on(Event::StartTimeUp, now).after;
  }
  EXPECT_EQ(limits, (std::vector<long>{20, 40, 80, 160, 160, 160}));
}

}  // namespace
}  // namespace quorvo::host
