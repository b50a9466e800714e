/*
 * Builds chat-completions request bodies, sends them through HttpTransport and reads the first
 * choice into a ChatAnswer, then parses and validates the answer text.
 * sendChatCompletionWithRetries wraps postChatCompletion in a loop that records each failure,
 * waits by retryDelay with a doubling back-off through Timing, and finally rethrows or wraps the
 * failures in TransportRetryError. readStructuredAnswer turns the answer text into validated JSON
 * or throws StructuredOutputError or NoOutputError. Cancellation is checked through the token
 * before retries and during the parse.
 */
#include "core/llm/call/model_client.h"

#include <cmath>
#include <cstdlib>

#include "core/app/json_limits.h"
#include "core/net/curl_library.h"

namespace quorvo::llm {

namespace {

constexpr std::chrono::milliseconds kInitialBackoff{2000};
constexpr double kRetryAfterCapMs = 60'000;

// Timeouts, conflicts, rate limits and server errors are worth another attempt; other statuses
// such as 400, 401 or 404 fail at once.
bool isRetryableStatus(long status) {
  return status == 408 || status == 409 || status == 429 || status >= 500;
}

// The service's own error text when the body carries one.
std::string errorMessage(const nlohmann::json& body, long status) {
  // {"error":{"message":"bad model"}} gives "bad model", {"error":"quota"} gives "quota", and a
  // body that failed to parse is no object, so a 502 gives "HTTP 502".
  if (body.is_object()) {
    auto error = body.find("error");
    if (error != body.end()) {
      if (error->is_object()) {
        auto message = error->find("message");
        if (message != error->end() && message->is_string()) return message->get<std::string>();
      } else if (error->is_string()) {
        return error->get<std::string>();
      }
    }
  }
  return "HTTP " + std::to_string(status);
}

// parseFloat: a leading decimal number, or nothing.
std::optional<double> leadingNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod skips leading whitespace and stops at the first character that is not part of a number,
  // so "1.5s" gives 1.5 and "abc" gives nothing; infinities and NaN are rejected as well.
  double value = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string_view llmTransportName(LlmTransport transport) {
  return transport == LlmTransport::Proxy ? "proxy" : "direct";
}

// ordered_json keeps insertion order, so the body serializes in the order written here.
nlohmann::ordered_json buildChatCompletionBody(const ChatCompletionRequest& request) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["model"] = request.modelId;
  if (request.maxOutputTokens) body["max_tokens"] = *request.maxOutputTokens;
  if (request.frequencyPenalty) body["frequency_penalty"] = *request.frequencyPenalty;
  nlohmann::ordered_json jsonSchema = nlohmann::ordered_json::object();
  jsonSchema["schema"] = request.schema;
  jsonSchema["strict"] = true;
  jsonSchema["name"] = "response";
  nlohmann::ordered_json format = nlohmann::ordered_json::object();
  format["type"] = "json_schema";
  format["json_schema"] = std::move(jsonSchema);
  body["response_format"] = std::move(format);

  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  nlohmann::ordered_json systemPart = nlohmann::ordered_json::object();
  systemPart["type"] = "text";
  systemPart["text"] = request.systemPrompt;
  nlohmann::ordered_json system = nlohmann::ordered_json::object();
  system["role"] = "system";
  // The system content is an array holding one text part, while history and user content stay
  // plain strings.
  system["content"] = nlohmann::ordered_json::array({systemPart});
  messages.push_back(std::move(system));
  for (const auto& turn : request.history) {
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["role"] = turn.role;
    message["content"] = turn.content;
    messages.push_back(std::move(message));
  }
  nlohmann::ordered_json user = nlohmann::ordered_json::object();
  user["role"] = "user";
  user["content"] = request.userPrompt;
  messages.push_back(std::move(user));
  body["messages"] = std::move(messages);
  return body;
}

std::string_view finishReasonName(FinishReason reason) {
  switch (reason) {
    case FinishReason::Stop:
      return "stop";
    case FinishReason::Length:
      return "length";
    case FinishReason::ContentFilter:
      return "content-filter";
    case FinishReason::ToolCalls:
      return "tool-calls";
    case FinishReason::Other:
      return "other";
  }
  return "other";
}

FinishReason mapFinishReason(const nlohmann::json& raw) {
  if (!raw.is_string()) return FinishReason::Other;
  const auto& text = raw.get_ref<const std::string&>();
  if (text == "stop") return FinishReason::Stop;
  if (text == "length") return FinishReason::Length;
  if (text == "content_filter") return FinishReason::ContentFilter;
  // The older "function_call" reason also counts as a tool call, so readStructuredAnswer refuses
  // it the same way.
  if (text == "tool_calls" || text == "function_call") return FinishReason::ToolCalls;
  return FinishReason::Other;
}

ChatAnswer postChatCompletion(HttpTransport& http, const ModelHandle& model,
                              const std::string& body, const CancellationTokenPtr& token,
                              const ModelCallLimits& limits) {
  // Checked before any request is made; classifyLlmError reports it as an AuthError.
  if (model.credential.empty()) throw MissingApiKeyError();
  HttpRequest request;
  request.method = "POST";
  request.url = model.baseUrl + "/chat/completions";
  request.headers = {{"Content-Type", "application/json"},
                     {"Authorization", "Bearer " + model.credential}};
  request.body = body;
  request.maxResponseBytes = kMaxChatAnswerBytes;
  request.connectTimeout = limits.connect;
  request.totalTimeout = limits.total;
  auto tooLarge = [](long status, std::map<std::string, std::string> headers) {
    return ModelHttpError(
        static_cast<int>(status),
        "Response too large: more than " + std::to_string(kMaxChatAnswerBytes) + " bytes",
        std::move(headers), false);
  };
  HttpResponse response;
  try {
    response = http.send(request, token);
  } catch (const HttpResponseTooLarge& error) {
    throw tooLarge(error.status, error.headers);
  }
  // A transport that does not stop at the limit itself is held to it here.
  if (response.body.size() > kMaxChatAnswerBytes) {
    throw tooLarge(response.status, std::move(response.headers));
  }

  // Nothing the service answers nests deep; deeper text is refused as it is read,
  // as an answer that is not JSON.
  const auto parsed = parseBoundedJson(response.body, kMaxAnswerDepth);
  if (response.status < 200 || response.status > 299) {
    throw ModelHttpError(static_cast<int>(response.status), errorMessage(parsed, response.status),
                         response.headers, isRetryableStatus(response.status));
  }
  const int status = static_cast<int>(response.status);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw ModelHttpError(status, "Invalid JSON response", response.headers, false);
  }
  // An OK status that still carries an error member is not retried.
  if (parsed.contains("error")) {
    throw ModelHttpError(status, errorMessage(parsed, response.status), response.headers, false);
  }
  auto choices = parsed.find("choices");
  // Only the first choice is read; an empty or non-array choices member counts as an unreadable
  // answer.
  if (choices == parsed.end() || !choices->is_array() || choices->empty() ||
      !(*choices)[0].is_object()) {
    throw ModelHttpError(status, "Invalid JSON response", response.headers, false);
  }
  const auto& choice = (*choices)[0];
  ChatAnswer answer;
  // A missing or non-string content leaves the text empty; readStructuredAnswer decides whether
  // that is readable.
  if (auto message = choice.find("message"); message != choice.end() && message->is_object()) {
    if (auto content = message->find("content");
        content != message->end() && content->is_string()) {
      answer.text = content->get<std::string>();
    }
  }
  // A missing finish_reason defaults to null and maps to Other.
  answer.finishReason = mapFinishReason(choice.value("finish_reason", nlohmann::json()));
  if (auto usage = parsed.find("usage"); usage != parsed.end() && usage->is_object()) {
    answer.usage = *usage;
  }
  return answer;
}

