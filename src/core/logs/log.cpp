/*
 * Keeps the process's one sink in a function-local shared pointer that is stored and loaded
 * atomically, so log may run on any thread while installSink replaces the sink. log forwards each
 * record to the sink current at that moment and drops it when there is none. Level names and the
 * check on page-supplied call sites are kept here beside them.
 */
#include "core/logs/log.h"

#include <atomic>

namespace quorvo::logs {

namespace {
std::shared_ptr<Sink>& sinkSlot() {
  static std::shared_ptr<Sink> slot;
  return slot;
}
}  // namespace

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  // Reached only for a value outside the enumerators, such as one cast from an out-of-range int.
  return "INFO";
}

void installSink(std::shared_ptr<Sink> sink) {
  std::atomic_store(&sinkSlot(), std::move(sink));
}

std::shared_ptr<Sink> currentSink() {
  return std::atomic_load(&sinkSlot());
}

bool isPlainLogLocation(std::string_view location) {
  constexpr std::size_t kMaxLocationBytes = 512;
  if (location.empty() || location.size() > kMaxLocationBytes) return false;
  for (char c : location) {
    const auto byte = static_cast<unsigned char>(c);
    // Byte 0x20 and below covers the blank and the control characters, and 0x7F is DEL. Bytes of
    // 0x80 and above pass, so UTF-8 file names are accepted.
    if (byte <= 0x20 || byte == 0x7F || c == '[' || c == ']') return false;
  }
  return true;
}

void log(Level level, std::string_view target, std::string_view message) {
  // The local copy of the shared pointer keeps the sink alive for this write even if another
  // thread installs a new one meanwhile.
  if (auto sink = currentSink()) sink->write(level, target, message);
}

}  // namespace quorvo::logs
