#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/linux/given_up_pastes.h"
#include "platform/linux/x11_clients.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_clipboard_text.h"
#include "platform/linux/x11_focus.h"
#include "platform/linux/x11_keyboard.h"
#include "platform/linux/x11_own_presses.h"
#include "unit/x11/x_session.h"
#include "unit/x11/x_test_client.h"

namespace quorvo::platform {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::runCommand;
using testing::waitUntil;
using testing::XvfbServer;

constexpr std::size_t k64MiB = 64u << 20;

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Text large enough that xclip hands it over in increments.
std::string largeText() {
  std::string text;
  while (text.size() < (3u << 20)) text += "Zeile " + std::to_string(text.size()) + " – äöü\n";
  return text;
}

// Mixed-script text (Latin-1 letters and letters beyond it) of at least `size` bytes.
std::string mixedText(std::size_t size) {
  const char* const lines[] = {"Latin text, café und Grüße ", "Кириллица: съешь же ещё ",
                               "中文文本，汉字与标点 ", "Ελληνικά και ελληνικά "};
  std::string text;
  text.reserve(size + 64);
  for (std::size_t n = 0; text.size() < size; ++n) {
    text += lines[n % 4];
    text += std::to_string(n);
    text += '\n';
  }
  return text;
}

// STRING is Latin-1: every character beyond it, and every byte that starts no valid
// UTF-8 sequence, is one "?"; the text ends at its first NUL.
TEST(Utf8ToLatin1, KeepsLatin1AndMarksEverythingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"Grüße, café",
       "Gr\xfc\xdf"
       "e, caf\xe9"},
      {"мир 世界 ✓ 😀", "??? ?? ? ?"},
      {std::string("ab\0cd", 5), "ab"},
      {"a\xff"
       "b",
       "a?b"},
      {"cut \xe2\x82", "cut ??"},
      {"overlong \xc0\x80", "overlong ??"},
      {"surrogate \xed\xa0\x80", "surrogate ???"},
      {"beyond \xf4\x90\x80\x80", "beyond ????"},
      {"\xc2\xa0\xc3\xbf", "\xa0\xff"},
  };
  for (const auto& [utf8, latin1] : cases) EXPECT_EQ(utf8ToLatin1(utf8), latin1) << utf8;
}

// The judgement of given-up pastes, on a clock the test moves: what is dated at or before a
// given-up Ctrl+V is refused for ever; anything else of that application until the user
// acts, with no limit in time where acts can be seen, and after the limit only where they
// cannot; the program's own text is the late paste's. A window that goes, a newer give-up
// in the same window, an age the server's clock cannot date and the cap forget a paste.
TEST(GivenUpPastes, RefusesThePasteForEverAndItsApplicationUntilTheUserActs) {
  using Clock = GivenUpPastes::Clock;
  constexpr std::uint64_t kWindow = 7;
  constexpr std::uint32_t kChord = 5000;
  struct Ask {
    const char* what;
    std::uint32_t time;  // 0: undated
    bool ownText;
    bool refused;
  };
  struct Case {
    const char* name;
    bool actsSeen;
    std::function<void(GivenUpPastes&, Clock::time_point&)> then;
    std::vector<Ask> asks;
    bool awaitsAct;
  };
  const Ask atChord = {"dated by the given-up Ctrl+V", kChord, false, true};
  const Ask before = {"dated before it", kChord - 1000, false, true};
  const Ask ownAtChord = {"the program's text, dated by the Ctrl+V", kChord, true, true};
  const auto undated = [](bool refused) { return Ask{"undated", 0, false, refused}; };
  const auto later = [](bool refused) {
    return Ask{"dated a day on", kChord + 86400000, false, refused};
  };
  const Ask ownUndated = {"the program's text, undated", 0, true, false};
  const auto wait = [](Clock::duration d) {
    return [d](GivenUpPastes&, Clock::time_point& now) { now += d; };
  };
  const std::vector<Case> cases = {
      {"acts seen, none in a day",
       true,
       wait(std::chrono::hours(24)),
       {atChord, before, undated(true), later(true), ownAtChord, ownUndated},
       true},
      {"acts seen, the user acted",
       true,
       [](GivenUpPastes& p, Clock::time_point&) { p.userActed(); },
       {atChord, before, undated(false), later(false), ownAtChord, ownUndated},
       false},
      {"no acts seen, within the limit",
       false,
       wait(9s),
       {atChord, undated(true), later(true), ownUndated},
       false},
      {"no acts seen, past the limit",
       false,
       wait(10s),
       {atChord, before, undated(false), later(false), ownAtChord},
       false},
      {"the window is gone",
       true,
       [](GivenUpPastes& p, Clock::time_point&) { EXPECT_TRUE(p.windowGone(kWindow)); },
       {{"dated by the Ctrl+V", kChord, false, false}, undated(false)},
       false},
      {"a newer give-up in the same window, then an act",
       true,
       [](GivenUpPastes& p, Clock::time_point& now) {
         EXPECT_TRUE(p.add(kWindow, kChord + 100, 10s, false, now).empty());
         p.userActed();
       },
       {atChord, {"dated by the newer Ctrl+V", kChord + 100, false, true}, undated(false)},
       false},
      {"older than the server's clock can date",
       true,
       wait(GivenUpPastes::kLife),
       {{"dated by the Ctrl+V", kChord, false, false}, undated(false)},
       false},
      {"as many newer ones as are kept, in other windows",
       true,
       [](GivenUpPastes& p, Clock::time_point& now) {
         std::vector<std::uint64_t> dropped;
         for (std::uint64_t w = 100; w < 100 + GivenUpPastes::kKept; ++w) {
           for (auto d : p.add(w, kChord + 10, 10s, true, now)) dropped.push_back(d);
         }
         EXPECT_EQ(dropped, std::vector<std::uint64_t>{kWindow});
       },
       {{"dated by the Ctrl+V", kChord, false, false}, undated(false)},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GivenUpPastes pastes(c.actsSeen);
    auto now = Clock::time_point() + std::chrono::hours(1);
    EXPECT_TRUE(pastes.add(kWindow, kChord, 10s, false, now).empty());
    c.then(pastes, now);
    pastes.forgetOld(now);
    EXPECT_EQ(pastes.awaitsAct(), c.awaitsAct);
    for (const auto& ask : c.asks) {
      const auto refused = pastes.refusing(ask.time, ask.ownText, now);
      EXPECT_EQ(std::find(refused.begin(), refused.end(), kWindow) != refused.end(), ask.refused)
          << ask.what;
    }
  }
  // On the wrapping clock: after a Ctrl+V just before the wrap, a request dated just after
  // it is later, and one dated before the Ctrl+V is still that paste.
  GivenUpPastes wrapped(true);
  const auto now = Clock::time_point() + std::chrono::hours(1);
  wrapped.add(kWindow, 0xFFFFFF00u, 10s, true, now);
  EXPECT_TRUE(wrapped.refusing(0x10, false, now).empty());
  EXPECT_EQ(wrapped.refusing(0xFFFFFE00u, false, now), std::vector<std::uint64_t>{kWindow});
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XvfbServer::start(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "Xvfb did not start";
    auto opened = X11Clipboard::open(server_->display());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Clipboard>>(opened))
        << std::get<std::string>(opened);
    clipboard_ = std::get<std::shared_ptr<X11Clipboard>>(opened);
  }

  void TearDown() override {
    clipboard_.reset();
    owners_.clear();
  }

  // Another program (xclip) takes the clipboard with `bytes` as `target`; answers
  // once the owner change is seen.
  void xclipOwns(const std::string& bytes, const std::string& target = "UTF8_STRING") {
    const std::uint64_t before = clipboard_->sync();
    owners_.push_back(ChildProcess::start({"xclip", "-display", server_->display(), "-selection",
                                           "clipboard", "-t", target, "-i", "-quiet"},
                                          bytes));
    ASSERT_NE(owners_.back(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !kinds(before, ClipboardEvent::Kind::Taken).empty(); }, 5s))
        << "xclip never took the clipboard";
  }

  // The events of `kind` after `serial`.
  std::vector<ClipboardEvent> kinds(std::uint64_t serial, ClipboardEvent::Kind kind) {
    std::vector<ClipboardEvent> out;
    for (const auto& e : clipboard_->eventsAfter(serial)) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  // What another program gets when it pastes `target`.
  std::optional<std::string> xclipReads(const std::string& target = "UTF8_STRING") {
    std::string out;
    if (!runCommand({"xclip", "-display", server_->display(), "-selection", "clipboard", "-t",
                     target, "-o"},
                    {}, 10s, &out)) {
      return std::nullopt;
    }
    return out;
  }

  static inline std::unique_ptr<XvfbServer> server_;
  std::shared_ptr<X11Clipboard> clipboard_;
  std::vector<std::unique_ptr<ChildProcess>> owners_;
};

// Every owner change is one event, in the order the server made them, the program's own
// takes and releases among them; another owner's event names its window and time.
TEST_F(X11ClipboardTest, ReportsEveryOwnerChangeAsATypedEventInOrder) {
  using Kind = ClipboardEvent::Kind;
  const std::uint64_t start = clipboard_->sync();
  EXPECT_EQ(clipboard_->sync(), start) << "nothing changed, no event";
  EXPECT_FALSE(clipboard_->waitForEvent(start, 50ms)) << "the wait ends at its cap";
  xclipOwns("first");
  ClipboardContents image;
  image.targets = {{"image/png", "\x89PNG"}};
  // The program's takes are in the stream when the write returns, without a round trip.
  ASSERT_EQ(clipboard_->writeText("mine"), std::nullopt);
  ASSERT_EQ(clipboard_->writeText("mine again"), std::nullopt);
  ASSERT_EQ(clipboard_->writeContents(image, 0), std::nullopt);
  ASSERT_EQ(clipboard_->clear(0), std::nullopt);
  xclipOwns("second");
  std::vector<Kind> seen;
  std::uint64_t serial = start;
  for (const auto& e : clipboard_->eventsAfter(start)) {
    EXPECT_GT(e.serial, serial) << "in order";
    serial = e.serial;
    seen.push_back(e.kind);
    if (e.kind == Kind::Taken) {
      EXPECT_NE(e.window, 0u);
      EXPECT_NE(e.client, 0u);
      EXPECT_NE(e.time, 0u);
    }
  }
  EXPECT_EQ(seen, (std::vector<Kind>{Kind::Taken, Kind::OwnTake, Kind::OwnTake, Kind::OwnTake,
                                     Kind::OwnRelease, Kind::Taken}));
  EXPECT_EQ(clipboard_->sync(), serial);
}

// A put-back is dated at the last change the caller knew: an owner who took the
// clipboard after that keeps it, and its event is in the stream when the call returns.
TEST_F(X11ClipboardTest, APutBackDatedBeforeAnotherOwnersTakeLeavesItsContent) {
  ASSERT_EQ(clipboard_->writeText("offered"), std::nullopt);
  const auto own = kinds(0, ClipboardEvent::Kind::OwnTake);
  ASSERT_FALSE(own.empty());
  const std::uint64_t ownedAt = own.back().time;
  ClipboardContents saved;
  saved.targets = {{"UTF8_STRING", "the user's"}};
  // Nobody took it since: the put-back goes through.
  ASSERT_EQ(clipboard_->writeContents(saved, ownedAt), std::nullopt);
  EXPECT_EQ(xclipReads(), "the user's");

  const std::uint64_t before = clipboard_->sync();
  xclipOwns("a cut made meanwhile");
  ASSERT_EQ(clipboard_->writeContents(saved, ownedAt), std::nullopt);
  EXPECT_TRUE(kinds(before, ClipboardEvent::Kind::OwnTake).empty());
  EXPECT_EQ(xclipReads(), "a cut made meanwhile");
  ASSERT_EQ(clipboard_->clear(ownedAt), std::nullopt);
  EXPECT_EQ(xclipReads(), "a cut made meanwhile");
}

TEST_F(X11ClipboardTest, ReadsAnotherProgramsText) {
  EXPECT_EQ(clipboard_->readText(1s), std::nullopt) << "no owner, no text";
  xclipOwns("Grüße, мир ✓");
  EXPECT_EQ(clipboard_->readText(1s), "Grüße, мир ✓");
}

TEST_F(X11ClipboardTest, ReadsLargeTextSentInIncrements) {
  std::string text = largeText();
  xclipOwns(text);
  auto read = clipboard_->readText(5s);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), text.size());
  EXPECT_TRUE(*read == text);
}

TEST_F(X11ClipboardTest, CleansTextAtItsFirstNulAndMalformedSequences) {
  xclipOwns(
      std::string("ab\xff"
                  "c\0tail",
                  8));
  EXPECT_EQ(clipboard_->readText(1s),
            "ab\xEF\xBF\xBD"
            "c");
}

TEST_F(X11ClipboardTest, KeepsAnImageAndServesItBackUnchanged) {
  // Not a real image: what matters is that every byte (NULs included) comes back,
  // and that it is large enough to travel in increments both ways.
  std::string png = "\x89PNG\r\n\x1a\n" + randomBytes(3u << 20, 7);
  xclipOwns(png, "image/png");
  ClipboardContents saved = clipboard_->readAll(k64MiB, 5s);
  EXPECT_TRUE(saved.complete);
  EXPECT_EQ(saved.text, std::nullopt);
  ASSERT_EQ(saved.targets.size(), 1u);
  EXPECT_EQ(saved.targets[0].name, "image/png");
  EXPECT_TRUE(saved.targets[0].bytes == png);

  ASSERT_EQ(clipboard_->writeText("corrected"), std::nullopt);
  EXPECT_EQ(xclipReads(), "corrected");
  ASSERT_EQ(clipboard_->writeContents(saved, 0), std::nullopt);
  auto offered = xclipReads("TARGETS");
  ASSERT_TRUE(offered.has_value());
  EXPECT_NE(offered->find("image/png"), std::string::npos);
  EXPECT_EQ(offered->find("UTF8_STRING"), std::string::npos) << "no text that was not there";
  auto pasted = xclipReads("image/png");
  ASSERT_TRUE(pasted.has_value());
  EXPECT_TRUE(*pasted == png);
}

TEST_F(X11ClipboardTest, ReadAllReportsWhatTheSizeCapLeftOut) {
  xclipOwns(randomBytes(4096, 3), "image/png");
  ClipboardContents saved = clipboard_->readAll(1000, 2s);
  EXPECT_FALSE(saved.complete);
  EXPECT_TRUE(saved.targets.empty());
}

TEST_F(X11ClipboardTest, ReadAllKeepsTextTargetsAndTheirText) {
  xclipOwns("plain words");
  ClipboardContents saved = clipboard_->readAll(k64MiB, 2s);
  EXPECT_TRUE(saved.complete);
  EXPECT_EQ(saved.text, "plain words");
  ASSERT_EQ(saved.targets.size(), 1u);
  EXPECT_EQ(saved.targets[0].name, "UTF8_STRING");
  ASSERT_EQ(clipboard_->writeContents(saved, 0), std::nullopt);
  EXPECT_EQ(xclipReads(), "plain words");
}

