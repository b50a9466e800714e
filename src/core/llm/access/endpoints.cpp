#include "core/llm/access/endpoints.h"

#include <cstdlib>

namespace quorvo::llm {

namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::string text = value != nullptr && *value != '\0' ? value : fallback;
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

LlmEndpoints llmEndpointsFromEnvironment() {
  return {fromEnvironment("QUORVO_OPENROUTER_BASE", kDefaultOpenRouterBase),
          fromEnvironment("QUORVO_PROXY_ORIGIN", kDefaultProxyOrigin)};
}

}  // namespace quorvo::llm
