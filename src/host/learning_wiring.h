#pragma once

#include <memory>

#include "core/data/profile_store.h"
#include "host/host.h"

namespace quorvo::host {

// The learning database and the language profiles: opens nothing at start (the
// database opens on first use), publishes "profileStore" and its commands.
void installLearning(Host& host);

std::shared_ptr<data::ProfileStore> learningProfiles(const Host& host);

}  // namespace quorvo::host
