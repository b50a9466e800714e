#pragma once

#include <exception>
#include <utility>

#include "host/host.h"

namespace quorvo::host {

// Runs `work` on the workers and answers its result, or the text of what it
// threw, so that no database or network wait ever holds the main thread.
template <typename Work>
void replyFromWorker(Host& host, commands::Reply reply, Work work) {
  host.workers->post([reply = std::move(reply), work = std::move(work)]() mutable {
    try {
      reply(commands::CommandResult::success(work()));
    } catch (const std::exception& e) {
      reply(commands::CommandResult::failure(e.what()));
    } catch (...) {
      reply(commands::CommandResult::failure("unexpected failure"));
    }
  });
}

// Runs `fn` on the GTK main thread (at once when called there).
void onMainThread(std::function<void()> fn);

}  // namespace quorvo::host
