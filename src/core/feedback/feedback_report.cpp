/*
 * Builds and sends a user's feedback report. sendFeedbackReport trims and size-checks the message,
 * then works under its own cancellation token, which carries the deadline and follows the caller's
 * token. It collects the log through readLogsTail and filterDiagLogs, gathers metadata through the
 * injected probes and hands the payload to the injected send function. Failures are turned into a
 * FeedbackStatus rather than thrown.
 */
#include "core/feedback/feedback_report.h"

#include <sys/utsname.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "core/llm/access/proxy_errors.h"
#include "core/llm/call/llm_log.h"
#include "core/llm/diag/diag_record.h"
#include "core/llm/text/js_text.h"
#include "core/logs/utf8.h"

namespace quorvo::feedback {

namespace {

constexpr std::string_view kScope = "feedback";

// The last `limit` bytes decoded lossily (a character torn at the cut becomes
// U+FFFD), from the first whole line on; all of it when it holds no line feed.
std::string lastBytesFromALineStart(std::string_view text, std::size_t limit, bool keepWithoutLf) {
  // Callers pass only text longer than limit, since text.size() - limit would otherwise wrap; the
  // tail's first piece may be a torn line, so everything up to the first line feed is dropped.
  std::string tail = toValidUtf8(text.substr(text.size() - limit));
  auto lf = tail.find('\n');
  if (lf == std::string::npos) return keepWithoutLf ? tail : std::string();
  return tail.substr(lf + 1);
}

// A CR is removed only before a line feed, and a trailing line feed yields a final empty piece:
// a\r\nb\n gives a, b and an empty piece, and empty text gives one empty piece.
std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    auto lf = text.find('\n', start);
    auto line =
        text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::string isoMillis(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return buffer;
}

// An empty function counts as a failing probe; any failure is logged at debug level under the
// member's name and leaves the member out.
void probe(nlohmann::ordered_json& into, const char* member,
           const std::function<std::string()>& read) {
  try {
    if (!read) throw std::runtime_error("not available");
    into[member] = read();
  } catch (const std::exception& error) {
    llm::scopedLog(logs::Level::Debug, kScope, std::string(member) + " probe failed",
                   {{"error", error.what()}});
  }
}

}  // namespace

// Exceptions from the reader pass through; a longer log keeps its tail even when that tail holds
// no line feed.
std::string readLogsTail(const LogReader& readLogs) {
  std::string text = readLogs();
  if (text.size() <= kMaxLogBytes) return text;
  return lastBytesFromALineStart(text, kMaxLogBytes, true);
}

FeedbackLogs filterDiagLogs(std::string_view input) {
  bool omitted = false;
  std::string cut;
  // An over-long log counts as omitted at once, and here a tail without any line feed is dropped,
  // since it holds no whole line.
  if (input.size() > kMaxLogBytes) {
    omitted = true;
    cut = lastBytesFromALineStart(input, kMaxLogBytes, false);
    input = cut;
  }

  std::size_t passed = 0;
  std::vector<std::string> kept;
  for (auto line : splitAtLineFeeds(input)) {
    // Text before the prefix is discarded and only the JSON after it is parsed; blank lines
    // without the prefix do not count as omitted.
    auto at = line.find(llm::diagLinePrefix);
    if (at == std::string_view::npos) {
      if (!llm::text::isBlank(line)) omitted = true;
      continue;
    }
    auto parsed =
        nlohmann::ordered_json::parse(line.substr(at + llm::diagLinePrefix.size()), nullptr, false);
    // Bad JSON is marked discarded rather than thrown; a record sanitizeDiagRecord rejects is
    // dropped too, and kept records are reformatted by formatDiagLine rather than copied.
    auto record = parsed.is_discarded() ? std::nullopt : llm::sanitizeDiagRecord(parsed);
    if (!record) {
      omitted = true;
      continue;
    }
    kept.push_back(llm::formatDiagLine(*record));
    ++passed;
  }

  // The newest lines matter most: keep from the end while they fit.
  std::size_t total = 0;
  std::size_t first = kept.size();
  while (first > 0) {
    const auto& line = kept[first - 1];
    // Each line but the last also costs its joining line feed: for kept lines of 60000, 50000 and
    // 30000 bytes the total runs 30000, then 80001, and the first line would bring 140002, over
    // 131072, so two lines remain and omitted is set.
    const std::size_t add = line.size() + (first == kept.size() ? 0 : 1);
    if (total + add > kMaxLogBytes) {
      omitted = true;
      break;
    }
    total += add;
    --first;
  }
  if (kept.size() - first < passed) omitted = true;

  FeedbackLogs out;
  out.lines = kept.size() - first;
  for (std::size_t i = first; i < kept.size(); ++i) {
    if (!out.logs) {
      out.logs = kept[i];
    } else {
      *out.logs += '\n';
      *out.logs += kept[i];
    }
  }
  // A result with no diagnostic line counts as omitted even when nothing was dropped: an empty log
  // splits into one blank piece, keeps nothing and ends here with omitted true.
  out.omitted = omitted || !out.logs;
  return out;
}

FeedbackLogs collectFeedbackLogs(bool attach, const LogReader& reader) {
  if (!attach) return {};
  try {
    return filterDiagLogs(readLogsTail(reader));
  } catch (...) {
    return {.logs = std::nullopt, .omitted = true, .lines = 0, .unreadable = true};
  }
}

nlohmann::ordered_json collectFeedbackMetadata(const MetadataProbes& probes) {
  nlohmann::ordered_json out;
  // now is called outside any guard, so its exception leaves this function; members appear in the
  // order written, which ordered_json keeps.
  out["timestamp"] = isoMillis(probes.now());
  probe(out, "appVersion", probes.appVersion);
  probe(out, "os", probes.os);
  probe(out, "osVersion", probes.osVersion);
  probe(out, "deviceModel", probes.deviceModel);
  try {
    // locale is always present, falling back to en when its probe is missing or throws.
    out["locale"] = probes.locale ? probes.locale() : std::string("en");
  } catch (...) {
    out["locale"] = "en";
  }
  probe(out, "activeModel", probes.activeModel);
  return out;
}

std::string osReleaseVersion(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::string line;
  while (std::getline(in, line)) {
    // Only the first VERSION_ID line counts: a matching pair of single or double quotes around its
    // value is removed, and an empty value ends the search with the error below.
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string value = line.substr(11);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) break;
    return value;
  }
  throw std::runtime_error("no VERSION_ID in " + file.string());
}