// What the program owns itself is read without asking itself through the server,
// so that path must give exactly what reading another owner would: the same targets in
// the same order, the same types, the same text, the same cuts at the size cap.
TEST_F(X11ClipboardTest, ReadsWhatItOwnsAsItWouldReadAnotherOwner) {
  auto opened = X11Clipboard::open(server_->display());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Clipboard>>(opened));
  auto another = std::get<std::shared_ptr<X11Clipboard>>(opened);

  const std::string png = "\x89PNG\r\n\x1a\n" + randomBytes(3000, 11);
  const std::vector<ClipboardTarget> rich = {
      {"application/x-rare", randomBytes(5000, 12)},
      {"image/png", png},
      {"STRING",
       "Gr\xfc\xdf"
       "e"},
      {"TEXT", "Grüße", "UTF8_STRING"},
      {"UTF8_STRING", "Grüße"},
      {"SAVE_TARGETS", "not content"},
  };
  struct Case {
    const char* what;
    std::vector<ClipboardTarget> targets;
    std::size_t maxBytes;
    std::vector<std::string> read;
    bool complete;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"all fits",
       rich,
       k64MiB,
       {"UTF8_STRING", "STRING", "TEXT", "image/png", "application/x-rare"},
       true,
       "Grüße"},
      {"the cap cuts the rare target",
       rich,
       4096,
       {"UTF8_STRING", "STRING", "TEXT", "image/png"},
       false,
       "Grüße"},
      {"the cap cuts the image too", rich, 2000, {"UTF8_STRING", "STRING", "TEXT"}, false, "Grüße"},
      {"Latin-1 text only",
       {{"text/html", "<p>café</p>"}, {"STRING", "caf\xe9"}},
       k64MiB,
       {"STRING", "text/html"},
       true,
       "café"},
      {"UTF-8 text under its MIME name",
       {{"STRING", "na\xefve"}, {"text/plain;charset=utf-8", "naïve"}},
       k64MiB,
       {"text/plain;charset=utf-8", "STRING"},
       true,
       "naïve"},
      {"no text", {{"image/png", png}}, k64MiB, {"image/png"}, true, std::nullopt},
  };
  auto described = [](const ClipboardContents& c) {
    std::vector<std::string> out;
    for (const auto& t : c.targets) out.push_back(t.name + " as " + t.type + ": " + t.bytes.str());
    out.push_back(c.text ? c.text->str() : "<no text>");
    out.push_back(c.complete ? "complete" : "incomplete");
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipboardContents written;
    written.targets = c.targets;
    ASSERT_EQ(another->writeContents(written, 0), std::nullopt);
    const ClipboardContents fromAnother = clipboard_->readAll(c.maxBytes, 5s);
    ASSERT_EQ(clipboard_->writeContents(written, 0), std::nullopt);
    const ClipboardContents fromItself = clipboard_->readAll(c.maxBytes, 5s);

    EXPECT_EQ(described(fromItself), described(fromAnother));
    std::vector<std::string> names;
    for (const auto& t : fromItself.targets) {
      names.push_back(t.name);
      auto source = std::find_if(c.targets.begin(), c.targets.end(),
                                 [&t](const ClipboardTarget& w) { return w.name == t.name; });
      ASSERT_NE(source, c.targets.end());
      EXPECT_TRUE(t.bytes == source->bytes) << t.name;
      EXPECT_EQ(t.type, source->type) << t.name;
    }
    EXPECT_EQ(names, c.read);
    EXPECT_EQ(fromItself.complete, c.complete);
    EXPECT_EQ(fromItself.text, c.text);
  }
}

// A large text is read once, as UTF8_STRING, and held once: its other names (as a GTK
// application offers them) are made from it, the Latin-1 STRING only when someone asks,
// and the one text counts once against the size cap, however many names it has.
TEST_F(X11ClipboardTest, ALargeTextIsHeldOnceAndCountedOnceUnderEveryName) {
  using From = ClipboardTarget::From;
  auto opened = X11Clipboard::open(server_->display());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Clipboard>>(opened));
  auto gtk = std::get<std::shared_ptr<X11Clipboard>>(opened);
  // Mixed scripts: Latin-1 letters, and letters beyond it that STRING has as "?".
  std::string text;
  std::string latin1;
  for (int line = 0; text.size() < (1u << 20); ++line) {
    text += "Zeile " + std::to_string(line) + " – äöü мир 世界\n";
    latin1 += "Zeile " + std::to_string(line) + " ? \xe4\xf6\xfc ??? ??\n";
  }
  ClipboardContents offered;
  offered.targets = {{"UTF8_STRING", text},
                     {"TEXT", text, "UTF8_STRING"},
                     {"COMPOUND_TEXT", "not read"},
                     {"text/plain;charset=utf-8", text},
                     {"STRING", "not read either"}};
  ASSERT_EQ(gtk->writeContents(offered, 0), std::nullopt);

  const ClipboardContents saved = clipboard_->readAll(text.size() + 4096, 5s);
  EXPECT_TRUE(saved.complete);
  EXPECT_TRUE(saved.notSaved.empty());
  EXPECT_EQ(saved.text, text);
  std::vector<std::string> held;
  for (const auto& t : saved.targets) {
    held.push_back(t.name +
                   (t.from == From::Itself ? " itself"
                    : t.from == From::Utf8 ? " from the text"
                                           : " as Latin-1 when asked") +
                   (t.bytes.empty() ? "" : " " + std::to_string(t.bytes.size())));
  }
  EXPECT_EQ(held, (std::vector<std::string>{"UTF8_STRING itself " + std::to_string(text.size()),
                                            "text/plain;charset=utf-8 from the text",
                                            "TEXT from the text", "STRING as Latin-1 when asked"}));

  // Put back, and saved again from the program itself: the same names, nothing cut.
  ASSERT_EQ(clipboard_->writeContents(saved, 0), std::nullopt);
  const ClipboardContents again = clipboard_->readAll(text.size() + 4096, 5s);
  EXPECT_TRUE(again.complete) << "one text is counted once";
  EXPECT_TRUE(again.notSaved.empty());
  ASSERT_EQ(again.targets.size(), saved.targets.size());
  for (std::size_t k = 0; k < again.targets.size(); ++k) {
    EXPECT_EQ(again.targets[k].name, saved.targets[k].name);
    EXPECT_EQ(again.targets[k].from, saved.targets[k].from) << again.targets[k].name;
  }
  ASSERT_EQ(clipboard_->writeContents(again, 0), std::nullopt);
  EXPECT_TRUE(xclipReads() == text);
  EXPECT_TRUE(xclipReads("TEXT") == text);
  EXPECT_TRUE(xclipReads("text/plain;charset=utf-8") == text);
  EXPECT_TRUE(xclipReads("STRING") == latin1);

  // A cap smaller than the text leaves the text out, and every name made from it, and
  // says which.
  const ClipboardContents cut = clipboard_->readAll(text.size() - 1, 5s);
  EXPECT_FALSE(cut.complete);
  EXPECT_TRUE(cut.targets.empty());
  auto names = cut.notSaved;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"STRING", "TEXT", "UTF8_STRING",
                                             "text/plain;charset=utf-8"}));
}

// An owner that stands still in the middle of its incremental transfers: each read that
// gives up on it must neither leave the owner waiting for a reader that is gone nor let
// the pieces it sends later into another read. The read after four given-up ones gets
// every format whole, and puts each back byte for byte.
TEST_F(X11ClipboardTest, GivenUpTransfersNeitherCorruptALaterReadNorHoldTheirOwner) {
  std::string text;
  for (int line = 0; text.size() < (2u << 20); ++line) {
    text += "Zeile " + std::to_string(line) + " – äöü мир 世界\n";
  }
  const std::string html = "<p>Grüße, <b>мир</b></p>";
  const std::string png = "\x89PNG\r\n\x1a\n" + randomBytes(300 * 1024, 21);
  testing::ScriptedOwner::Script script;
  script.targets = {{"UTF8_STRING", text}, {"TEXT", text}, {"text/html", html}, {"image/png", png}};
  script.pausedTransfers = 4;
  script.pause = 1500ms;
  testing::ScriptedOwner owner(server_->display(), script);
  ASSERT_TRUE(owner.owns());
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const ClipboardContents given = clipboard_->readAll(k64MiB, 300ms);
    EXPECT_FALSE(given.complete);
    EXPECT_EQ(given.notSaved, std::vector<std::string>{"UTF8_STRING"})
        << "the format it stopped at, not those it never asked for";
  }
  const ClipboardContents saved = clipboard_->readAll(k64MiB, 5s);
  EXPECT_TRUE(saved.complete);
  EXPECT_TRUE(saved.notSaved.empty());
  std::vector<std::string> names;
  for (const auto& t : saved.targets) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"UTF8_STRING", "image/png", "text/html", "TEXT"}));
  ASSERT_TRUE(saved.text.has_value());
  EXPECT_EQ(saved.text->size(), text.size());
  EXPECT_TRUE(*saved.text == text);
  // Each given-up transfer went on to its end: the owner waits for nobody.
  EXPECT_TRUE(waitUntil([&] { return owner.transfersEnded() == owner.transfersBegun(); }, 10s))
      << owner.transfersEnded() << " of " << owner.transfersBegun() << " transfers ended";

  ASSERT_EQ(clipboard_->writeContents(saved, 0), std::nullopt);
  for (const auto& [name, bytes] : script.targets) {
    SCOPED_TRACE(name);
    const auto back = xclipReads(name);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->size(), bytes.size());
    EXPECT_TRUE(*back == bytes);
  }
}

