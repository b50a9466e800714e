#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/i18n/translator.h"

namespace quorvo::tray {

// The nine texts of the tray menu and its status line, in their JSON order.
// The defaults are the English texts, in force until the page sends its own.
struct TrayLabels {
  std::string chat = "Chat";
  std::string practice = "Practice";
  std::string history = "History";
  std::string settings = "Settings";
  std::string quit = "Quit";
  std::string statusReady = "Ready";
  std::string statusProcessing = "Processing\u2026";
  std::string statusDone = "Done";
  std::string statusError = "Error";

  bool operator==(const TrayLabels&) const = default;
};

// Reads the labels from an object with the nine keys (others ignored) or from an
// array of exactly nine texts. A failure answers the JSON reader's description of
// the mismatch, which the command table puts after the argument's name.
std::variant<TrayLabels, std::string> readTrayLabels(const nlohmann::json& value);

// The same from JSON text. A parsed value has lost a key given twice; the text
// still shows it, and a key given twice is refused.
std::variant<TrayLabels, std::string> readTrayLabelsText(std::string_view text);

// The nine texts in the interface language `lang`, from the interface dictionary.
TrayLabels trayLabelsFromLanguage(const i18n::Translator& translator, const std::string& lang);

}  // namespace quorvo::tray
