#include "host/page_reply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/main_thread.h"

#include "unit/x11/x_session.h"

namespace quorvo::host {
namespace {

using namespace std::chrono_literals;

// Each load asks once, numbered by the loads so far in this tab, and shows the
// answer (or the rejection) in its title: the test reads it without a message,
// which would need the engine's own script context.
constexpr const char* kPage =
    "<html><head><script>"
    "const n = Number(sessionStorage.getItem('n') || 0) + 1;"
    "sessionStorage.setItem('n', n);"
    "window.webkit.messageHandlers.q.postMessage({n}).then("
    "  (a) => { document.title = 'answer ' + n + ' ' + JSON.stringify(a); },"
    "  (e) => { document.title = 'error ' + n + ' ' + e.message; });"
    "</script></head><body></body></html>";

// Runs the main loop until `done` holds or `cap` passed.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds cap = 30s) {
  const auto end = std::chrono::steady_clock::now() + cap;
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

class PageReplyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = testing::XvfbServer::start();
    if (!server_) return;
    setenv("DISPLAY", server_->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    displayed_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "Xvfb did not start";
    ASSERT_TRUE(displayed_) << "GTK could not open the display";
    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "q", nullptr);
    g_signal_connect(content_, "script-message-with-reply-received::q", G_CALLBACK(onMessage),
                     this);
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr));
    g_object_ref_sink(view_);
    document_ = countDocuments(view_);
    g_signal_connect(
        view_, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
          static_cast<PageReplyTest*>(self)->processEnded_ = true;
        }),
        this);
    load();
  }

  void TearDown() override {
    replies_.clear();
    if (view_) {
      g_object_run_dispose(G_OBJECT(view_));
      g_object_unref(view_);
    }
    if (content_) g_object_unref(content_);
    // Let the replies' releases and the views' last messages run.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  void load(const char* page = kPage) {
    webkit_web_view_load_html(view_, page, "http://localhost/");
  }

  // As the bridge does: the reply is kept, the message's value and context are not.
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
    auto* test = static_cast<PageReplyTest*>(self);
    noteEngineContext(jsc_value_get_context(value));
    test->replies_.push_back(std::make_shared<PageReply>(reply, test->document_, test->view_));
    if (test->onAsked) test->onAsked(value);
    return TRUE;
  }

  std::string title() const {
    const char* t = webkit_web_view_get_title(view_);
    return t ? t : "";
  }
  bool titled(const std::string& text) {
    return spinUntil([&] { return title() == text; });
  }
  bool asked(std::size_t count) {
    return spinUntil([&] { return replies_.size() >= count; });
  }
  // The engine's script context of now: the one its next value comes in.
  JSCContext* enginesContextNow() {
    JSCContext* now = nullptr;
    webkit_web_view_evaluate_javascript(
        view_, "0", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (!value) return;
          *static_cast<JSCContext**>(data) = jsc_value_get_context(value);
          g_object_unref(value);
        },
        &now);
    spinUntil([&] { return now != nullptr; });
    return now;
  }

  static inline std::unique_ptr<testing::XvfbServer> server_;
  static inline bool displayed_ = false;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  DocumentCount document_;
  std::vector<std::shared_ptr<PageReply>> replies_;
  std::function<void(JSCValue*)> onAsked;
  bool processEnded_ = false;
};

// The engine's context of a message may end before a command answers it (a
// judge's answer can take many seconds): the answer is built in the context
// the engine has now, and reaches the page whole.
TEST_F(PageReplyTest, AnAnswerAfterTheMessagesContextEndedReachesThePage) {
  onAsked = [](JSCValue* value) {
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          g_object_run_dispose(G_OBJECT(data));
          return G_SOURCE_REMOVE;
        },
        context, g_object_unref);
  };
  ASSERT_TRUE(asked(1));
  spinUntil([] { return false; }, 200ms);

  EXPECT_TRUE(replies_[0]->answerJson(R"({"marks":[1,2.5,null,"Grüße",true]})"));
  EXPECT_TRUE(titled(R"(answer 1 {"marks":[1,2.5,null,"Grüße",true]})")) << title();
  // The first answer is the one that counts.
  EXPECT_FALSE(replies_[0]->answerError("late"));
}

// The engine lets a context it has not used for 10 s go, and reads the next
// answer in a new one, of another virtual machine: an answer built in the
// message's context would be read by a machine that does not own it.
TEST_F(PageReplyTest, AnAnswerLongAfterItsMessageIsBuiltInTheEnginesContextOfNow) {
  JSCContext* asked_in = nullptr;
  onAsked = [&](JSCValue* value) {
    asked_in = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  };
  ASSERT_TRUE(asked(1));
  spinUntil([] { return false; }, 12s);
  // Nothing of the engine's is held once no answer may be built in it.
  EXPECT_EQ(latestEngineContext(), nullptr);

  EXPECT_TRUE(replies_[0]->answerJson(R"({"marks":[1,2.5,null,"Grüße",true]})"));
  EXPECT_TRUE(titled(R"(answer 1 {"marks":[1,2.5,null,"Grüße",true]})")) << title();
  JSCContext* now = enginesContextNow();
  EXPECT_NE(now, asked_in) << "the engine kept the message's context: nothing was tested";
  EXPECT_EQ(latestEngineContext(), now);
  g_object_unref(asked_in);
}