std::chrono::milliseconds retryDelay(const std::map<std::string, std::string>& headers,
                                     std::chrono::milliseconds backoff,
                                     std::chrono::system_clock::time_point now) {
  std::optional<double> ms;
  // "retry-after-ms" comes first; if it is missing or has no leading number, "retry-after" is
  // tried.
  if (auto it = headers.find("retry-after-ms"); it != headers.end()) {
    ms = leadingNumber(it->second);
  }
  if (!ms) {
    if (auto it = headers.find("retry-after"); it != headers.end()) {
      if (auto seconds = leadingNumber(it->second)) {
        ms = *seconds * 1000;
      } else if (time_t date = net::curl().getdate(it->second.c_str(), nullptr); date != -1) {
        auto until = std::chrono::system_clock::from_time_t(date);
        ms = std::chrono::duration<double, std::milli>(until - now).count();
      }
    }
  }
  const auto backoffMs = static_cast<double>(backoff.count());
  // The hint is used when it is non-negative and under 60,000 ms or under the back-off. With a
  // back-off of 2,000 ms, "retry-after: 5" waits 5,000 ms and "retry-after: 120" falls back to
  // 2,000 ms. A back-off of 64,000 ms lets a 61,000 ms hint through. Fractions round up, so 1.2 ms
  // waits 2 ms.
  if (ms && *ms >= 0 && (*ms < kRetryAfterCapMs || *ms < backoffMs)) {
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(*ms)));
  }
  return backoff;
}

