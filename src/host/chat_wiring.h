#pragma once

#include <memory>

#include "core/chat/chat_thread_store.h"
#include "host/host.h"

namespace quorvo::host {

// The chat of the Ask page: publishes "chatThreadStore" and the chat commands
// (send, stop, close, draft, saves, the look-up hand-over).
void installChat(Host& host);

// The one chat thread store of the process, created on first use: the profile
// store selects and prunes its threads before the chat is installed.
std::shared_ptr<chat::ChatThreadStore> chatThreadStore();

}  // namespace quorvo::host