// Commands complete on workers, which may hold the answer last. The engine's
// context was then released there, torn down off the main thread while the
// main thread handed the same context to the next message: the next value
// built in it took a lock on a global object that was gone (SIGSEGV), within
// a few thousand answers. Four callers keep asking as soon as answered.
TEST_F(PageReplyTest, AnswersLastHeldByAWorkerWhileThePageKeepsAsking) {
  constexpr long kAnswers = 6000;
  ASSERT_TRUE(asked(1));
  replies_.clear();  // nothing but the worker holds an answer
  std::mutex lock;
  std::condition_variable more;
  std::deque<std::shared_ptr<PageReply>> queue;
  bool done = false;
  std::atomic<long> answered{0};
  const auto work = [&](unsigned seed) {
    std::minstd_rand random(seed);
    for (;;) {
      std::shared_ptr<PageReply> reply;
      {
        std::unique_lock held(lock);
        more.wait(held, [&] { return done || !queue.empty(); });
        if (queue.empty()) return;
        reply = std::move(queue.front());
        queue.pop_front();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
      struct Job {
        std::shared_ptr<PageReply> reply;
        std::atomic<long>* answered;
      };
      invokeOnMainThread(
          [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            if (job->reply->answerJson(R"({"ok":[1,2,3]})")) ++*job->answered;
            return G_SOURCE_REMOVE;
          },
          new Job{reply, &answered}, [](gpointer data) { delete static_cast<Job*>(data); });
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
      reply.reset();  // often the last holder
    }
  };
  std::vector<std::thread> workers;
  for (unsigned seed = 1; seed <= 4; ++seed) workers.emplace_back(work, seed);
  onAsked = [&](JSCValue*) {
    std::lock_guard held(lock);
    queue.push_back(std::move(replies_.back()));
    replies_.pop_back();
    more.notify_one();
  };
  load(
      "<html><head><script>"
      "let got = 0;"
      "function ask() { window.webkit.messageHandlers.q.postMessage({}).then("
      "  (a) => { if (a.ok.length === 3) got++; document.title = 'got ' + got; ask(); },"
      "  (e) => { document.title = 'error ' + e.message; }); }"
      "for (let i = 0; i < 4; i++) ask();"
      "</script></head><body></body></html>");
  spinUntil([&] { return answered >= kAnswers || title().starts_with("error"); }, 120s);
  {
    std::lock_guard held(lock);
    done = true;
    more.notify_all();
  }
  for (auto& worker : workers) worker.join();
  EXPECT_GE(answered, kAnswers) << title();
  EXPECT_FALSE(title().starts_with("error")) << title();
}

TEST_F(PageReplyTest, AValueReachesThePageWhole) {
  ASSERT_TRUE(asked(1));
  EXPECT_TRUE(replies_[0]->answerJson(R"({"marks":[1,2.5,null,"Grüße",true]})"));
  EXPECT_TRUE(titled(R"(answer 1 {"marks":[1,2.5,null,"Grüße",true]})")) << title();
}

TEST_F(PageReplyTest, AnErrorReachesThePageAsTheRejectionText) {
  ASSERT_TRUE(asked(1));
  EXPECT_TRUE(replies_[0]->answerError("no such profile"));
  EXPECT_TRUE(titled("error 1 no such profile")) << title();
}

// An answer for a document that a reload replaced is not sent; the new
// document's own call is answered, also when it asks before anything else runs.
TEST_F(PageReplyTest, AnAnswerForAReloadedPageIsNotSentAndTheNewPageIsAnswered) {
  ASSERT_TRUE(asked(1));
  load();  // the page loaded again, as the start watch does
  ASSERT_TRUE(asked(2));
  EXPECT_FALSE(replies_[0]->pageLives());
  EXPECT_TRUE(replies_[1]->pageLives());
  EXPECT_FALSE(replies_[0]->answerJson(R"({"late":true})"));
  EXPECT_TRUE(replies_[1]->answerJson(R"({"fresh":true})"));
  EXPECT_TRUE(titled(R"(answer 2 {"fresh":true})")) << title();
}

TEST_F(PageReplyTest, AnAnswerAfterTheWebProcessEndedIsNotSent) {
  ASSERT_TRUE(asked(1));
  webkit_web_view_terminate_web_process(view_);
  ASSERT_TRUE(spinUntil([&] { return processEnded_; }));
  EXPECT_FALSE(replies_[0]->answerJson(R"({"late":true})"));
  load();
  ASSERT_TRUE(asked(2));
  EXPECT_TRUE(replies_[1]->answerJson("7"));
  // The new process may or may not keep the tab's count: only the answer matters.
  EXPECT_TRUE(spinUntil([&] { return title().starts_with("answer ") && title().ends_with(" 7"); }))
      << title();
}

TEST_F(PageReplyTest, AnAnswerAfterItsViewWentIsNotSent) {
  ASSERT_TRUE(asked(1));
  auto reply = std::move(replies_[0]);
  g_object_run_dispose(G_OBJECT(view_));
  g_object_unref(view_);
  view_ = nullptr;
  document_.reset();
  EXPECT_FALSE(reply->pageLives());
  EXPECT_FALSE(reply->answerJson("1"));
}

}  // namespace
}  // namespace quorvo::host