// Two owners in turn, each read on a window of its own: the first, given up, answers or
// sends its pieces while the read of the second one waits for its own. What the first
// sends goes nowhere but its own window, which is taken off and dropped (so that the first
// owner reaches its end), and the second read gets its owner's content whole.
TEST_F(X11ClipboardTest, WhatAGivenUpOwnerSendsReachesNoOtherRead) {
  const std::string second = mixedText(600 * 1024);
  struct Case {
    const char* what;
    testing::ScriptedOwner::Script first;
  };
  testing::ScriptedOwner::Script lateAnswer;
  lateAnswer.targets = {{"UTF8_STRING", "the first owner's"}};
  lateAnswer.lateAnswers = 1;
  lateAnswer.answerDelay = 500ms;
  testing::ScriptedOwner::Script lateIncrements;
  lateIncrements.targets = {{"UTF8_STRING", mixedText(600 * 1024)}};
  lateIncrements.pausedTransfers = 1;
  lateIncrements.pause = 500ms;
  const Case cases[] = {
      {"its answer comes late", lateAnswer},
      {"its increments stand still, then go on", lateIncrements},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScriptedOwner first(server_->display(), c.first);
    ASSERT_TRUE(first.owns());
    EXPECT_EQ(clipboard_->readText(150ms), std::nullopt) << "given up";
    // The second owner answers, and stands still in its increments, while the first goes on.
    testing::ScriptedOwner::Script script;
    script.targets = {{"UTF8_STRING", second}};
    script.lateAnswers = 1;
    script.answerDelay = 700ms;
    script.pausedTransfers = 1;
    script.pause = 700ms;
    testing::ScriptedOwner next(server_->display(), script);
    ASSERT_TRUE(next.owns());
    const auto read = clipboard_->readText(5s);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), second.size());
    EXPECT_TRUE(*read == second);
    EXPECT_TRUE(waitUntil([&] { return first.transfersEnded() == first.transfersBegun(); }, 5s))
        << "the first owner still waits for its reader";
  }
}

// The windows of the program's connection that are children of the root (its own, and
// those its reads ask on).
std::size_t topLevelWindowsOf(const std::string& display, std::uint64_t window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return 0;
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  std::size_t found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
    for (unsigned int k = 0; k < count; ++k) {
      if (x11ClientOf(d, children[k]) == x11ClientOf(d, static_cast<XID>(window))) ++found;
    }
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(d);
  return found;
}

// A read given up on an owner that answers later keeps its window until that answer: then
// the window is the next read's, so however many reads are given up, the program keeps
// only a few windows.
TEST_F(X11ClipboardTest, AGivenUpReadsWindowComesBackOnceItsOwnerIsDone) {
  ASSERT_EQ(clipboard_->writeText("to learn the program's window"), std::nullopt);
  testing::XTestClient other(server_->display());
  const std::uint64_t own = other.selectionOwner("CLIPBOARD");
  ASSERT_NE(own, 0u);
  testing::ScriptedOwner::Script script;
  script.targets = {{"UTF8_STRING", "answered late"}};
  script.lateAnswers = 6;
  script.answerDelay = 300ms;
  testing::ScriptedOwner owner(server_->display(), script);
  ASSERT_TRUE(owner.owns());
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(clipboard_->readText(50ms), std::nullopt) << "given up";
    ASSERT_TRUE(waitUntil([&] { return owner.lateAnswered() == k; }, 5s));
    // The late answer is in by the end of a round trip.
    clipboard_->sync();
  }
  EXPECT_LE(topLevelWindowsOf(server_->display(), own), 2u)
      << "its own window and the one its reads ask on";
  EXPECT_EQ(clipboard_->readText(5s), "answered late");
}

// An owner that announces a transfer larger than the cap is refused on its announcement,
// before anything of it is read, and it is let finish: it waits for nobody afterwards.
TEST_F(X11ClipboardTest, AnOwnerAnnouncingMoreThanTheCapIsRefusedUnread) {
  testing::ScriptedOwner::Script script;
  script.targets = {{"UTF8_STRING", mixedText(300 * 1024)}};
  script.announce = 8u << 20;
  testing::ScriptedOwner owner(server_->display(), script);
  ASSERT_TRUE(owner.owns());
  const ClipboardContents saved = clipboard_->readAll(1u << 20, 2s);
  EXPECT_FALSE(saved.complete);
  EXPECT_EQ(saved.notSaved, std::vector<std::string>{"UTF8_STRING"});
  EXPECT_TRUE(saved.targets.empty());
  EXPECT_TRUE(waitUntil([&] { return owner.transfersEnded() == owner.transfersBegun(); }, 5s));
}

// The user's acts among raw presses: a key or a button that the program did not press. A
// held key's repeat is the same press, not a new act, nor is a turn of the wheel; a key the
// program noted just before it sent it is its own, once, from the device that simulates.
TEST_F(X11ClipboardTest, TellsTheUsersActsAmongRawPresses) {
  testing::XTestClient devices(server_->display());
  const int real = devices.keyboardDevice(false);
  const int simulated = devices.keyboardDevice(true);
  ASSERT_GE(real, 0);
  ASSERT_GE(simulated, 0);
  Display* d = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(d, nullptr);
  const int key = XKeysymToKeycode(d, XStringToKeysym("a"));
  UserPresses presses(d);
  struct Row {
    const char* what;
    std::function<void()> before;
    int evtype;
    int detail;
    int source;
    int flags;
    bool act;
  };
  const Row rows[] = {
      {"a key", {}, XI_RawKeyPress, key, real, 0, true},
      {"that key held: its repeat", {}, XI_RawKeyPress, key, real, XIKeyRepeat, false},
      {"a key another program simulates", {}, XI_RawKeyPress, key, simulated, 0, true},
      {"the program's own key", [&] { noteOwnKeyPresses({static_cast<unsigned>(key)}); },
       XI_RawKeyPress, key, simulated, 0, false},
      {"the same key again", {}, XI_RawKeyPress, key, simulated, 0, true},
      {"a click", {}, XI_RawButtonPress, 1, real, 0, true},
      {"a turn of the wheel", {}, XI_RawButtonPress, 4, real, 0, false},
      {"a tilt of the wheel", {}, XI_RawButtonPress, 7, real, 0, false},
      {"a side button", {}, XI_RawButtonPress, 8, real, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.before) row.before();
    XIRawEvent raw{};
    raw.evtype = row.evtype;
    raw.detail = row.detail;
    raw.sourceid = row.source;
    raw.deviceid = row.source;
    raw.flags = row.flags;
    EXPECT_EQ(presses.isAct(row.evtype, raw), row.act);
  }
  XCloseDisplay(d);
}

