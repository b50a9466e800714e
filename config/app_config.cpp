#include "config/app_config.h"

#include <stdexcept>

namespace quorvo::config {

const WindowConfig* AppContext::window(const std::string& label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppContext build_app_context(std::vector<std::string> assetPaths) {
  AppContext ctx;
  ctx.identity = {"Quorvo", "0.7.1", "dev.quorvo.app"};

  WindowConfig main{.label = "main", .title = "Quorvo", .width = 800, .height = 600};
  WindowConfig logs{.label = "logs", .title = "Quorvo \u2014 Logs", .width = 720, .height = 520};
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
  ctx.deepLinkScheme = "quorvo";
  ctx.pageScheme = "quorvo-app";

  bool hasIndex = false;
  for (const auto& p : assetPaths) hasIndex = hasIndex || p == "/index.html";
  if (!hasIndex) throw std::runtime_error("the embedded page has no /index.html");
  ctx.assetPaths = std::move(assetPaths);
  return ctx;
}

}  // namespace quorvo::config
