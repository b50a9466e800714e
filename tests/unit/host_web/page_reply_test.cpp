#include "host/page_reply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

  void load() { webkit_web_view_load_html(view_, kPage, "http://localhost/"); }

  // As the bridge does: the reply is kept, the message's value and context are not.
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
    auto* test = static_cast<PageReplyTest*>(self);
    noteEngineContext(jsc_value_get_context(value));
    test->replies_.push_back(std::make_unique<PageReply>(reply, test->document_));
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

  static inline std::unique_ptr<testing::XvfbServer> server_;
  static inline bool displayed_ = false;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  DocumentCount document_;
  std::vector<std::unique_ptr<PageReply>> replies_;
  std::function<void(JSCValue*)> onAsked;
  bool processEnded_ = false;
};

// The engine may let the script context a message came in go before a command
// answers it (a judge's answer can take many seconds): an answer built in that
// context then took the engine's lock on a global object that was gone. The
// page is told instead, and the program goes on.
TEST_F(PageReplyTest, AnAnswerAfterTheEnginesContextIsGoneIsTurnedIntoARejection) {
  // The context ends as the engine may end it, once the handler returned.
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

  EXPECT_FALSE(replies_[0]->answerJson(R"({"marks":[1,2.5,null,"Grüße",true]})"));
  EXPECT_TRUE(titled("error 1 the answer could not be handed over")) << title();
  // The first answer is the one that counts.
  EXPECT_FALSE(replies_[0]->answerError("late"));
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