// An owner may fail a conversion once (a format it makes on demand): it is asked again.
// One it keeps refusing is named among those not saved, and the rest is saved as usual.
TEST_F(X11ClipboardTest, AFormatRefusedOnceIsReadAgainAndOneAlwaysRefusedIsNamed) {
  const std::string html = "<p>rich</p>";
  struct Case {
    const char* what;
    int refusals;
    std::vector<std::string> read;
    std::vector<std::string> notSaved;
  };
  const Case cases[] = {
      {"refused once", 1, {"UTF8_STRING", "text/html"}, {}},
      {"refused every time", 100, {"UTF8_STRING"}, {"text/html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScriptedOwner::Script script;
    script.targets = {{"UTF8_STRING", "plain"}, {"text/html", html}};
    script.refusals = {{"text/html", c.refusals}};
    testing::ScriptedOwner owner(server_->display(), script);
    ASSERT_TRUE(owner.owns());
    const ClipboardContents saved = clipboard_->readAll(k64MiB, 2s);
    std::vector<std::string> names;
    for (const auto& t : saved.targets) names.push_back(t.name);
    EXPECT_EQ(names, c.read);
    EXPECT_EQ(saved.notSaved, c.notSaved);
    EXPECT_TRUE(saved.complete) << "everything the owner gives is saved";
    for (const auto& t : saved.targets) {
      EXPECT_EQ(t.bytes, t.name == "text/html" ? html : "plain") << t.name;
    }
  }
}

// A clipboard too large to save is refused without being read, and its owner is let
// finish the transfer it began: xclip, which serves one transfer at a time, then gives
// another application the whole content.
TEST_F(X11ClipboardTest, AClipboardRefusedForItsSizeStaysPasteableInFull) {
  std::string text;
  for (int line = 0; text.size() < (16u << 20); ++line) {
    text += "Zeile " + std::to_string(line) + " – äöü мир\n";
  }
  xclipOwns(text);
  const ClipboardContents saved = clipboard_->readAll(text.size() / 2, 2s);
  EXPECT_FALSE(saved.complete);
  EXPECT_EQ(saved.notSaved, std::vector<std::string>{"UTF8_STRING"});
  EXPECT_TRUE(saved.targets.empty());
  std::string out;
  ASSERT_TRUE(runCommand({"xclip", "-display", server_->display(), "-selection", "clipboard", "-t",
                          "UTF8_STRING", "-o"},
                         {}, 30s, &out))
      << "xclip still waits for the refused transfer";
  EXPECT_EQ(out.size(), text.size());
  EXPECT_TRUE(out == text);
}

// Taking the clipboard uses a server time the program has already seen when it can;
// another client's change not yet heard of makes that time too old, and the take
// must still happen, and whatever the program reads next must be the new owner's.
TEST_F(X11ClipboardTest, TakesAndReadsRightAfterAnotherClientTookIt) {
  auto opened = X11Clipboard::open(server_->display());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Clipboard>>(opened));
  auto another = std::get<std::shared_ptr<X11Clipboard>>(opened);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::string theirs = "theirs " + std::to_string(i);
    const std::string ours = "ours " + std::to_string(i);
    ASSERT_EQ(clipboard_->writeText(ours), std::nullopt);
    ASSERT_EQ(another->writeText(theirs), std::nullopt);
    EXPECT_EQ(clipboard_->readText(5s), theirs);
    ASSERT_EQ(another->writeText(theirs), std::nullopt);
    EXPECT_EQ(clipboard_->readAll(1024, 5s).text, theirs);
    ASSERT_EQ(clipboard_->writeText(ours), std::nullopt);
    EXPECT_EQ(another->readText(5s), ours);
  }
}

TEST_F(X11ClipboardTest, ServesWrittenTextAsEveryTextTarget) {
  using Kind = ClipboardEvent::Kind;
  ASSERT_EQ(clipboard_->writeText("Grüße ✓"), std::nullopt);
  const std::uint64_t written = clipboard_->sync();
  auto offered = xclipReads("TARGETS");
  ASSERT_TRUE(offered.has_value());
  for (const char* target : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "STRING", "TEXT",
                             "text/plain;charset=utf-8"}) {
    EXPECT_NE(offered->find(target), std::string::npos) << target;
  }
  clipboard_->sync();
  EXPECT_TRUE(kinds(written, Kind::Request).empty()) << "the list of targets is no content";
  EXPECT_EQ(xclipReads(), "Grüße ✓");
  EXPECT_EQ(xclipReads("text/plain;charset=utf-8"), "Grüße ✓");
  EXPECT_EQ(xclipReads("STRING"),
            "Gr\xfc\xdf"
            "e ?");
  clipboard_->sync();
  EXPECT_EQ(kinds(written, Kind::Request).size(), 3u);
  // Clipboard histories are told the program's passing text is not theirs to keep.
  EXPECT_EQ(xclipReads("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(xclipReads("image/png"), std::nullopt) << "refused: not offered";
  EXPECT_EQ(clipboard_->readText(1s), "Grüße ✓") << "its own content, read back";
}

TEST_F(X11ClipboardTest, ServesLargeTextInIncrements) {
  using Kind = ClipboardEvent::Kind;
  std::string text = largeText();
  ASSERT_EQ(clipboard_->writeText(text), std::nullopt);
  const std::uint64_t written = clipboard_->sync();
  auto pasted = xclipReads();
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(pasted->size(), text.size());
  EXPECT_TRUE(*pasted == text);
  // The request is told when the transfer begins, every piece as it goes.
  EXPECT_EQ(kinds(written, Kind::Request).size(), 1u);
  EXPECT_GT(kinds(written, Kind::Progress).size(), 1u);
}

// Each take is stamped with the window that had the focus when the desktop reported it,
// named as the focus port names the window a chord goes to, so that a copy is judged
// by the focus of its moment however late it is read.
TEST_F(X11ClipboardTest, StampsEachTakeWithTheFocusOfItsMoment) {
  using Kind = ClipboardEvent::Kind;
  testing::XTestClient user(server_->display());
  ASSERT_TRUE(user.connected());
  auto opened = X11Focus::open(server_->display());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Focus>>(opened));
  auto focus = std::get<std::shared_ptr<X11Focus>>(opened);

  const std::uint64_t editor = user.showFocusedWindow("gedit", "Gedit");
  user.focusChild();  // a toolkit's inner window: the chord goes to the top-level one
  std::uint64_t before = clipboard_->sync();
  xclipOwns("copied in the editor");
  auto taken = kinds(before, Kind::Taken);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].focus, editor);
  EXPECT_EQ(std::optional<std::uint64_t>(taken[0].focus), focus->focusedWindowId());

  const std::uint64_t terminal = user.showFocusedWindow("xterm", "XTerm");
  before = clipboard_->sync();
  xclipOwns("copied in the terminal");
  // The focus moves on before the event is read: the stamp stays the take's.
  user.showFocusedWindow("other", "Other");
  taken = kinds(before, Kind::Taken);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].focus, terminal);
}

// The clipboard's own connection trusts a window manager's check window once it named
// itself, and its loop takes the events off the queue: the window manager's end must
// still reach the next take's stamp, and a new manager's active window be the one named.
TEST_F(X11ClipboardTest, StampsTakesByTheWindowManagerThatComesGoesAndIsReplaced) {
  using Kind = ClipboardEvent::Kind;
  testing::XTestClient user(server_->display());
  ASSERT_TRUE(user.connected());
  const std::uint64_t terminal = user.showFocusedWindow("xterm", "XTerm");
  const std::uint64_t editor = user.showFocusedWindow("gedit", "Gedit");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::uint64_t focus;
  };
  const std::vector<Step> steps = {
      {"a window manager names its active window", [&] { user.announceActiveWindow(terminal); },
       terminal},
      {"the trusted manager, asked again", [] {}, terminal},
      {"the manager ended: its stale active window", [&] { user.endWindowManager(); }, editor},
      {"a new manager", [&] { user.announceActiveWindow(terminal); }, terminal},
      {"the new manager names another window", [&] { user.announceActiveWindow(editor); }, editor},
  };
  int copy = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const std::uint64_t before = clipboard_->sync();
    xclipOwns("copy " + std::to_string(++copy));
    const auto taken = kinds(before, Kind::Taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].focus, step.focus);
  }
}

