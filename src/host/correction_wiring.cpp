#include "host/correction_wiring.h"

#include <glib.h>

#include <charconv>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "core/correction/clipboard_capture.h"
#include "core/correction/flow_requests.h"
#include "core/correction/flow_texts.h"
#include "core/data/corrections.h"
#include "core/data/database.h"
#include "core/data/llm_requests.h"
#include "core/llm/call/uuid.h"
#include "core/logs/log.h"
#include "core/tray/tray.h"
#include "host/frame_wiring.h"
#include "host/host_events.h"
#include "host/learning_wiring.h"
#include "host/llm_wiring.h"
#include "host/lookup_wiring.h"
#include "host/windows.h"
#include "host/worker_reply.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_focus.h"
#include "platform/linux/x11_keyboard.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {

struct CorrectionServices {
  std::shared_ptr<platform::ClipboardPort> clipboard;
  // Why there is no clipboard capture: the commands answer it.
  std::string unavailable;
  std::shared_ptr<correction::ClipboardCapture> capture;
  std::shared_ptr<platform::NotifierPort> notifier;
  std::shared_ptr<correction::FlowRequests> requests;
  std::shared_ptr<const correction::ProfileSwitchGuard> guard =
      std::make_shared<correction::NoPracticeGuard>();
  std::shared_ptr<correction::CorrectionFlow> flow;
  // The flows' own threads: a flow blocks in its waits for its whole run.
  std::unique_ptr<WorkerPool> flowThreads;
};

// How long the exit waits for a running capture to end. A capture still stuck after it
// (a slow owner, held modifiers) is ended by putting the user's content back at once.
constexpr std::chrono::milliseconds kCaptureExitCap{1000};
// Beyond that cap, how long the end after a lost X server waits for the capture's close and
// for a flow applying its answer. What is still waiting then ends with the program: a close
// held by the lost connection, and a flow that has not stored its answer by then (its row
// is lost, as after a kill).
constexpr std::chrono::milliseconds kCaptureLostDisplayMargin{250};

CorrectionServices& services() {
  static CorrectionServices s;
  return s;
}

// End-to-end sessions shorten the flow time-out (QUORVO_E2E_FLOW_TIMEOUT_MS).
std::optional<std::chrono::milliseconds> flowTimeoutOverride() {
  const char* value = std::getenv("QUORVO_E2E_FLOW_TIMEOUT_MS");
  if (!value || !*value) return std::nullopt;
  std::uint32_t ms = 0;
  const std::string_view text(value);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms == 0) {
    logs::warn("app_lib", "[app] ignoring QUORVO_E2E_FLOW_TIMEOUT_MS: not a positive number");
    return std::nullopt;
  }
  return std::chrono::milliseconds(ms);
}

// Dispatches one of the table's commands on the main thread as "main" and waits
// for its answer: the flows reuse the popup's own commands.
void callCommand(Host& host, const std::string& name) {
  auto result = std::make_shared<std::promise<CommandResult>>();
  auto answer = result->get_future();
  runOnMainThreadAndWait([&host, name, result] {
    host.commands.dispatch(name, json::object(), {"main"}, [result](CommandResult r) {
      try {
        result->set_value(std::move(r));
      } catch (const std::future_error&) {
      }
    });
  });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    throw std::runtime_error(name + " did not answer");
  }
  auto r = answer.get();
  if (!r.ok) throw std::runtime_error(r.error);
}

void openSettingsPage(Host& host) {
  host.events->emit("navigate", {{"page", "settings"}});
  onMainThread([&host] {
    host.windows->show("main");
    host.windows->focus("main");
  });
}

