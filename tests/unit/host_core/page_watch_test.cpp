/*
 * Drives PageWatch through scripted event sequences with explicit times and checks the decision it
 * returns for the last event. Each Step carries an event, an optional page label and a delay; play
 * replays the steps from a fixed clock point, supplies the reason text for failed loads and
 * process ends, and returns only the final Decision. Each table row gets a fresh watch over the
 * pages main, logs and popup, so no row inherits state from another. Two further tests follow the
 * learner notice across repeated crashes and the growth of the start limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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
  // Added to the clock before the event is fed, so delays add up along a sequence: timeUp() right
  // after began lands 20 s after the loads began.
  std::chrono::milliseconds later = 0ms;
};

// Describes only the decision for the last step; fields left at their defaults expect an empty
// line, no termination, a zero delay, no pages and no separate check.
struct Row {
  const char* name;
  std::vector<Step> steps;
  Kind last;                              // the decision on the last step
  std::string line = {};                  // its log line, when it reloads
  bool terminate = false;                 // whether it ends the web process first
  std::chrono::milliseconds after = 0ms;  // when the check fires, or how long the reload waits
  std::vector<std::string> pages = {};    // the pages it reloads
  std::optional<std::chrono::milliseconds> checkAfter = {};  // with a reload: the others' check
};

// Each decision overwrites the previous one, so intermediate answers such as an ArmStartCheck
// along the way are not checked here.
PageWatch::Decision play(PageWatch& watch, const std::vector<Step>& steps) {
  auto now = PageWatch::Clock::time_point{} + 1h;
  PageWatch::Decision d;
  for (const auto& step : steps) {
    now += step.later;
    // The fourth argument is the reason quoted in the log line, as in "failed to load: refused" or
    // "ended: it crashed"; other events pass an empty text.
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
// Defaults to 20 s, the first start limit, so a bare timeUp() after began fires just when the
// check that began armed would.
Step timeUp(std::chrono::milliseconds later = 20s) {
  return {Event::StartTimeUp, {}, later};
}
Step failed(std::string label, std::chrono::milliseconds later = 0ms) {
  return {Event::LoadFailed, std::move(label), later};
}
// The pace rows use the delay. Ends at 0, 1, 2 and 3 s make the fourth reload wait until 60 s
// after the first, an after of 57 s. An end 58 s after the third, at 60 s, goes at once.
Step ended(std::chrono::milliseconds later = 0ms) {
  return {Event::ProcessEnded, {}, later};
}
const Step shutDown{Event::ShutDown};
Step beganFor(std::string label) {
  return {Event::LoadsBegan, std::move(label)};
}
// A sign that the page's load or its web process moves on.
Step sign(std::string label, std::chrono::milliseconds later = 0ms) {
  return {Event::PageProgressed, std::move(label), later};
}
// Sorted by name rather than in the order the watch is built with, because the decisions name
// their pages in that sorted order.
const std::vector<std::string> kAll = {"logs", "main", "popup"};

// main keeps loading, with a sign every 5 s from 19 s on, and never speaks;
// logs and popup started. The checks come as the watch asks.
std::vector<Step> mainKeepsMoving(int looks) {
  // Time runs like this: began at 0, main's first sign at 19 s, the first check at 20 s. Each look
  // adds a sign 4 s later and a check 1 s after it. Seven looks end at 55 s and still re-arm for 5
  // s; the eighth reaches 60 s, where main's grace is over and it reloads.
  std::vector<Step> steps = {began, spoke("logs"), spoke("popup"), sign("main", 19s), timeUp(1s)};
  for (int i = 0; i < looks; ++i) {
    steps.push_back(sign("main", 4s));
    steps.push_back(timeUp(1s));
  }
  return steps;
}

TEST(PageWatch, DecidesFromTheEventsSoFar) {
  // In "a slow page that goes quiet", main's last sign is at 15 s. The check at 20 s re-arms for 5
  // s, and the check at 25 s finds main silent, so the line names 25 s, the time the page actually
  // had.
  const std::vector<Row> rows = {
      {"loads arm the start check", {began}, Kind::ArmStartCheck, {}, false, 20s},
      {"a page that speaks leaves the check armed", {began, spoke("main")}, Kind::Nothing},
      {"the last page to speak stops the check",
       {began, spoke("main"), spoke("popup"), spoke("logs")},
       Kind::StopStartCheck},
      {"a page speaking twice counts once",
       {began, spoke("logs"), spoke("logs"), spoke("popup")},
       Kind::Nothing},
      // The pages that started keep what the learner typed in them.
      {"one late page among started ones reloads alone, in the process it has",
       {began, spoke("logs"), spoke("popup"), timeUp()},
       Kind::Reload,
       "[app] the main page did not start within 20 s; reloading it",
       false,
       0ms,
       {"main"}},
      {"every late page is named, and only they reload",
       {began, spoke("popup"), timeUp()},
       Kind::Reload,
       "[app] the logs, main pages did not start within 20 s; reloading them",
       false,
       0ms,
       {"logs", "main"}},
      {"every page stuck: the process is ended first, and all reload",
       {began, timeUp()},
       Kind::Reload,
       "[app] the logs, main, popup pages did not start within 20 s; ending their web process and "
       "reloading them",
       true,
       0ms,
       kAll},
      {"a check that fires after all spoke does nothing",
       {began, spoke("main"), spoke("popup"), spoke("logs"), timeUp()},
       Kind::Nothing},
      // Slow or stuck.
      {"a slow page still loading is not reloaded: it is looked at again",
       {began, spoke("logs"), spoke("popup"), sign("main", 15s), timeUp(5s)},
       Kind::ArmStartCheck,
       {},
       false,
       5s},
      {"a page whose only sign was its load's start is stuck at its limit",
       {began, sign("main", 1s), spoke("logs"), spoke("popup"), timeUp(19s)},
       Kind::Reload,
       "[app] the main page did not start within 20 s; reloading it",
       false,
       0ms,
       {"main"}},
      {"a slow page that goes quiet is stuck at the next look, with the time it had",
       {began, spoke("logs"), spoke("popup"), sign("main", 15s), timeUp(5s), timeUp(5s)},
       Kind::Reload,
       "[app] the main page did not start within 25 s; reloading it",
       false,
       0ms,
       {"main"}},
      {"a page that keeps moving is looked at again until its grace ends",
       mainKeepsMoving(7),
       Kind::ArmStartCheck,
       {},
       false,
       5s},
      {"a page that keeps moving is reloaded when its grace ends",
       mainKeepsMoving(8),
       Kind::Reload,
       "[app] the main page did not start within 60 s; reloading it",
       false,
       0ms,
       {"main"}},
      {"a sign from a page that started changes nothing",
       {began, spoke("main"), sign("main", 15s), spoke("logs"), timeUp(5s)},
       Kind::Reload,
       "[app] the popup page did not start within 20 s; reloading it",
       false,
       0ms,
       {"popup"}},
      {"the stuck page reloads while the slow one keeps its check",
       {began, spoke("logs"), sign("main", 15s), timeUp(5s)},
       Kind::Reload,
       "[app] the popup page did not start within 20 s; reloading it",
       false,
       0ms,
       {"popup"},
       5s},
      // The limit.
      {"the limit doubles after a start that did not come up",
       {began, timeUp(), began},
       Kind::ArmStartCheck,
       {},
       false,
       40s},
      {"the doubled limit is named when it runs out",
       {began, timeUp(), began, timeUp(40s)},
       Kind::Reload,
       "[app] the logs, main, popup pages did not start within 40 s; ending their web process and "
       "reloading them",
       true,
       0ms,
       kAll},
      {"the page reloaded alone gets the doubled limit",
       {began, spoke("logs"), spoke("popup"), timeUp(), beganFor("main")},
       Kind::ArmStartCheck,
       {},
       false,
       40s},
      {"the limit comes back once every page started",
       {began, timeUp(), began, spoke("main"), spoke("logs"), spoke("popup"), began},
       Kind::ArmStartCheck,
       {},
       false,
       20s},
      {"the limit comes back once the page reloaded alone started",
       {began, spoke("logs"), spoke("popup"), timeUp(), beganFor("main"), spoke("main"), began},
       Kind::ArmStartCheck,
       {},
       false,
       20s},
      {"the limit stays while a page's reload waits, though every other page started",
       {began, spoke("logs"), timeUp(), beganFor("popup"), spoke("popup"), beganFor("main")},
       Kind::ArmStartCheck,
       {},
       false,
       40s},
      // Failed loads and the process's end.
      {"a failed load reloads its page at once; the others keep their check",
       {began, failed("main")},
       Kind::Reload,
       "[app] the main page failed to load: refused",
       false,
       0ms,
       {"main"},
       20s},
      {"the process's end reloads every page at once",
       {began, spoke("main"), spoke("logs"), spoke("popup"), ended()},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed",
       false,
       0ms,
       kAll},
      {"the three views' reports of one end make one reload", {ended(), ended()}, Kind::Nothing},
      {"a failed load while a reload of every page waits joins it",
       {ended(), failed("main")},
       Kind::Nothing},
      {"a failed load of another page joins the reload that waits",
       {began, spoke("popup"), failed("logs"), failed("main")},
       Kind::Reload,
       "[app] the main page failed to load: refused",
       false,
       0ms,
       {"logs", "main"}},
      {"the process's end while one page waits reloads them all",
       {began, failed("main"), ended()},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed",
       false,
       0ms,
       kAll},
      {"a start check while a reload waits joins it", {began, ended(), timeUp()}, Kind::Nothing},
      {"the reload's loads arm the check again",
       {ended(), began},
       Kind::ArmStartCheck,
       {},
       false,
       20s},
      // The pace of reloads.
      {"three reloads in a minute go at once",
       {ended(), began, ended(1s), began, ended(1s)},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed",
       false,
       0ms,
       kAll},
      {"the fourth in a minute waits until the minute allows it",
       {ended(), began, ended(1s), began, ended(1s), began, ended(1s)},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed",
       false,
       57s,
       kAll},
      {"a reload that joins a waiting one waits with it",
       {ended(), began, ended(1s), began, ended(1s), began, failed("main", 1s), ended()},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed",
       false,
       57s,
       kAll},
      {"reloads that join a waiting one count once",
       {began, failed("logs"), failed("main"), ended(), began, ended(1s), began, ended(1s)},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed",
       false,
       0ms,
       kAll},
      {"a minute later the reloads go at once again",
       {ended(), began, ended(1s), began, ended(1s), began, ended(58s)},
       Kind::Reload,
       "[app] the web process of the windows ended: it crashed",
       false,
       0ms,
       kAll},
      // Shut-down.
      {"shut-down stops the check", {began, shutDown}, Kind::StopStartCheck},
      {"after shut-down a process end reloads nothing", {began, shutDown, ended()}, Kind::Nothing},
      {"after shut-down a start check reloads nothing", {began, shutDown, timeUp()}, Kind::Nothing},
      {"after shut-down a failed load reloads nothing",
       {began, shutDown, failed("main")},
       Kind::Nothing},
      {"after shut-down loads arm nothing", {shutDown, began}, Kind::Nothing},
  };
  for (const auto& row : rows) {
    // Built with main first while the rows list pages by name, so the rows also check the order in
    // which a decision names its pages.
    PageWatch watch({"main", "logs", "popup"});
    const auto d = play(watch, row.steps);
    EXPECT_EQ(d.kind, row.last) << row.name;
    EXPECT_EQ(d.line, row.line) << row.name;
    EXPECT_EQ(d.terminate, row.terminate) << row.name;
    EXPECT_EQ(d.after, row.after) << row.name;
    EXPECT_EQ(d.pages, row.pages) << row.name;
    // checkAfter is set only when a reload leaves other pages still waiting to start: 20 s after a
    // failed load, or 5 s for a slow page beside a stuck one.
    EXPECT_EQ(d.checkAfter, row.checkAfter) << row.name;
  }
}

// Every crash comes at the same clock point, so the first three reloads go at once and the fourth
// is the first one the pace holds back. That decision alone sets tellLearner; the fifth and sixth
// leave it false.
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
    // This stands for the reload taking place. Without it, the next ProcessEnded would join the
    // waiting reload and answer Nothing instead of Reload.
    watch.on(Event::LoadsBegan, now);
  }
  EXPECT_EQ(told, (std::vector<bool>{false, false, false, true, false, false}));
}

// Each round begins the single page's loads, lets its limit run out and takes the reload. Adding
// each decision's delay lets any pace wait pass before the next round. The limit doubles from 20 s
// after every start that did not come up and stays at 160 s.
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

// On a busy machine the pages' web process can take longer to launch than the
// start limit; the pages can give no sign before it is up.
TEST(PageWatch, TheProcessLaunchCountsAsProgress) {
  const Step launching{Event::ProcessLaunching};
  // The rows show that the launch's end counts as a sign of progress, so the quiet time is
  // measured from it.
  const auto launched = [](std::chrono::milliseconds later) {
    return Step{Event::ProcessLaunched, {}, later};
  };
  // The launch began with the first view, before the pages' loads; the checks
  // come as the watch asks.
  const auto launchLasts = [&](int looks) {
    // While the launch is still running at 20 s, each check re-arms for 5 s. Eight more looks
    // reach 60 s, where all pages count as stuck and their process is ended.
    std::vector<Step> steps = {launching, began, timeUp()};
    for (int i = 0; i < looks; ++i) steps.push_back(timeUp(5s));
    return steps;
  };
  // In "the launch ends with the process the watch ended", the reload at 60 s ends the process, so
  // the launch no longer counts. The next start, with its doubled 40 s limit, is then judged stuck
  // as soon as that limit runs out.
  const std::vector<Row> rows = {
      {"a launch that outlasts the limit: the pages are looked at again",
       launchLasts(0),
       Kind::ArmStartCheck,
       {},
       false,
       5s},
      {"a launch that never ends: the pages are stuck when their grace ends", launchLasts(8),
       Kind::Reload,
       "[app] the logs, main, popup pages did not start within 60 s; ending their web process and "
       "reloading them",
       true, 0ms, kAll},
      {"the launch's end is a sign: the quiet limit counts from it",
       {launching, began, launched(15s), timeUp(5s)},
       Kind::ArmStartCheck,
       {},
       false,
       5s},
      {"pages quiet after the launch ended are stuck",
       {launching, began, launched(15s), timeUp(5s), timeUp(5s)},
       Kind::Reload,
       "[app] the logs, main, popup pages did not start within 25 s; ending their web process and "
       "reloading them",
       true,
       0ms,
       kAll},
      {"a launch that ended before the limit gives no more time",
       {launching, began, launched(1s), timeUp(19s)},
       Kind::Reload,
       "[app] the logs, main, popup pages did not start within 20 s; ending their web process and "
       "reloading them",
       true,
       0ms,
       kAll},
      {"the launch ends with the process the watch ended",
       {launching, began, timeUp(), timeUp(40s), began, timeUp(40s)},
       Kind::Reload,
       "[app] the logs, main, popup pages did not start within 40 s; ending their web process and "
       "reloading them",
       true,
       0ms,
       kAll},
      {"the launch ends with a process that ended on its own",
       {launching, ended(), began, timeUp()},
       Kind::Reload,
       "[app] the logs, main, popup pages did not start within 20 s; ending their web process and "
       "reloading them",
       true,
       0ms,
       kAll},
  };
  for (const auto& row : rows) {
    PageWatch watch({"main", "logs", "popup"});
    const auto d = play(watch, row.steps);
    EXPECT_EQ(d.kind, row.last) << row.name;
    EXPECT_EQ(d.line, row.line) << row.name;
    EXPECT_EQ(d.terminate, row.terminate) << row.name;
    EXPECT_EQ(d.after, row.after) << row.name;
    EXPECT_EQ(d.pages, row.pages) << row.name;
  }
}

}  // namespace
}  // namespace quorvo::host