// Each content request is an event naming the requestor; whether it is the target's
// is a question of its own: a toolkit that reads on a second connection of the same
// process is the same application, xclip is not.
TEST_F(X11ClipboardTest, TellsWhoAskedAndWhoOwnsByApplication) {
  using Kind = ClipboardEvent::Kind;
  testing::XTestClient target(server_->display());
  ASSERT_TRUE(target.connected());
  const std::uint64_t window = target.showFocusedWindow("target", "Target");
  testing::XTestClient sameProcess(server_->display());
  ASSERT_EQ(clipboard_->writeText("to paste"), std::nullopt);
  std::uint64_t serial = clipboard_->sync();
  struct Reader {
    const char* what;
    std::function<std::optional<std::string>()> read;
    bool sameApplication;
  };
  const Reader readers[] = {
      {"the target", [&] { return target.readClipboard(5s); }, true},
      {"the target's second connection", [&] { return sameProcess.readClipboard(5s); }, true},
      {"xclip", [&] { return xclipReads(); }, false},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.what);
    EXPECT_EQ(reader.read(), "to paste");
    clipboard_->sync();
    const auto asked = kinds(serial, Kind::Request);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(clipboard_->sameApplication(asked[0].window, window), reader.sameApplication);
    serial = asked[0].serial;
  }
  const std::uint64_t before = clipboard_->sync();
  target.takeClipboardSilently();  // from another window of the same connection
  ASSERT_TRUE(waitUntil([&] { return !kinds(before, Kind::Taken).empty(); }, 5s));
  EXPECT_TRUE(clipboard_->sameApplication(kinds(before, Kind::Taken)[0].window, window));
}

// After a paste that was given up, the application it was meant for gets none of the
// user's content until the user acts: its late requests are refused, dated when they
// ask (as a toolkit dates one from a deferred callback) or undated, as often as they
// ask. The program's own simulated chord and a turn of the wheel are no act of the
// user's; a key or a button the program did not press is, from a real device or
// another program's simulated one. Then the user's paste is served, and only what the
// given-up paste itself can be (dated at or before its Ctrl+V) is still refused.
// Everyone else is served throughout.
TEST_F(X11ClipboardTest, AfterAGivenUpPasteOnlyTheUsersActLetsTheirContentOut) {
  testing::XTestClient target(server_->display());
  ASSERT_TRUE(target.connected());
  const std::uint64_t window = target.showFocusedWindow("target", "Target");
  testing::XTestClient user(server_->display());
  auto keys = X11Keyboard::open(server_->display());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Keyboard>>(keys));
  auto keyboard = std::get<std::shared_ptr<X11Keyboard>>(keys);
  struct Act {
    const char* name;
    std::function<void()> act;
  };
  const Act acts[] = {
      {"another program's simulated key",
       [&] {
         user.key("a", true);
         user.key("a", false);
       }},
      {"a key of a real keyboard",
       [&] {
         user.deviceKey("Shift_L", true);
         user.deviceKey("Shift_L", false);
       }},
      {"a click",
       [&] {
         user.button(1, true);
         user.button(1, false);
       }},
  };
  ClipboardContents users;
  users.targets = {{"UTF8_STRING", "the user's"}};
  for (const auto& act : acts) {
    SCOPED_TRACE(act.name);
    ASSERT_EQ(clipboard_->writeContents(users, 0), std::nullopt);
    // A millisecond back: whatever is dated now comes later than the Ctrl+V.
    const std::uint64_t chord = clipboard_->serverTime() - 1;
    clipboard_->refuseRequestsFrom(window, chord, 10s);
    EXPECT_EQ(target.readClipboard(5s, clipboard_->serverTime()), std::nullopt)
        << "the given-up paste, dated when it asks";
    EXPECT_EQ(target.readClipboard(5s), std::nullopt) << "undated";
    EXPECT_EQ(xclipReads(), "the user's");
    ASSERT_EQ(keyboard->sendControlChord('c'), std::nullopt);
    target.keys(4, 5s);
    EXPECT_EQ(target.readClipboard(5s, clipboard_->serverTime()), std::nullopt)
        << "after the program's own chord";
    user.button(4, true);
    user.button(4, false);
    EXPECT_EQ(target.readClipboard(5s, clipboard_->serverTime()), std::nullopt)
        << "after a turn of the wheel";
    act.act();
    EXPECT_EQ(target.readClipboard(5s, clipboard_->serverTime()), "the user's")
        << "the user's own paste";
    EXPECT_EQ(target.readClipboard(5s), "the user's") << "undated";
    EXPECT_EQ(target.readClipboard(5s, chord), std::nullopt) << "the given-up paste itself";
  }
  // The program's next paste offers its own text: that is the late paste's to take.
  const std::uint64_t chord = clipboard_->serverTime() - 1;
  clipboard_->refuseRequestsFrom(window, chord, 10s);
  ASSERT_EQ(clipboard_->writeText("corrected"), std::nullopt);
  EXPECT_EQ(target.readClipboard(5s, clipboard_->serverTime()), "corrected");
  EXPECT_EQ(target.readClipboard(5s, chord), std::nullopt) << "the given-up paste itself";
}

