#pragma once

#include <string>

namespace quorvo::llm {

// Where model requests and proxy calls go. Compiled defaults; the environment
// variables QUORVO_OPENROUTER_BASE and QUORVO_PROXY_ORIGIN override them (tests
// point them at loopback).
struct LlmEndpoints {
  std::string openRouterBase;  // ends in "/api/v1"
  std::string proxyOrigin;     // the hosted proxy's origin, no path

  std::string proxyBase() const { return proxyOrigin + "/v1"; }
};

inline constexpr const char* kDefaultOpenRouterBase = "https://openrouter.ai/api/v1";
inline constexpr const char* kDefaultProxyOrigin = "https://proxy.quorvo.app";

LlmEndpoints llmEndpointsFromEnvironment();

}  // namespace quorvo::llm
