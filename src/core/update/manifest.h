#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvo::update {

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// This machine's entry in the manifest's `platforms`: "linux-" and the machine name.
std::string linuxTarget();

// The offer of "latest.json" for one target.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;
  std::string url;
  std::string signature;
};

// The manifest lists no package for our target: not an error, but no update.
struct NoEntryForTarget {};

struct ManifestError {
  std::string text;
};

using ManifestReading = std::variant<UpdateOffer, NoEntryForTarget, ManifestError>;

// Reads the manifest's text (at most kMaxManifestBytes) for `target`.
ManifestReading parseManifest(std::string_view text, const std::string& target);

}  // namespace quorvo::update