// However late the given-up paste comes, it gets nothing of the user's: the refusal's span
// counts only where the user's acts cannot be seen, and here they can, so a span already
// over (0) stands for any time past the old limit. Only the user's act lets their content
// out to that application, and what is dated at or before the given-up Ctrl+V never gets
// it. The program's own text on offer is the late paste's to take, unless it is dated by
// the given-up Ctrl+V.
TEST_F(X11ClipboardTest, AGivenUpPasteIsRefusedPastAnyTimeLimitUntilTheUserActs) {
  testing::XTestClient target(server_->display());
  ASSERT_TRUE(target.connected());
  const std::uint64_t window = target.showFocusedWindow("target", "Target");
  testing::XTestClient user(server_->display());
  enum class Dated { ByTheChord, Never, FifteenSecondsOn };
  struct Row {
    const char* what;
    bool ownText;
    Dated dated;
    bool act;
    std::optional<std::string> got;
  };
  const Row rows[] = {
      {"dated by the given-up Ctrl+V", false, Dated::ByTheChord, false, std::nullopt},
      {"undated", false, Dated::Never, false, std::nullopt},
      {"dated when it asks, 15 s on", false, Dated::FifteenSecondsOn, false, std::nullopt},
      {"dated by the given-up Ctrl+V, after an act", false, Dated::ByTheChord, true, std::nullopt},
      {"undated, after an act", false, Dated::Never, true, "the user's"},
      {"the user's own Ctrl+V after a key press", false, Dated::FifteenSecondsOn, true,
       "the user's"},
      {"the program's text, dated by the given-up Ctrl+V", true, Dated::ByTheChord, false,
       std::nullopt},
      {"the program's text, undated", true, Dated::Never, false, "corrected"},
      {"the program's text, dated when it asks", true, Dated::FifteenSecondsOn, false, "corrected"},
  };
  ClipboardContents users;
  users.targets = {{"UTF8_STRING", "the user's"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(
        row.ownText ? clipboard_->writeText("corrected") : clipboard_->writeContents(users, 0),
        std::nullopt);
    const std::uint64_t chord = clipboard_->serverTime() - 1;
    clipboard_->refuseRequestsFrom(window, chord, 0ms);
    if (row.act) {
      user.key("a", true);
      user.key("a", false);
    }
    const std::uint64_t time = row.dated == Dated::ByTheChord ? chord
                               : row.dated == Dated::Never    ? 0
                                                              : chord + 15000;
    EXPECT_EQ(target.readClipboard(5s, time), row.got);
    EXPECT_EQ(target.readClipboard(5s, time), row.got) << "asked again";
    EXPECT_EQ(xclipReads(), row.ownText ? "corrected" : "the user's") << "another application";
  }
}

// A given-up paste is forgotten with the window it was meant for: nothing can land there
// any more, and an application that comes after it and gets its connection's number is
// served like any other.
TEST_F(X11ClipboardTest, AGivenUpPasteEndsWithItsWindow) {
  ClipboardContents users;
  users.targets = {{"UTF8_STRING", "the user's"}};
  ASSERT_EQ(clipboard_->writeContents(users, 0), std::nullopt);
  auto target = std::make_unique<testing::XTestClient>(server_->display());
  const std::uint64_t window = target->showFocusedWindow("target", "Target");
  const std::uint64_t connection = clipboard_->clientOf(window);
  clipboard_->refuseRequestsFrom(window, clipboard_->serverTime() - 1, 0ms);
  EXPECT_EQ(target->readClipboard(5s), std::nullopt);
  target.reset();
  // The server gives a new connection the lowest free number: newcomers until one has it.
  std::vector<std::unique_ptr<testing::XTestClient>> newcomers;
  std::uint64_t reader = 0;
  while (newcomers.size() < 64 && clipboard_->clientOf(reader) != connection) {
    newcomers.push_back(std::make_unique<testing::XTestClient>(server_->display()));
    reader = newcomers.back()->showFocusedWindow("next", "Next");
  }
  ASSERT_EQ(clipboard_->clientOf(reader), connection) << "no newcomer got the gone one's number";
  EXPECT_EQ(newcomers.back()->readClipboard(5s), "the user's");
}

// A refusal at the exit goes to the keeper, however long after the give-up, even with a
// clipboard manager running (it would serve the target what it saved). The keeper refuses
// the given-up paste's application until the user acts, or, when the user had acted before
// the exit, only what that paste itself can be.
TEST_F(X11ClipboardTest, TheKeeperGoesOnRefusingTheGivenUpPaste) {
  testing::XTestClient desktop(server_->display());
  desktop.startClipboardManager();
  testing::XTestClient target(server_->display());
  ASSERT_TRUE(target.connected());
  const std::uint64_t window = target.showFocusedWindow("target", "Target");
  testing::XTestClient user(server_->display());
  auto opened = X11Clipboard::open(server_->display());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Clipboard>>(opened));
  auto clock = std::get<std::shared_ptr<X11Clipboard>>(opened);
  auto press = [&] {
    user.key("a", true);
    user.key("a", false);
  };
  // A span already over stands for any time past the old limit: the keeper sees acts too.
  struct Round {
    std::chrono::milliseconds span;
    bool actedBeforeExit;
  };
  for (const auto [span, actedBeforeExit] :
       {Round{10000ms, false}, Round{10000ms, true}, Round{0ms, false}, Round{0ms, true}}) {
    SCOPED_TRACE(actedBeforeExit ? "the user acted before the exit" : "no act before the exit");
    SCOPED_TRACE("span " + std::to_string(span.count()) + " ms");
    auto program = X11Clipboard::open(server_->display());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Clipboard>>(program));
    clipboard_ = std::get<std::shared_ptr<X11Clipboard>>(program);
    clipboard_->keepWith(QUORVO_CLIPBOARD_KEEPER);
    ClipboardContents users;
    users.targets = {{"UTF8_STRING", "the user's"}};
    ASSERT_EQ(clipboard_->writeContents(users, 0), std::nullopt);
    const std::uint64_t chord = clipboard_->serverTime() - 1;
    clipboard_->refuseRequestsFrom(window, chord, span);
    if (actedBeforeExit) press();
    clipboard_->handOverAtExit();
    clipboard_.reset();
    EXPECT_EQ(desktop.clipboardManagerSaves(), 0);
    if (!actedBeforeExit) {
      EXPECT_EQ(target.readClipboard(5s, clock->serverTime()), std::nullopt)
          << "the given-up paste, dated when it asks";
      EXPECT_EQ(target.readClipboard(5s), std::nullopt) << "undated";
      EXPECT_EQ(target.readClipboard(5s, chord), std::nullopt) << "dated by its Ctrl+V";
      EXPECT_EQ(xclipReads(), "the user's");
      press();
    }
    EXPECT_EQ(target.readClipboard(5s, clock->serverTime()), "the user's")
        << "the user's own paste";
    EXPECT_EQ(target.readClipboard(5s), "the user's") << "undated";
    EXPECT_EQ(target.readClipboard(5s, chord), std::nullopt) << "the given-up paste itself";
    EXPECT_EQ(xclipReads(), "the user's");
  }
  owners_.push_back(ChildProcess::start(
      {"xclip", "-display", server_->display(), "-selection", "clipboard", "-i", "-quiet"},
      "theirs"));
  EXPECT_TRUE(waitUntil([&] { return xclipReads() == "theirs"; }, 5s));
}

// A clear queued before the program's take and handled after it must not leave the
// program owning the clipboard on the server while refusing every request.
TEST_F(X11ClipboardTest, AStaleClearDoesNotEndWhatTheProgramServes) {
  auto opened = X11Clipboard::open(server_->display());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Clipboard>>(opened));
  auto another = std::get<std::shared_ptr<X11Clipboard>>(opened);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(clipboard_->writeText("ours"), std::nullopt);
    ASSERT_EQ(another->writeText("theirs"), std::nullopt);
    const std::string again = "ours again " + std::to_string(i);
    ASSERT_EQ(clipboard_->writeText(again), std::nullopt);
    EXPECT_EQ(another->readText(5s), again);
  }
}

TEST_F(X11ClipboardTest, ClearLeavesNoOwnerWhoeverHeldIt) {
  xclipOwns("theirs");
  ASSERT_EQ(clipboard_->clear(0), std::nullopt);
  EXPECT_EQ(clipboard_->readText(1s), std::nullopt);
  ASSERT_EQ(clipboard_->writeText("mine"), std::nullopt);
  ASSERT_EQ(clipboard_->clear(0), std::nullopt);
  EXPECT_EQ(clipboard_->readText(1s), std::nullopt);
  EXPECT_EQ(xclipReads(), std::nullopt);
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersCostsTheTimeoutOnly) {
  {
    testing::XTestClient silent(server_->display());
    silent.takeClipboardSilently();
    EXPECT_EQ(clipboard_->readText(100ms), std::nullopt);
    ClipboardContents saved = clipboard_->readAll(k64MiB, 100ms);
    EXPECT_FALSE(saved.complete);
    EXPECT_TRUE(saved.targets.empty());
  }
  xclipOwns("after the silent one");
  EXPECT_EQ(clipboard_->readText(1s), "after the silent one");
}

// At exit with no clipboard manager, a keeper process of the program's own serves the
// content once the program is gone, until another owner takes the clipboard.
TEST_F(X11ClipboardTest, WithoutAManagerAKeeperServesTheContentAfterExit) {
  clipboard_->keepWith(QUORVO_CLIPBOARD_KEEPER);
  std::string png = "\x89PNG\r\n\x1a\n" + randomBytes(3u << 20, 5);
  ClipboardContents contents;
  contents.targets = {{"UTF8_STRING", "kept"}, {"image/png", png}};
  ASSERT_EQ(clipboard_->writeContents(contents, 0), std::nullopt);
  clipboard_->handOverAtExit();
  clipboard_.reset();
  EXPECT_EQ(xclipReads(), "kept");
  auto image = xclipReads("image/png");
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(*image == png);
  // Another owner takes it: the keeper is done.
  testing::XTestClient other(server_->display());
  const std::uint64_t keeper = other.selectionOwner("CLIPBOARD");
  ASSERT_NE(keeper, 0u);
  owners_.push_back(ChildProcess::start(
      {"xclip", "-display", server_->display(), "-selection", "clipboard", "-i", "-quiet"},
      "theirs"));
  EXPECT_TRUE(waitUntil([&] { return xclipReads() == "theirs"; }, 5s));
}

