#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvo::host {

// Which document a view shows: the count goes up when a new document replaces
// the old one and when the view's web process ends. A message's answer is for
// the document that sent it, and no later one.
using DocumentCount = std::shared_ptr<std::uint64_t>;

// A count for `view` that follows it for the view's life: up when a new
// document replaces the old one (its load commits) and when its web process ends.
DocumentCount countDocuments(WebKitWebView* view);

// Notes the script context the engine gave the latest message: answers are
// built in it while the engine still reads values in it. Main thread only; the
// bridge calls it for every message.
void noteEngineContext(JSCContext* context);

// The context the next answer would be built in (null before any message).
JSCContext* latestEngineContext();

// The answer a page waits for, kept until a command completes (a model's
// answer can take many seconds). It holds only the engine's reply, never the
// script context of its message: the engine may let that context go and make
// another before the answer is ready. The answer's value is built in the
// context of the latest message (see noteEngineContext), and the engine copies
// it to the page. Everything of the engine it holds is let go on the main
// thread, whichever thread drops the last PageReply: a script context released
// on a worker is torn down there while the main thread may be handing the same
// context to the next message, which then holds a context with no global
// object, and the next value built in it crashes the program.
class PageReply {
 public:
  // `document` is the view's count at the message; an answer after it moved on
  // (the page reloaded, navigated or lost its process) or after the view went
  // is not sent: no page is left to take it (the engine's reply is closed with
  // an error text, which needs no script context).
  // `view` shows the page; it may go before the answer.
  PageReply(WebKitScriptMessageReply* reply, const DocumentCount& document, WebKitWebView* view);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Main thread only; the first answer counts, later ones are ignored. False when
  // the answer was not sent (answered before, or the page is gone). A value may
  // be handed over a moment later, once the engine has named its context of now.
  bool answerJson(const std::string& json);
  bool answerError(const std::string& text);

  // Whether the document that sent the message still shows in its view.
  bool pageLives() const;

 private:
  bool take();

  WebKitScriptMessageReply* reply_;
  GWeakRef view_;
  std::weak_ptr<std::uint64_t> document_;
  std::uint64_t at_;
  bool answered_ = false;
};

}  // namespace quorvo::host