std::string machineName() {
  utsname name{};
  if (uname(&name) != 0) throw std::runtime_error("uname failed");
  return name.machine;
}

std::string_view feedbackStatusName(FeedbackStatus status) {
  switch (status) {
    case FeedbackStatus::Sent:
      return "sent";
    case FeedbackStatus::TooLarge:
      return "too-large";
    case FeedbackStatus::RateLimited:
      return "rate-limited";
    case FeedbackStatus::NoSession:
      return "no-session";
    case FeedbackStatus::Timeout:
      return "timeout";
    case FeedbackStatus::Cancelled:
      return "cancelled";
    case FeedbackStatus::Failed:
      return "failed";
  }
  // Reached only for a value outside the named enumerators.
  return "failed";
}

FeedbackAnswer sendFeedbackReport(const FeedbackRequest& request, const FeedbackServices& services,
                                  const CancellationTokenPtr& token) {
  FeedbackAnswer answer;
  const std::string message = llm::text::jsTrim(request.message);
  // An empty trimmed message returns with status still Failed and an error text, and one over
  // kMaxMessageBytes bytes returns TooLarge; neither starts the deadline.
  if (message.empty()) {
    answer.error = "empty message";
    return answer;
  }
  if (message.size() > kMaxMessageBytes) {
    answer.status = FeedbackStatus::TooLarge;
    return answer;
  }

  // The deadline covers the log collection and the metadata as well as the request.
  auto own = CancellationToken::create();
  own->setDeadline(CancellationToken::Clock::now() + services.timeout);
  if (token) {
    // The caller's cancel is forwarded through a weak pointer, so one arriving after this function
    // has returned and dropped its token does nothing.
    token->onCancel([weak = std::weak_ptr<CancellationToken>(own)] {
      if (auto linked = weak.lock()) linked->cancel(kReasonCancelled);
    });
  }

  try {
    auto logs = collectFeedbackLogs(request.attach, services.readLogs);
    answer.omitted = logs.omitted;
    answer.logLines = logs.lines;
    answer.logsUnreadable = logs.unreadable;
    // Log collection and metadata do not take the token, so cancellation and the deadline are
    // checked between steps.
    own->throwIfCancelled();

    nlohmann::ordered_json payload;
    payload["message"] = message;
    const std::string email = llm::text::jsTrim(request.email);
    if (!email.empty()) payload["email"] = email;
    payload["metadata"] = collectFeedbackMetadata(services.probes);
    if (logs.logs) payload["logs"] = *logs.logs;
    own->throwIfCancelled();

    services.send(payload, own);
    answer.status = FeedbackStatus::Sent;
  } catch (const llm::FeedbackTooLargeError&) {
    answer.status = FeedbackStatus::TooLarge;
  } catch (const llm::FeedbackRateLimitedError&) {
    answer.status = FeedbackStatus::RateLimited;
  } catch (const llm::NoSessionError&) {
    answer.status = FeedbackStatus::NoSession;
  } catch (const OperationAborted& aborted) {
    // An abort whose reason is kReasonTimeout reports Timeout; any other reason, such as the
    // forwarded kReasonCancelled, reports Cancelled.
    answer.status =
        aborted.reason() == kReasonTimeout ? FeedbackStatus::Timeout : FeedbackStatus::Cancelled;
  } catch (const std::exception& error) {
    answer.status = FeedbackStatus::Failed;
    answer.error = error.what();
  }
  // A late answer of a request the user closed changes nothing.
  if (token && token->cancelled() && answer.status != FeedbackStatus::Sent) {
    answer.status = FeedbackStatus::Cancelled;
  }
  return answer;
}

nlohmann::json toJson(const FeedbackAnswer& answer) {
  nlohmann::json out{{"status", feedbackStatusName(answer.status)},
                     {"omitted", answer.omitted},
                     {"logLines", answer.logLines},
                     {"logsUnreadable", answer.logsUnreadable}};
  if (!answer.error.empty()) out["error"] = answer.error;
  return out;
}

}  // namespace quorvo::feedback