correction::CorrectionFlowDependencies flowDependencies(
    Host& host, CorrectionServices& s, std::shared_ptr<platform::FocusPort> focus) {
  correction::CorrectionFlowDependencies d;
  d.capture = s.capture;
  d.requests = s.requests;
  d.focus = std::move(focus);
  d.notifier = s.notifier;
  d.events = host.events;
  auto language = frameLanguage(host);
  auto interfaceLanguage = [language] { return language ? language->value() : std::string("en"); };
  d.texts = std::make_shared<correction::FlowTexts>(std::make_shared<i18n::Translator>(),
                                                    interfaceLanguage);
  d.switchGuard = s.guard;
  // What part of the user's clipboard could not be saved or put back is theirs to know.
  if (s.capture) {
    auto tell = [notifier = s.notifier](const std::string& text) {
      try {
        if (notifier) notifier->notify(correction::kNotificationTitle, text);
      } catch (const std::exception& e) {
        correction::FlowLogger("correction").debug("notification failed:", e.what());
      }
    };
    s.capture->onNotPutBack([tell, texts = d.texts] { tell(texts->clipboardNotPutBackText()); });
    s.capture->onLateCopyUndone([tell, texts = d.texts] { tell(texts->lateCopyUndoneText()); });
  }

  // The tray only mirrors the flow: the flow hands the status to the main thread and
  // goes on (the main loop keeps the order), so a busy main thread never holds up the
  // copy or the paste; a status the tray cannot show is logged there.
  auto tray = host.tray;
  d.setTrayStatus = [tray](const std::string& status) {
    if (!tray) return;
    onMainThread([tray, status] {
      if (auto failure = tray->setStatus(status)) {
        correction::FlowLogger("correction").warn("failed to set tray status:", *failure);
      }
    });
  };
  d.showTrayNotice = [tray](const std::string& reason) {
    if (!tray) return;
    onMainThread([tray, reason] {
      if (auto failure = tray->showNotice(reason)) {
        correction::FlowLogger("correction").warn("failed to set tray status:", *failure);
      }
    });
  };
  d.showPopup = [&host] { callCommand(host, "show_popup"); };

  auto settings = frameSettings(host);
  d.loadAutoPaste = [settings] { return settings->loadAutoPaste(); };
  d.loadShowPopup = [settings] { return settings->loadShowPopup(); };
  d.loadModel = [settings] { return settings->loadModel(); };
  d.interfaceLanguage = interfaceLanguage;

  auto profiles = learningProfiles(host);
  d.profiles = [profiles] { return profiles->profiles(); };
  d.switchProfile = [profiles](std::int64_t id) { profiles->switchProfile(id); };

  d.resolveAccess = [&host](const std::string& modelId) {
    return llm::resolveLlmAccess(llmAccess(host), modelId);
  };
  d.checkText = [](const llm::CheckTextRequest& request) { return llm::checkText(request); };
  d.saveCorrection = [](const std::string& original, const llm::text::CheckResult& result,
                        std::int64_t profileId, const data::SaveCorrectionOptions& options) {
    auto db = data::getDatabase();
    return data::saveCorrection(*db, original, result, profileId, options);
  };
  d.saveLlmRequest = [](const std::string& model, const llm::LlmUsage& usage,
                        const std::string& status, std::int64_t profileId,
                        const data::BoundaryToken& writeToken) {
    auto db = data::getDatabase();
    data::saveLlmRequest(*db, model, usage, status, profileId, writeToken);
  };
  auto credits = llmCredits(host);
  d.refreshCredits = [credits] {
    if (credits) credits->refresh(true);
  };
  d.startKeepalive = [&host] { host.keepalive->start(); };
  d.stopKeepalive = [&host] { host.keepalive->stop(); };
  d.openSettingsPage = [&host] { openSettingsPage(host); };
  d.runInBackground = [&host](std::function<void()> job) { host.workers->post(std::move(job)); };
  d.composeSelection = composePathFor(host, d);
  installLookupFlow(host, d);
  return d;
}

// The six clipboard and key commands: each waits for the desktop, so each runs on
// a worker and answers from there.
template <typename Work>
void onCapture(Host& host, commands::Reply reply, Work work) {
  auto capture = services().capture;
  if (!capture) {
    reply(CommandResult::failure(services().unavailable));
    return;
  }
  replyFromWorker(host, std::move(reply),
                  [capture, work = std::move(work)] { return work(*capture); });
}

