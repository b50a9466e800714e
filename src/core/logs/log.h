#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorvo::logs {

// Numbered as the "log://log" event carries them.
enum class Level : int { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

std::string_view levelName(Level level);

// Receives every record of the process. Installed once at start.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink; records logged before that are dropped.
void installSink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> currentSink();

void log(Level level, std::string_view target, std::string_view message);

// True for a calling site that a page's record may carry in its target
// ("name@file:line:column"): short, and without blanks, control characters or
// the brackets that frame a line's fields.
bool isPlainLogLocation(std::string_view location);
inline void trace(std::string_view target, std::string_view m) {
  log(Level::Trace, target, m);
}
inline void debug(std::string_view target, std::string_view m) {
  log(Level::Debug, target, m);
}
inline void info(std::string_view target, std::string_view m) {
  log(Level::Info, target, m);
}
inline void warn(std::string_view target, std::string_view m) {
  log(Level::Warn, target, m);
}
inline void error(std::string_view target, std::string_view m) {
  log(Level::Error, target, m);
}

}  // namespace quorvo::logs