ChatAnswer sendChatCompletionWithRetries(HttpTransport& http, Timing& timing,
                                         const ModelHandle& model, const std::string& body,
                                         const CancellationTokenPtr& token, int maxRetries,
                                         const ModelCallLimits& limits) {
  std::vector<std::exception_ptr> errors;
  auto backoff = kInitialBackoff;
  // With maxRetries 2: the first failure waits 2,000 ms, the second waits 4,000 ms, and the third
  // makes three recorded errors, more than 2, so it throws MaxRetriesExceeded carrying all three.
  for (;;) {
    try {
      return postChatCompletion(http, model, body, token, limits);
    } catch (const OperationAborted&) {
      throw;
    } catch (...) {
      if (token && token->cancelled()) throw;
      // With no retries allowed, the first failure propagates unwrapped.
      if (maxRetries == 0) throw;
      errors.push_back(std::current_exception());
      if (errors.size() > static_cast<std::size_t>(maxRetries)) {
        throw TransportRetryError(TransportRetryError::Reason::MaxRetriesExceeded,
                                  std::move(errors));
      }
      std::optional<std::map<std::string, std::string>> retryHeaders;
      try {
        // Rethrowing inside a nested try tests the current exception's type without leaving the
        // outer handler, so the bare throws below still rethrow the original failure.
        throw;
      } catch (const ModelHttpError& error) {
        if (error.isRetryable) retryHeaders = error.responseHeaders;
      } catch (...) {
      }
      if (!retryHeaders) {
        // A non-retryable failure on the first attempt passes unchanged. On a later attempt it is
        // wrapped together with the earlier failures, and classifyLlmError then reads the last
        // one.
        if (errors.size() == 1) throw;
        throw TransportRetryError(TransportRetryError::Reason::ErrorNotRetryable,
                                  std::move(errors));
      }
      auto wait = retryDelay(*retryHeaders, backoff, timing.wallNow());
      // The back-off doubles after every wait, even when a header chose the wait, so it runs
      // 2,000, 4,000, 8,000 ms.
      backoff *= 2;
      timing.sleep(wait, token);
    }
  }
}

nlohmann::json readStructuredAnswer(const ChatAnswer& answer, const AnswerValidator& validate,
                                    const CancellationTokenPtr& token) {
  // A "stop" answer is always read, so empty text then fails as a parse error. Length,
  // content-filter and other answers are read only when they have text, and tool calls never are.
  const bool readable = answer.finishReason == FinishReason::Stop ||
                        (answer.finishReason != FinishReason::ToolCalls && !answer.text.empty());
  if (!readable) throw NoOutputError();
  // The caller's time-out reaches into the parse: it looks at the token every few
  // thousand values, which costs nothing next to the parse itself.
  std::size_t seen = 0;
  // No answer shape nests deep: deeper content is malformed, and refused before
  // validation or any copy recurses on it.
  const nlohmann::json::parser_callback_t watch =
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // Too-deep content ends the parse; it is caught below and reported as a parse failure.
        refuseDeeperThan(kMaxAnswerDepth, depth, event);
        // The token is checked every 4,096 parse events.
        if (token && ++seen % 4096 == 0) token->throwIfCancelled();
        return true;
      };
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(answer.text, watch);
  } catch (const JsonTooDeep& error) {
    throw StructuredOutputError::parseFailure(error.what());
  } catch (const nlohmann::json::parse_error& error) {
    // The parser's message quotes the token it stopped in, which may be most of the
    // answer: a short head of it says enough.
    constexpr std::size_t kDetailBytes = 256;
    std::string detail = error.what();
    if (detail.size() > kDetailBytes) detail.resize(kDetailBytes);
    throw StructuredOutputError::parseFailure(std::move(detail));
  }
  // A last check catches a cancellation that fired after the final periodic check.
  if (token) token->throwIfCancelled();
  ValidationResult result = validate(parsed);
  // The validator's issues go into the mismatch error, where inspectSchemaFailure reads their
  // paths.
  if (!result.ok) throw StructuredOutputError::mismatch(std::move(result.issues));
  return std::move(result.value);
}

}  // namespace quorvo::llm
