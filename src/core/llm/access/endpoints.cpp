/*
 * Reads the model-request base and the proxy origin through serviceAddressFromEnvironment, passing
 * each one its variable name and compiled default.
 */
#include "core/llm/access/endpoints.h"

#include "core/app/service_address.h"

namespace quorvo::llm {

LlmEndpoints llmEndpointsFromEnvironment() {
  return {serviceAddressFromEnvironment("QUORVO_OPENROUTER_BASE", kDefaultOpenRouterBase),
          serviceAddressFromEnvironment("QUORVO_PROXY_ORIGIN", kDefaultProxyOrigin)};
}

}  // namespace quorvo::llm
