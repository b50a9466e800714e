#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/llm/access/endpoints.h"
#include "core/llm/access/session_provider.h"
#include "core/llm/call/model_client.h"

namespace quorvo::llm {

struct OwnKeyResult {
  enum class Kind { Ok, NoApiKey, KeyringError };
  Kind kind = Kind::NoApiKey;
  std::string apiKey;
  std::string error;  // keyring_error: the credential store's error text
};

// Reads the saved API key: an empty text when none is saved; throws (with the
// store's error text) when the credential store fails.
using ApiKeyReader = std::function<std::string()>;

struct LlmAccess {
  enum class Kind { Ok, NoApiKey, KeyringError, NoSession };
  Kind kind = Kind::NoApiKey;
  std::optional<ModelHandle> model;
  LlmTransport transport = LlmTransport::Direct;
  std::optional<std::string> accountId;  // proxy: the user the handle was built for
  std::string error;                     // keyring_error
};

std::string_view llmAccessKindName(LlmAccess::Kind kind);

struct AccessEnvironment {
  ApiKeyReader readApiKey;
  std::shared_ptr<SessionProvider> session = std::make_shared<SignedOutSession>();
  std::function<bool()> preferOwnKey = [] { return false; };
  LlmEndpoints endpoints = llmEndpointsFromEnvironment();
};

OwnKeyResult readOwnApiKey(const AccessEnvironment& env);
LlmAccess createDirectModel(const AccessEnvironment& env, const std::string& modelId);
// Throws NoSessionError when the session holds no access token.
ModelHandle createProxyModel(const AccessEnvironment& env, const std::string& modelId);
// The own key when preferred or signed out, else the proxy with the session.
// Throws only when the session itself cannot be read.
LlmAccess resolveLlmAccess(const AccessEnvironment& env, const std::string& modelId);
bool isProxyTransport(LlmTransport transport);

}  // namespace quorvo::llm
