/*
 * Reads the update manifest for this machine's target. parseManifest caps the text size and parses
 * it with a depth limit. It then requires a semantic version and a platforms object. A missing
 * target entry is answered as NoEntryForTarget, a malformed one as ManifestError, and a complete
 * one as an UpdateOffer with optional notes and publication date.
 */
#include "core/update/manifest.h"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include "core/app/json_limits.h"
#include "core/update/version.h"

namespace quorvo::update {

using nlohmann::json;

std::string linuxTarget() {
  utsname names{};
  // On an x86_64 machine the target reads "linux-x86_64"; a failing uname gives "linux-unknown".
  if (uname(&names) != 0) return "linux-unknown";
  return std::string("linux-") + names.machine;
}

ManifestReading parseManifest(std::string_view text, const std::string& target) {
  if (text.size() > kMaxManifestBytes) return ManifestError{"update manifest is too large"};
  json doc;
  try {
    // Too deep a document ends in the JsonTooDeep caught below; with exceptions off, any other
    // syntax error yields a discarded value, checked after the parse.
    doc = json::parse(
        text,
        [](int depth, json::parse_event_t event, json&) {
          refuseDeeperThan(kMaxAnswerDepth, depth, event);
          return true;
        },
        false);
  } catch (const JsonTooDeep& error) {
    return ManifestError{std::string("update manifest ") + error.what()};
  }
  if (doc.is_discarded() || !doc.is_object()) {
    return ManifestError{"update manifest is not a JSON object"};
  }
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string() || !parseSemVer(version->get<std::string>())) {
    return ManifestError{"update manifest has no valid version"};
  }
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return ManifestError{"update manifest has no platforms"};
  }
  auto entry = platforms->find(target);
  if (entry == platforms->end()) return NoEntryForTarget{};
  if (!entry->is_object())
    return ManifestError{"update manifest entry " + target + " is not an object"};
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() ||
      !signature->is_string()) {
    return ManifestError{"update manifest entry " + target + " lacks url or signature"};
  }
  const auto& address = url->get_ref<const std::string&>();
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return ManifestError{"update package address is not http(s)"};
  }
  UpdateOffer offer;
  offer.version = version->get<std::string>();
  offer.url = address;
  offer.signature = signature->get<std::string>();
  // An empty notes string is treated as no notes, while pub_date is kept even when empty.
  if (auto notes = doc.find("notes");
      notes != doc.end() && notes->is_string() && !notes->get_ref<const std::string&>().empty()) {
    offer.notes = notes->get<std::string>();
  }
  if (auto date = doc.find("pub_date"); date != doc.end() && date->is_string()) {
    offer.pubDate = date->get<std::string>();
  }
  return offer;
}

}  // namespace quorvo::update
