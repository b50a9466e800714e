/*
 * Decides how model requests reach a model: directly with the saved API key, or through the proxy
 * with the session's access token. resolveLlmAccess makes the choice. createDirectModel turns
 * readOwnApiKey's three outcomes into an LlmAccess, and llmAccessKindName gives each kind's text
 * name.
 */
#include "core/llm/access/llm_access.h"

#include "core/llm/access/proxy_client.h"

namespace quorvo::llm {

std::string_view llmAccessKindName(LlmAccess::Kind kind) {
  switch (kind) {
    case LlmAccess::Kind::Ok:
      return "ok";
    case LlmAccess::Kind::NoApiKey:
      return "no_api_key";
    case LlmAccess::Kind::KeyringError:
      return "keyring_error";
    case LlmAccess::Kind::NoSession:
      return "no_session";
  }
  // A value outside the enum also gives "no_session".
  return "no_session";
}

OwnKeyResult readOwnApiKey(const AccessEnvironment& env) {
  OwnKeyResult result;
  // With no reader, the result is NoApiKey, the same as an empty saved key.
  if (!env.readApiKey) return result;
  try {
    std::string key = env.readApiKey();
    if (key.empty()) return result;
    result.kind = OwnKeyResult::Kind::Ok;
    result.apiKey = std::move(key);
  } catch (const std::exception& error) {
    result.kind = OwnKeyResult::Kind::KeyringError;
    result.error = error.what();
  }
  return result;
}

LlmAccess createDirectModel(const AccessEnvironment& env, const std::string& modelId) {
  OwnKeyResult key = readOwnApiKey(env);
  LlmAccess access;
  switch (key.kind) {
    case OwnKeyResult::Kind::Ok:
      access.kind = LlmAccess::Kind::Ok;
      access.transport = LlmTransport::Direct;
      access.model =
          ModelHandle{modelId, env.endpoints.openRouterBase, key.apiKey, LlmTransport::Direct};
      return access;
    case OwnKeyResult::Kind::KeyringError:
      access.kind = LlmAccess::Kind::KeyringError;
      access.error = key.error;
      return access;
    case OwnKeyResult::Kind::NoApiKey:
      access.kind = LlmAccess::Kind::NoApiKey;
      return access;
  }
  return access;
}

ModelHandle createProxyModel(const AccessEnvironment& env, const std::string& modelId) {
  return ModelHandle{modelId, env.endpoints.proxyBase(), getSessionAccessToken(*env.session),
                     LlmTransport::Proxy};
}

LlmAccess resolveLlmAccess(const AccessEnvironment& env, const std::string& modelId) {
  if (env.preferOwnKey && env.preferOwnKey()) return createDirectModel(env, modelId);
  // When signed out, the own key is tried instead, so the answer is NoApiKey or KeyringError
  // rather than NoSession.
  if (!env.session || !env.session->signedIn()) return createDirectModel(env, modelId);

  LlmAccess noSession;
  noSession.kind = LlmAccess::Kind::NoSession;
  auto userId = env.session->userId();
  // A session that is signed in but has no user id answers NoSession.
  if (!userId) return noSession;
  ModelHandle handle;
  try {
    handle = createProxyModel(env, modelId);
  } catch (const NoSessionError&) {
    return noSession;
  }
  // The user may have changed while the session was read.
  if (env.session->userId() != userId) return noSession;
  LlmAccess access;
  access.kind = LlmAccess::Kind::Ok;
  access.transport = LlmTransport::Proxy;
  access.model = std::move(handle);
  access.accountId = userId;
  return access;
}

bool isProxyTransport(LlmTransport transport) {
  return transport == LlmTransport::Proxy;
}

}  // namespace quorvo::llm
