#pragma once

#include <memory>

#include "core/i18n/interface_language.h"
#include "core/settings/settings.h"
#include "host/host.h"

namespace quorvo::host {

// The application frame's core services: "settings.json" and the interface
// language, published to every window, with their commands.
void installFrame(Host& host);

// The frame's services for the subsystems wired after it (null before installFrame).
std::shared_ptr<settings::Settings> frameSettings(const Host& host);
std::shared_ptr<i18n::InterfaceLanguageState> frameLanguage(const Host& host);

}  // namespace quorvo::host
