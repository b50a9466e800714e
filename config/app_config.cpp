/*
 * Builds the program's AppContext: a fixed identity, three windows, deep-link and updater settings
 * that non-empty environment variables override, and the embedded page's file list, which must
 * contain /index.html.
 */
#include "config/app_config.h"

#include <cstdlib>
#include <stdexcept>

// A test build makes a second program that differs only in its version.
#ifndef QUORVO_PROGRAM_VERSION
#define QUORVO_PROGRAM_VERSION "0.7.1"
#endif

namespace quorvo::config {

// Returns a pointer into windows, valid only while that vector is unchanged; nullptr when no label
// matches.
const WindowConfig* AppContext::window(const std::string& label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

namespace {
std::string fromEnvironment(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  // Unset and empty both give the fallback: QUORVO_DEEP_LINK_SCHEME set to an empty string still
  // yields "quorvo".
  return value && *value ? std::string(value) : fallback;
}
}  // namespace

AppContext build_app_context(std::vector<std::string> assetPaths) {
  AppContext ctx;
  ctx.identity = {"Quorvo", QUORVO_PROGRAM_VERSION, "dev.quorvo.app"};

  WindowConfig main{.label = "main", .title = "Quorvo", .width = 800, .height = 600};
  WindowConfig logs{.label = "logs", .title = "Quorvo \u2014 Logs", .width = 720, .height = 520};
  // Unnamed fields keep their defaults, so the popup stays resizable and hidden, and loads
  // index.html.
  WindowConfig popup{.label = "popup",
                     .title = "Quorvo",
                     .width = 400,
                     .height = 350,
                     .decorations = false,
                     .transparent = true,
                     .alwaysOnTop = true,
                     .skipTaskbar = true,
                     .shadow = false};
  ctx.windows = {main, logs, popup};
  ctx.deepLinkScheme = fromEnvironment("QUORVO_DEEP_LINK_SCHEME", "quorvo");
  ctx.updaterEndpoint =
      fromEnvironment("QUORVO_UPDATER_ENDPOINT", "https://updates.quorvo.app/latest.json");
  ctx.updaterPubkey = fromEnvironment(
      "QUORVO_UPDATER_PUBKEY",
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTQ0REM1MjM1QTgxNzBDQQpSV1RLY0lGYUk4Vk5w"
      "QkR0dy9IMDVzNnBnZVlaNytpMi84ZG9DZUhBbWhIdXBQeHByK0o5VkFncgo=");
  ctx.updaterInstallMode = "passive";
  ctx.pageScheme = "quorvo-app";

  bool hasIndex = false;
  // Exact match only: "index.html" without the leading slash throws.
  for (const auto& p : assetPaths) hasIndex = hasIndex || p == "/index.html";
  if (!hasIndex) throw std::runtime_error("the embedded page has no /index.html");
  // Moved only after the check, so a throw returns no context.
  ctx.assetPaths = std::move(assetPaths);
  return ctx;
}

}  // namespace quorvo::config
