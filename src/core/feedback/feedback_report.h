#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app/cancellation.h"

namespace quorvo::feedback {

// A report goes to the maker under the user's session: the message, an optional
// contact address, a few facts about the installation and, when the user agrees,
// only the diagnostic lines of the log, rebuilt so that no learner text leaves.

inline constexpr std::size_t kMaxMessageBytes = 16'384;
inline constexpr std::size_t kMaxLogBytes = 131'072;
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

// `omitted`: some line of the log is not in `logs` (an ordinary line, a record that
// failed its check, one past the size limit), or the log could not be read at all.
struct FeedbackLogs {
  std::optional<std::string> logs;
  bool omitted = false;
  std::size_t lines = 0;    // diagnostic lines in `logs`
  bool unreadable = false;  // the reader failed: no line was looked at
  bool operator==(const FeedbackLogs&) const = default;
};

// Reads the whole log text; throws (with the reader's text) when it cannot.
using LogReader = std::function<std::string()>;

// The newest `kMaxLogBytes` of the log, starting at a whole line.
std::string readLogsTail(const LogReader& readLogs);

// Keeps only the diagnostic lines, each re-checked and rewritten without the log
// line's date, target and level; `omitted` tells that anything else was dropped.
FeedbackLogs filterDiagLogs(std::string_view text);

// Attach off: no logs, nothing omitted. A failing reader: no logs, omitted.
FeedbackLogs collectFeedbackLogs(bool attach, const LogReader& reader);

// Each probe answers its member or throws; a failing probe only leaves its member out.
struct MetadataProbes {
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  std::function<std::string()> appVersion;
  std::function<std::string()> os;
  std::function<std::string()> osVersion;
  std::function<std::string()> deviceModel;
  std::function<std::string()> locale;
  std::function<std::string()> activeModel;
};

nlohmann::ordered_json collectFeedbackMetadata(const MetadataProbes& probes);

// The probes of this machine: "linux", the os-release VERSION_ID, the machine name.
std::string osReleaseVersion(const std::filesystem::path& file = "/etc/os-release");
std::string machineName();

struct FeedbackRequest {
  std::string message;
  std::string email;
  bool attach = true;
};

enum class FeedbackStatus { Sent, TooLarge, RateLimited, NoSession, Timeout, Cancelled, Failed };
std::string_view feedbackStatusName(FeedbackStatus status);

struct FeedbackAnswer {
  FeedbackStatus status = FeedbackStatus::Failed;
  // What the report carries of the log, known once it was collected, so that the
  // user is told which lines went and that the others stayed behind.
  bool omitted = false;
  std::size_t logLines = 0;
  bool logsUnreadable = false;
  std::string error;  // failed: the failure's text, for the log
};

struct FeedbackServices {
  LogReader readLogs;
  MetadataProbes probes;
  // Sends the payload; throws the proxy's named errors, OperationAborted or others.
  std::function<void(const nlohmann::ordered_json&, const CancellationTokenPtr&)> send;
  std::chrono::milliseconds timeout = kRequestTimeout;
};

// One report: refuses an empty or too-large message, collects the logs and the
// metadata and sends, all under one deadline. `token` is the caller's (Close
// cancels it). Never throws.
FeedbackAnswer sendFeedbackReport(const FeedbackRequest& request, const FeedbackServices& services,
                                  const CancellationTokenPtr& token);

nlohmann::json toJson(const FeedbackAnswer& answer);

}  // namespace quorvo::feedback
