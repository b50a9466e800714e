#pragma once

#include <memory>

#include "core/llm/access/credits_store.h"
#include "core/llm/access/llm_access.h"
#include "host/host.h"

namespace quorvo::host {

// Model access for the subsystems that call the model: the own key from the
// credential store, the account's session, the
// `preferOwnKey` setting; and the credit balance, published as "creditsStore".
void installLlm(Host& host);

const llm::AccessEnvironment& llmAccess(const Host& host);
std::shared_ptr<llm::CreditsStore> llmCredits(const Host& host);

}  // namespace quorvo::host
