#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo::commands {

// A command's answer: a JSON value, or a plain error text that the page receives
// as the rejection of its call.
struct CommandResult {
  bool ok = true;
  nlohmann::json value;
  std::string error;

  static CommandResult success(nlohmann::json v = nullptr) { return {true, std::move(v), {}}; }
  static CommandResult failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Completes a call exactly once. May be called from any thread; the host moves
// the answer to the main thread.
using Reply = std::function<void(CommandResult)>;

// Who called: taken from the sending web view, never from the message.
struct Caller {
  std::string label;
};

// Reads one argument value; answers the reader's description of a mismatch.
using ArgReader = std::function<std::optional<std::string>(const nlohmann::json& value)>;

struct ArgSpec {
  std::string key;
  ArgReader check;
  bool optional = false;  // absent or null means "not given"
};

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  // Runs with the declared arguments already checked (absent optionals removed).
  // Must call `reply` exactly once, at once or later from a worker.
  std::function<void(const nlohmann::json& args, const Caller& caller, Reply reply)> body;
};

// The one table through which every call of the program's own commands goes.
class CommandTable {
 public:
  void add(CommandSpec spec);
  bool contains(const std::string& name) const;
  std::vector<std::string> names() const;

  // Finds the command, reads its arguments in their declared order and runs it.
  // Every call is answered exactly once, also when the body throws.
  void dispatch(const std::string& name, const nlohmann::json& args, const Caller& caller,
                Reply reply) const;

 private:
  std::map<std::string, CommandSpec> commands_;
};

// An error text quotes at most this much of a caller's input, and no error text
// of the table is longer than kMaxErrorBytes: a page that sends megabytes gets a
// short error back, not its input again.
inline constexpr std::size_t kMaxQuotedBytes = 256;
inline constexpr std::size_t kMaxErrorBytes = 4096;

// `text` as an error quotes it: whole when short, else its head (cut on a
// character boundary) followed by "… (N bytes)" with the whole length.
std::string quoteInError(std::string_view text, std::size_t maxBytes = kMaxQuotedBytes);

// Readers with the JSON reader's mismatch descriptions.
namespace args {
ArgReader text();
ArgReader u64();
ArgReader u32();
ArgReader i64();
ArgReader boolean();
ArgReader list(ArgReader element, std::string expected = "a sequence");
ArgReader object(std::string expected = "a map");
ArgReader any();
// Describes `value` as the JSON reader names an unexpected value ("integer `-1`").
std::string describe(const nlohmann::json& value);
}  // namespace args

}  // namespace quorvo::commands
