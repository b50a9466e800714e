#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include "platform/linux/x11_clipboard.h"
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
    std::uint32_t before = clipboard_->changeCount();
    owners_.push_back(ChildProcess::start({"xclip", "-display", server_->display(), "-selection",
                                           "clipboard", "-t", target, "-i", "-quiet"},
                                          bytes));
    ASSERT_NE(owners_.back(), nullptr);
    const std::uint32_t seen = clipboard_->waitForChange(before, 5s);
    ASSERT_NE(seen, before) << "xclip never took the clipboard";
    EXPECT_EQ(seen, clipboard_->changeCount()) << "the wait answers the count the change left";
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

TEST_F(X11ClipboardTest, CountsEveryOwnerChangeIncludingItsOwnWrites) {
  std::uint32_t start = clipboard_->changeCount();
  EXPECT_EQ(clipboard_->changeCount(), start) << "nothing changed, the count stays";
  xclipOwns("first");
  std::uint32_t afterFirst = clipboard_->changeCount();
  EXPECT_GT(afterFirst, start);
  xclipOwns("second");
  EXPECT_GT(clipboard_->changeCount(), afterFirst);
  // The count is taken after a round trip: the write is in it at once. The count the
  // write left is known without one, also when the program already owned the clipboard.
  ClipboardContents image;
  image.targets = {{"image/png", "\x89PNG"}};
  const std::function<std::optional<std::string>()> writes[] = {
      [&] { return clipboard_->writeText("mine"); },
      [&] { return clipboard_->writeText("mine again"); },
      [&] { return clipboard_->writeContents(image); },
  };
  for (const auto& write : writes) {
    std::uint32_t beforeWrite = clipboard_->changeCount();
    ASSERT_EQ(write(), std::nullopt);
    EXPECT_GT(clipboard_->changeCountAtLastWrite(), beforeWrite);
    EXPECT_EQ(clipboard_->changeCount(), clipboard_->changeCountAtLastWrite());
  }
  const std::uint32_t atWrite = clipboard_->changeCountAtLastWrite();
  xclipOwns("theirs");
  EXPECT_EQ(clipboard_->changeCountAtLastWrite(), atWrite)
      << "another owner's change is not a write";
  EXPECT_GT(clipboard_->changeCount(), atWrite);
}

TEST_F(X11ClipboardTest, WaitForChangeEndsAtTheCapWhenNothingChanges) {
  std::uint32_t start = clipboard_->changeCount();
  EXPECT_EQ(clipboard_->waitForChange(start, 50ms), start);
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
  ASSERT_EQ(clipboard_->writeContents(saved), std::nullopt);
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
  ASSERT_EQ(clipboard_->writeContents(saved), std::nullopt);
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
    for (const auto& t : c.targets) out.push_back(t.name + " as " + t.type + ": " + t.bytes);
    out.push_back(c.text.value_or("<no text>"));
    out.push_back(c.complete ? "complete" : "incomplete");
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipboardContents written;
    written.targets = c.targets;
    ASSERT_EQ(another->writeContents(written), std::nullopt);
    const ClipboardContents fromAnother = clipboard_->readAll(c.maxBytes, 5s);
    ASSERT_EQ(clipboard_->writeContents(written), std::nullopt);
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
  ASSERT_EQ(clipboard_->writeText("Grüße ✓"), std::nullopt);
  auto offered = xclipReads("TARGETS");
  ASSERT_TRUE(offered.has_value());
  for (const char* target :
       {"TARGETS", "TIMESTAMP", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"}) {
    EXPECT_NE(offered->find(target), std::string::npos) << target;
  }
  EXPECT_EQ(clipboard_->servedSinceWrite(), 0u) << "the list of targets is no content";
  EXPECT_EQ(xclipReads(), "Grüße ✓");
  EXPECT_EQ(xclipReads("text/plain;charset=utf-8"), "Grüße ✓");
  EXPECT_EQ(xclipReads("STRING"),
            "Gr\xfc\xdf"
            "e ?");
  EXPECT_EQ(clipboard_->servedSinceWrite(), 3u);
  EXPECT_EQ(xclipReads("image/png"), std::nullopt) << "refused: not offered";
  EXPECT_EQ(clipboard_->readText(1s), "Grüße ✓") << "its own content, read back";

  ASSERT_EQ(clipboard_->writeText("next"), std::nullopt);
  EXPECT_EQ(clipboard_->servedSinceWrite(), 0u) << "counted since the last write";
}

TEST_F(X11ClipboardTest, ServesLargeTextInIncrements) {
  std::string text = largeText();
  ASSERT_EQ(clipboard_->writeText(text), std::nullopt);
  auto pasted = xclipReads();
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(pasted->size(), text.size());
  EXPECT_TRUE(*pasted == text);
  EXPECT_TRUE(waitUntil([&] { return clipboard_->servedSinceWrite() == 1; }));
}

TEST_F(X11ClipboardTest, WaitsForThePasteThenQuiet) {
  ASSERT_EQ(clipboard_->writeText("to paste"), std::nullopt);
  EXPECT_FALSE(clipboard_->waitServedThenQuiet(10ms, 50ms)) << "nobody asked";
  std::optional<std::string> pasted;
  std::thread paster([&] { pasted = xclipReads(); });
  EXPECT_TRUE(clipboard_->waitServedThenQuiet(30ms, 10s));
  EXPECT_GE(clipboard_->servedSinceWrite(), 1u);
  paster.join();
  EXPECT_EQ(pasted, "to paste");
}

// The paste counts only when the focused window's application asks: a clipboard
// history tool (another client) that reads every new owner is answered, but it does
// not end the wait; any window of the target's own connection does.
TEST_F(X11ClipboardTest, OnlyTheExpectedApplicationsRequestsCount) {
  testing::XTestClient target(server_->display());
  ASSERT_TRUE(target.connected());
  const std::uint64_t window = target.showFocusedWindow("target", "Target");
  ASSERT_EQ(clipboard_->writeText("to paste"), std::nullopt);
  EXPECT_EQ(xclipReads(), "to paste") << "a read before the paste chord";
  clipboard_->expectRequestsFrom(window);
  EXPECT_EQ(clipboard_->servedSinceWrite(), 0u) << "the count starts again";
  EXPECT_EQ(xclipReads(), "to paste") << "the history tool is answered";
  EXPECT_EQ(clipboard_->servedSinceWrite(), 0u) << "but does not count";
  EXPECT_FALSE(clipboard_->waitServedThenQuiet(10ms, 100ms));
  EXPECT_EQ(target.readClipboard(5s), "to paste");
  EXPECT_TRUE(clipboard_->waitServedThenQuiet(10ms, 5s));
  EXPECT_EQ(clipboard_->servedSinceWrite(), 1u);
  // A toolkit that reads the clipboard on a connection of its own, in the same process.
  testing::XTestClient sameProcess(server_->display());
  EXPECT_EQ(sameProcess.readClipboard(5s), "to paste");
  EXPECT_EQ(clipboard_->servedSinceWrite(), 2u);

  ASSERT_EQ(clipboard_->writeText("next"), std::nullopt);
  EXPECT_EQ(xclipReads(), "next");
  EXPECT_EQ(clipboard_->servedSinceWrite(), 1u) << "a write counts every requestor again";
}

// The application's process is looked up when a request first needs it; a later
// expectation is another application, whose process must be looked up again.
TEST_F(X11ClipboardTest, TheExpectedApplicationsProcessIsNotCarriedToTheNextPaste) {
  testing::XTestClient target(server_->display());
  ASSERT_TRUE(target.connected());
  const std::uint64_t window = target.showFocusedWindow("target", "Target");
  testing::XTestClient sameProcess(server_->display());
  // A window of another live process: xclip holding the PRIMARY selection.
  owners_.push_back(ChildProcess::start(
      {"xclip", "-display", server_->display(), "-selection", "primary", "-i", "-quiet"},
      "primary"));
  ASSERT_TRUE(waitUntil([&] { return target.selectionOwner("PRIMARY") != 0; }, 5s));
  const std::uint64_t elsewhere = target.selectionOwner("PRIMARY");
  ASSERT_EQ(clipboard_->writeText("to paste"), std::nullopt);

  struct Paste {
    const char* what;
    std::uint64_t into;
    std::uint64_t counted;
  };
  const Paste pastes[] = {
      {"into the other process: this process's reads do not count", elsewhere, 0},
      {"into this process: its second connection counts", window, 1},
      {"into the other process again", elsewhere, 0},
      {"into this process again", window, 1},
  };
  for (const Paste& paste : pastes) {
    SCOPED_TRACE(paste.what);
    clipboard_->expectRequestsFrom(paste.into);
    EXPECT_EQ(sameProcess.readClipboard(5s), "to paste");
    EXPECT_EQ(clipboard_->servedSinceWrite(), paste.counted);
    EXPECT_EQ(xclipReads(), "to paste");
    EXPECT_EQ(clipboard_->servedSinceWrite(), paste.counted) << "xclip is neither";
  }
}

TEST_F(X11ClipboardTest, TellsWhichApplicationOwnsTheClipboard) {
  testing::XTestClient target(server_->display());
  ASSERT_TRUE(target.connected());
  const std::uint64_t window = target.showFocusedWindow("target", "Target");
  ASSERT_EQ(clipboard_->writeText("ours"), std::nullopt);
  EXPECT_FALSE(clipboard_->ownedByApplicationOf(window)) << "the program owns it";
  xclipOwns("theirs");
  EXPECT_FALSE(clipboard_->ownedByApplicationOf(window)) << "another application owns it";
  const auto before = clipboard_->changeCount();
  target.takeClipboardSilently();  // from another window of the same connection
  clipboard_->waitForChange(before, 5s);
  EXPECT_TRUE(clipboard_->ownedByApplicationOf(window));
}

TEST_F(X11ClipboardTest, ClearLeavesNoOwnerWhoeverHeldIt) {
  xclipOwns("theirs");
  ASSERT_EQ(clipboard_->clear(), std::nullopt);
  EXPECT_EQ(clipboard_->readText(1s), std::nullopt);
  ASSERT_EQ(clipboard_->writeText("mine"), std::nullopt);
  ASSERT_EQ(clipboard_->clear(), std::nullopt);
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

TEST_F(X11ClipboardTest, HandOverWithoutAManagerReturnsAndKeepsTheContent) {
  ASSERT_EQ(clipboard_->writeText("kept"), std::nullopt);
  clipboard_->handOverAtExit();
  EXPECT_EQ(xclipReads(), "kept");
}

TEST_F(X11ClipboardTest, HandsItsContentToAClipboardManagerAtExit) {
  testing::XTestClient desktop(server_->display());
  desktop.startClipboardManager();
  ASSERT_EQ(clipboard_->writeText("kept after exit"), std::nullopt);
  clipboard_->handOverAtExit();
  EXPECT_EQ(desktop.clipboardManagerSaves(), 1);
  clipboard_.reset();
  EXPECT_EQ(xclipReads(), "kept after exit");
  EXPECT_EQ(xclipReads("STRING"), "kept after exit");
}

TEST_F(X11ClipboardTest, CallsFromManyThreadsAtOnce) {
  xclipOwns("shared");
  std::vector<std::thread> threads;
  std::atomic<int> good = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        if (clipboard_->readText(2s) == "shared") ++good;
        clipboard_->changeCount();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
}

}  // namespace
}  // namespace quorvo::platform