// One text served under several names goes to the keeper once, up to the size of the
// largest clipboard the program saves: the keeper makes its other names (its Latin-1
// form among them) as the program did. Each other content goes once too.
TEST_F(X11ClipboardTest, TheKeeperGetsOneTextOnceUnderEveryName) {
  using From = ClipboardTarget::From;
  // A keeper that records what it was handed on its way to the real one.
  const std::string dir = ::testing::TempDir() + "keeper-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string handed = dir + "/handed", program = dir + "/keeper";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\ntee '" << handed << "' | exec '" << QUORVO_CLIPBOARD_KEEPER
           << "' \"$1\"\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  clipboard_->keepWith(program);
  const std::string text = mixedText(k64MiB - (2u << 20));
  const std::string png = "\x89PNG\r\n\x1a\n" + randomBytes(1u << 20, 9);
  ClipboardContents contents;
  contents.targets = {{"UTF8_STRING", text},
                      {"TEXT", {}, "UTF8_STRING", From::Utf8},
                      {"STRING", {}, {}, From::Utf8AsLatin1},
                      {"text/plain", {}, {}, From::Utf8},
                      {"text/plain;charset=utf-8", {}, {}, From::Utf8},
                      {"image/png", png}};
  ASSERT_EQ(clipboard_->writeContents(contents, 0), std::nullopt);
  clipboard_->handOverAtExit();
  clipboard_.reset();
  const auto size = std::filesystem::file_size(handed);
  EXPECT_GE(size, text.size() + png.size());
  EXPECT_LT(size, text.size() + png.size() + 4096) << "the text went more than once";
  std::filesystem::remove_all(dir);
  // Every name is offered; the text is read once in each of its two forms.
  const auto offered = xclipReads("TARGETS");
  ASSERT_TRUE(offered.has_value());
  for (const char* name :
       {"UTF8_STRING", "TEXT", "STRING", "text/plain", "text/plain;charset=utf-8", "image/png"}) {
    EXPECT_NE(offered->find(std::string(name) + "\n"), std::string::npos) << name;
  }
  const auto read = xclipReads("UTF8_STRING");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == text) << read->size() << " bytes";
  const auto latin1 = xclipReads("STRING");
  ASSERT_TRUE(latin1.has_value());
  EXPECT_TRUE(*latin1 == utf8ToLatin1(text));
  const auto image = xclipReads("image/png");
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(*image == png);
  // The keeper ends once another owner takes the clipboard.
  testing::XTestClient other(server_->display());
  const std::uint64_t keeper = other.selectionOwner("CLIPBOARD");
  owners_.push_back(ChildProcess::start(
      {"xclip", "-display", server_->display(), "-selection", "clipboard", "-i", "-quiet"},
      "theirs"));
  EXPECT_TRUE(waitUntil([&] { return other.selectionOwner("CLIPBOARD") != keeper; }, 5s));
}

// A keeper that takes none of its content holds the exit up only for a short while, not
// for the time a large content would take: the program goes without it.
TEST_F(X11ClipboardTest, AKeeperThatTakesNothingIsGivenUp) {
  const std::string program = ::testing::TempDir() + "stuck-keeper-" + std::to_string(::getpid());
  const std::string pidFile = program + ".pid";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\necho $$ >'" << pidFile << "'\nexec sleep 120\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  clipboard_->keepWith(program);
  ClipboardContents contents;
  contents.targets = {{"UTF8_STRING", mixedText(8u << 20)}};
  ASSERT_EQ(clipboard_->writeContents(contents, 0), std::nullopt);
  const auto started = std::chrono::steady_clock::now();
  clipboard_->handOverAtExit();
  // Far below the cap on a keeper that keeps reading.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  std::ifstream written(pidFile);
  pid_t stuck = 0;
  if (written >> stuck && stuck > 0) ::kill(stuck, SIGTERM);
  std::filesystem::remove(program);
  std::filesystem::remove(pidFile);
}

// Xfce's, MATE's and Cinnamon's managers save with one MULTIPLE conversion. Only the
// user's content (put back by the capture) is handed over, never the program's own text.
TEST_F(X11ClipboardTest, HandsItsContentToAClipboardManagerAtExit) {
  testing::XTestClient desktop(server_->display());
  desktop.startClipboardManager();
  clipboard_->keepWith("");  // the manager alone keeps it
  ASSERT_EQ(clipboard_->writeText("the program's passing text"), std::nullopt);
  clipboard_->handOverAtExit();
  EXPECT_EQ(desktop.clipboardManagerSaves(), 0);
  ClipboardContents users;
  users.targets = {{"UTF8_STRING", "kept after exit"}, {"STRING", "kept after exit"}};
  ASSERT_EQ(clipboard_->writeContents(users, 0), std::nullopt);
  clipboard_->handOverAtExit();
  EXPECT_EQ(desktop.clipboardManagerSaves(), 1);
  clipboard_.reset();
  EXPECT_EQ(xclipReads(), "kept after exit");
  EXPECT_EQ(xclipReads("STRING"), "kept after exit");
}

// Only the clipboard manager's own requests keep the hand-over waiting: a stuck manager
// beside another application that keeps asking for the clipboard (a history, a paste
// loop) is given up after the manager's quiet limit, not held to the hand-over's cap.
TEST_F(X11ClipboardTest, AStuckManagerIsGivenUpWhileAnotherClientKeepsAsking) {
  testing::XTestClient desktop(server_->display());
  desktop.startClipboardManager({.saves = false});
  clipboard_->keepWith("");  // nobody else keeps it
  ClipboardContents users;
  users.targets = {{"UTF8_STRING", "the user's"}};
  ASSERT_EQ(clipboard_->writeContents(users, 0), std::nullopt);
  // Another application asks for the clipboard every tenth of a second, in a process of
  // its own.
  const std::uint64_t before = clipboard_->sync();
  owners_.push_back(
      ChildProcess::start({"sh", "-c",
                           "while :; do xclip -display " + server_->display() +
                               " -selection clipboard -o >/dev/null 2>&1; sleep 0.1; done"}));
  ASSERT_TRUE(
      waitUntil([&] { return kinds(before, ClipboardEvent::Kind::Request).size() >= 2; }, 10s))
      << "the other client never asked";
  const auto started = std::chrono::steady_clock::now();
  clipboard_->handOverAtExit();
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 1s) << "the manager has its quiet limit";
  EXPECT_LT(waited, 8s) << "the other client's requests held the hand-over";
  EXPECT_EQ(desktop.clipboardManagerSaves(), 0);
  EXPECT_GE(kinds(before, ClipboardEvent::Kind::Request).size(), 3u)
      << "the other client went on asking during the hand-over";
}

// A manager at work asks, and is waited for however long it takes while its requests
// come closer together than its quiet limit; one that stops asking is given up once the
// limit has passed since its last request, well before the hand-over's cap.
TEST_F(X11ClipboardTest, AManagerThatStopsAskingIsGivenUpAfterItsQuietLimit) {
  struct Case {
    std::string name;
    testing::ClipboardManagerScript script;
    int saves;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds below;
  };
  const std::vector<Case> cases = {
      {"asks once, then nothing", {.asks = 1, .saves = false}, 0, 1000ms, 8000ms},
      {"asks every 0.4 s for 2.4 s, then saves",
       {.asks = 7, .askEvery = 400ms, .saves = true},
       1,
       2400ms,
       15000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::XTestClient desktop(server_->display());
    desktop.startClipboardManager(c.script);
    clipboard_->keepWith("");
    ClipboardContents users;
    users.targets = {{"UTF8_STRING", "kept by the manager"}};
    ASSERT_EQ(clipboard_->writeContents(users, 0), std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    clipboard_->handOverAtExit();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(desktop.clipboardManagerSaves(), c.saves);
    EXPECT_GE(waited, c.atLeast);
    EXPECT_LT(waited, c.below);
    if (c.saves == 1) {
      EXPECT_EQ(xclipReads(), "kept by the manager");
    }
  }
}

TEST_F(X11ClipboardTest, CallsFromManyThreadsAtOnce) {
  xclipOwns("shared");
  std::vector<std::thread> threads;
  std::atomic<int> good = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        if (clipboard_->readText(2s) == "shared") ++good;
        clipboard_->sync();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
}

}  // namespace
}  // namespace quorvo::platform