void registerClipboardCommands(Host& host) {
  auto& table = host.commands;
  table.add(CommandSpec{"cmd_clipboard_save", {}, [&host](const json&, const auto&, auto reply) {
                          onCapture(host, std::move(reply), [](correction::ClipboardCapture& c) {
                            auto info = c.save();
                            return json{{"items", info.items}, {"changeCount", info.changeCount}};
                          });
                        }});
  table.add(CommandSpec{
      "cmd_clipboard_change_count", {}, [&host](const json&, const auto&, auto reply) {
        onCapture(host, std::move(reply),
                  [](correction::ClipboardCapture& c) { return json(c.changeCount()); });
      }});
  table.add(CommandSpec{"cmd_clipboard_write_transient",
                        {{"text", args::text()}},
                        [&host](const json& a, const auto&, auto reply) {
                          auto text = a["text"].get<std::string>();
                          onCapture(host, std::move(reply),
                                    [text](correction::ClipboardCapture& c) {
                                      c.writeTransient(text);
                                      return json(nullptr);
                                    });
                        }});
  table.add(CommandSpec{"cmd_clipboard_restore", {}, [&host](const json&, const auto&, auto reply) {
                          onCapture(host, std::move(reply), [](correction::ClipboardCapture& c) {
                            return json(c.restore());
                          });
                        }});
  table.add(CommandSpec{"simulate_copy", {}, [&host](const json&, const auto&, auto reply) {
                          onCapture(host, std::move(reply), [](correction::ClipboardCapture& c) {
                            c.simulateCopy();
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{"simulate_paste", {}, [&host](const json&, const auto&, auto reply) {
                          onCapture(host, std::move(reply), [](correction::ClipboardCapture& c) {
                            switch (c.simulatePaste()) {
                              case correction::PasteResult::Taken:
                                break;
                              case correction::PasteResult::TakenOver:
                                throw correction::CaptureError(
                                    "another application took the clipboard during the paste");
                              case correction::PasteResult::NotTaken:
                              case correction::PasteResult::FocusMoved:
                                throw correction::CaptureError(
                                    "the focused application did not take the pasted text");
                            }
                            return json(nullptr);
                          });
                        }});
}

}  // namespace

void runOnMainThreadAndWait(std::function<void()> fn, std::chrono::milliseconds cap) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  onMainThread([fn = std::move(fn), done] {
    try {
      fn();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (finished.wait_for(cap) != std::future_status::ready) {
    throw std::runtime_error("the main thread did not answer");
  }
  finished.get();
}

void installCorrection(Host& host) {
  auto& s = services();
  auto clipboard = platform::X11Clipboard::open();
  if (auto* failure = std::get_if<std::string>(&clipboard)) {
    s.unavailable = "clipboard unavailable: " + *failure;
    logs::warn("app_lib", "[app] " + s.unavailable);
  } else {
    s.clipboard = std::get<std::shared_ptr<platform::X11Clipboard>>(clipboard);
  }
  auto keyboard = platform::X11Keyboard::open();
  std::shared_ptr<platform::KeyboardPort> keys;
  if (auto* failure = std::get_if<std::string>(&keyboard)) {
    if (s.unavailable.empty()) s.unavailable = "keyboard unavailable: " + *failure;
    logs::warn("app_lib", "[app] keyboard unavailable: " + *failure);
  } else {
    keys = std::get<std::shared_ptr<platform::X11Keyboard>>(keyboard);
  }
  std::shared_ptr<platform::FocusPort> focus;
  auto focused = platform::X11Focus::open();
  if (auto* failure = std::get_if<std::string>(&focused)) {
    logs::warn("app_lib", "[app] focus tracking unavailable: " + *failure);
  } else {
    focus = std::get<std::shared_ptr<platform::X11Focus>>(focused);
  }
  if (s.clipboard && keys) {
    s.capture = std::make_shared<correction::ClipboardCapture>(s.clipboard, keys,
                                                               correction::CaptureTimings{}, focus);
  }
  s.notifier = std::make_shared<platform::LibnotifyNotifier>();

  s.requests =
      std::make_shared<correction::FlowRequests>(std::make_shared<correction::ThreadFlowTimer>());
  if (auto timeout = flowTimeoutOverride()) s.requests->setFlowTimeout(*timeout);
  s.flowThreads = std::make_unique<WorkerPool>(3);
  if (auto guard = switchGuardStore(host)) s.guard = guard;
  if (s.capture)
    s.flow = std::make_shared<correction::CorrectionFlow>(flowDependencies(host, s, focus));

  registerClipboardCommands(host);
}

void startCorrection(Host& host) {
  auto& s = services();
  auto flow = s.flow;
  auto profiles = learningProfiles(host);
  if (!profiles) return;
  s.flowThreads->post([flow, profiles, unavailable = s.unavailable] {
    auto id = profiles->id();
    auto profile = profiles->llmProfile();
    if (!id || !profile) return;
    if (!flow) {
      logs::warn("app_lib", "[app] cannot correct the selection: " + unavailable);
      return;
    }
    try {
      flow->correctSelection(*id, *profile);
    } catch (const std::exception& e) {
      logs::error("app_lib", std::string("[app] correction flow failed: ") + e.what());
    }
  });
}

std::shared_ptr<platform::NotifierPort> correctionNotifier(const Host&) {
  return services().notifier;
}

std::shared_ptr<const correction::ProfileSwitchGuard> profileSwitchGuard(const Host&) {
  return services().guard;
}

void handOverClipboardAtExit(Host&) {
  // The running capture ends first, through its own restore: only the user's content
  // is left to hand over, never the program's text, and no chord goes out after this.
  if (auto capture = services().capture) capture->close(kCaptureExitCap);
  if (auto clipboard = services().clipboard) clipboard->handOverAtExit();
}

void endCaptureAfterDisplayLost(Host&) {
  auto& s = services();
  const auto deadline =
      std::chrono::steady_clock::now() + kCaptureExitCap + kCaptureLostDisplayMargin;
  if (auto capture = s.capture) {
    // After its own wait the close asks the clipboard's thread, which the lost connection
    // holds for good: it runs on a thread of its own and is waited for until the deadline.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    std::thread([capture, closed] {
      capture->close(kCaptureExitCap);
      closed->set_value();
    }).detach();
    done.wait_until(deadline);
  }
  // A flow applying its answer stores it before its paste, which the close refuses. Nothing
  // signals the end of applying, so it is looked at in short steps until the deadline.
  if (auto requests = s.requests) {
    while (requests->isApplying() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace quorvo::host
