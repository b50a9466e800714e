// The cost of one structured model call apart from the model itself: request
// build, answer parse, validation and the diagnostic records; once with the
// answer handed over in process, once over HTTP to a loopback fake that answers
// at once.
#include <benchmark/benchmark.h>

#include "core/llm/call/structured_call.h"
#include "core/llm/http/curl_transport.h"
#include "fakes/chat_service_fake.h"

namespace {

using namespace quorvo;
using namespace quorvo::llm;

// A check answer that passes validateCheck. Both benchmarks return it as the message content, so
// the call parses the envelope and then this inner JSON.
const std::string kAnswer =
    R"({"perceived":"I has a cat","corrected":"I have a cat","errors":[{"original":"has",)"
    R"("fixed":"have","category":"grammar","explanation":"Use have with I."}],"confidence":0.9})";

// Checks only that "corrected" is a string. A failure reports that field as Required.
ValidationResult validateCheck(const nlohmann::json& parsed) {
  if (!parsed.is_object() || !parsed.contains("corrected") || !parsed["corrected"].is_string()) {
    return ValidationResult::failure({ValidationIssue{{std::string("corrected")}, "Required"}});
  }
  return ValidationResult::success(parsed);
}

LlmCallRequest checkRequest(const std::string& base) {
  LlmCallRequest request;
  // The base URL is the endpoint the call sends to: the loopback fake's address in one benchmark,
  // or a placeholder that the canned transport never contacts.
  request.model = {"vendor/model", base, "sk-bench", LlmTransport::Direct};
  request.mode = LlmMode::Check;
  // A 3,000-character system prompt gives the request build a body of some size to serialize.
  request.systemPrompt = std::string(3000, 'p');
  request.userPrompt = "Check this text: I has a cat";
  request.rawInput = "I has a cat";
  request.schema = nlohmann::json::parse(
      R"({"type":"object","properties":{"perceived":{"type":"string"},"corrected":{"type":"string"},)"
      R"("errors":{"type":"array","items":{"type":"object"}},"confidence":{"type":"number"}},)"
      R"("required":["perceived","corrected","errors","confidence"]})");
  request.validate = validateCheck;
  return request;
}

// Answers every request at once with the same completion.
class CannedTransport : public HttpTransport {
 public:
  // Ignores the request and the cancellation token. Each call builds a fresh status-200
  // chat-completion body with kAnswer as content, a stop finish reason and token usage.
  HttpResponse send(const HttpRequest&, const CancellationTokenPtr&) override {
    HttpResponse response;
    response.status = 200;
    response.body = nlohmann::json{{"choices",
                                    {{{"message", {{"role", "assistant"}, {"content", kAnswer}}},
                                      {"finish_reason", "stop"}}}},
                                   {"usage", {{"prompt_tokens", 900}, {"completion_tokens", 60}}}}
                        .dump();
    return response;
  }
};

void BM_StructuredCallInProcess(benchmark::State& state) {
  LlmCallEnvironment env;
  // With this transport, no network is used and the run measures only the call's own work.
  env.http = std::make_shared<CannedTransport>();
  const auto request = checkRequest("http://unused");
  for (auto _ : state) {
    auto outcome = runStructuredLlmCall(request, env);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_StructuredCallInProcess)->Unit(benchmark::kMicrosecond);

void BM_StructuredCallLoopback(benchmark::State& state) {
  quorvo::fakes::ChatServiceFake service;
  service.setDefaultAnswer(quorvo::fakes::ChatServiceFake::completion(kAnswer));
  LlmCallEnvironment env;
  // A real curl transport against the local fake adds HTTP and socket cost to the same call.
  env.http = makeCurlHttpTransport();
  const auto request = checkRequest(service.baseUrl());
  for (auto _ : state) {
    auto outcome = runStructuredLlmCall(request, env);
    // Any outcome other than success marks the run as failed instead of reporting a time.
    if (!std::holds_alternative<LlmCallSuccess>(outcome)) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_StructuredCallLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace
