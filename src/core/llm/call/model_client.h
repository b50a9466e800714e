#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/cancellation.h"
#include "core/llm/call/llm_errors.h"
#include "core/llm/call/llm_types.h"
#include "core/llm/call/timing.h"
#include "core/llm/http/http_transport.h"

namespace quorvo::llm {

enum class LlmTransport { Direct, Proxy };
std::string_view llmTransportName(LlmTransport transport);

// A model id bound to one transport's base address and bearer credential; built
// by access resolution for one operation.
struct ModelHandle {
  std::string modelId;
  std::string baseUrl;
  std::string credential;
  LlmTransport transport = LlmTransport::Direct;
};

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

struct ChatCompletionRequest {
  std::string modelId;
  nlohmann::ordered_json schema;  // sent as written: member order is kept
  std::string systemPrompt;
  std::vector<ChatMessage> history;
  std::string userPrompt;
  std::optional<int> maxOutputTokens;
  std::optional<double> frequencyPenalty;
};

// The chat-completions body: model, max_tokens, frequency_penalty, a strict JSON
// schema response format named "response", then the messages.
nlohmann::ordered_json buildChatCompletionBody(const ChatCompletionRequest& request);

enum class FinishReason { Stop, Length, ContentFilter, ToolCalls, Other };
// The client's names: "stop", "length", "content-filter", "tool-calls", "other".
std::string_view finishReasonName(FinishReason reason);
FinishReason mapFinishReason(const nlohmann::json& raw);

struct ChatAnswer {
  std::string text;
  FinishReason finishReason = FinishReason::Other;
  nlohmann::json usage;  // the answer's usage member, or null
};

// The largest answer body read from the service. Every answer shape, with its
// envelope and usage, fits in a small part of it; a longer one is no answer the
// program could use, and reading on would only hold the flow.
inline constexpr std::size_t kMaxChatAnswerBytes = 512 * 1024;

// How long one request to the model service may take: a connection that is not made within
// `connect`, or an answer that is not complete within `total`, ends the request as a network
// failure, so a stalled network never holds a flow or a preparation. The total leaves a slow
// model the time to write 4,096 tokens of practice material.
struct ModelCallLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{180'000};
};

// One POST to base + "/chat/completions". Throws ModelHttpError (status not OK, an
// error member in an OK answer, an unreadable answer, an answer longer than
// kMaxChatAnswerBytes, which is not retried), MissingApiKeyError,
// HttpConnectionError or OperationAborted.
ChatAnswer postChatCompletion(HttpTransport& http, const ModelHandle& model,
                              const std::string& body, const CancellationTokenPtr& token,
                              const ModelCallLimits& limits = {});

// The wait before the next attempt: the answer's "retry-after-ms" or
// "retry-after" when usable, else the back-off.
std::chrono::milliseconds retryDelay(const std::map<std::string, std::string>& headers,
                                     std::chrono::milliseconds backoff,
                                     std::chrono::system_clock::time_point now);

// Up to 1 + maxRetries sends with back-off waits of 2,000 ms, then 4,000 ms, ...
// Aborts pass unchanged; a later attempt's final failure becomes TransportRetryError.
ChatAnswer sendChatCompletionWithRetries(HttpTransport& http, Timing& timing,
                                         const ModelHandle& model, const std::string& body,
                                         const CancellationTokenPtr& token, int maxRetries,
                                         const ModelCallLimits& limits = {});

// Parses and validates the answer text. Throws StructuredOutputError, or
// NoOutputError when the answer holds nothing to read, and OperationAborted when
// `token` fires while the text is being parsed.
nlohmann::json readStructuredAnswer(const ChatAnswer& answer, const AnswerValidator& validate,
                                    const CancellationTokenPtr& token = nullptr);

}  // namespace quorvo::llm
