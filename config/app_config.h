#pragma once

#include <string>
#include <vector>

namespace quorvo::config {

struct Identity {
  std::string productName;
  std::string version;
  std::string identifier;
};

// One window of the program; sizes in logical pixels.
struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  bool decorations = true;
  bool transparent = false;
  bool alwaysOnTop = false;
  bool skipTaskbar = false;
  bool shadow = true;
  bool resizable = true;
  bool visible = false;
  std::string url = "index.html";
};

// The compiled configuration, built once at start and read-only afterwards.
struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;  // in creation order: main, logs, popup
  std::string deepLinkScheme;         // QUORVO_DEEP_LINK_SCHEME overrides
  // The update manifest and the minisign public key (base64 of its two-line text)
  // that every update package must verify against; QUORVO_UPDATER_ENDPOINT and
  // QUORVO_UPDATER_PUBKEY override them (another channel, or a test server).
  std::string updaterEndpoint;
  std::string updaterPubkey;
  std::string updaterInstallMode;
  std::string pageScheme;               // the scheme the page is served from
  std::vector<std::string> assetPaths;  // every file of the embedded page

  const WindowConfig* window(const std::string& label) const;
};

// `assetPaths` lists the embedded page's files ("/index.html", "/assets/…").
AppContext build_app_context(std::vector<std::string> assetPaths);

}  // namespace quorvo::config
