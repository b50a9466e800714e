/*
 * Holds the program's commands by name and runs each call through dispatch. Dispatch reads the
 * declared ArgSpecs in order from the call's JSON object, checks each with an ArgReader from the
 * args namespace, and hands only the keys that pass to the body. Every answer goes through two
 * wrappers: one shortens long error texts, the other lets only the first answer through. The
 * readers word their mismatches like the JSON reader, so a failure reads, for example, "invalid
 * type: null, expected a string".
 */
#include "core/commands/command_table.h"

#include <cmath>
#include <exception>
#include <limits>
#include <sstream>

namespace quorvo::commands {

using nlohmann::json;

namespace {
// The head of a text that is too long to quote whole: cut back to the start of a
// UTF-8 sequence, so that it stays valid text.
std::string_view quotedHead(std::string_view text, std::size_t maxBytes) {
  // Only called when text is longer than maxBytes, so text[cut] is in range. Stepping back over
  // continuation bytes (10xxxxxx) puts the cut before a lead byte. With maxBytes 256 and a
  // two-byte character at bytes 255–256, cut becomes 255 and the head is 255 bytes.
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string cutNote(std::size_t wholeBytes) {
  // The note carries the whole input's length, not the head's: a 10000-byte text ends in "… (10000
  // bytes)".
  return "… (" + std::to_string(wholeBytes) + " bytes)";
}
}  // namespace

std::string quoteInError(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  return std::string(quotedHead(text, maxBytes)) + cutNote(text.size());
}

void CommandTable::add(CommandSpec spec) {
  std::string name = spec.name;
  // The name is copied first because spec is moved into the map; a second spec with the same name
  // replaces the first.
  commands_[name] = std::move(spec);
}

bool CommandTable::contains(const std::string& name) const {
  return commands_.contains(name);
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

void CommandTable::dispatch(const std::string& name, const json& arguments, const Caller& caller,
                            Reply given) const {
  // Whatever a body puts in its error, the page gets a bounded text.
  Reply reply = [given = std::move(given)](CommandResult result) {
    if (!result.ok && result.error.size() > kMaxErrorBytes) {
      result.error = quoteInError(result.error, kMaxErrorBytes);
    }
    given(std::move(result));
  };
  // An unknown name is quoted with the default limit, so a huge name cannot inflate the answer.
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(CommandResult::failure("Command " + quoteInError(name) + " not found"));
    return;
  }
  const CommandSpec& spec = it->second;
  json checked = json::object();
  for (const ArgSpec& arg : spec.args) {
    auto prefix = [&] {
      return "invalid args `" + arg.key + "` for command `" + spec.name + "`: ";
    };
    const json* value = nullptr;
    // Arguments that are not a JSON object count as empty: each required key then fails as missing
    // and each optional one is skipped.
    if (arguments.is_object()) {
      auto found = arguments.find(arg.key);
      if (found != arguments.end()) value = &*found;
    }
    // Null means "not given" only for an optional key; a required key sent as null reaches its
    // reader, which reports it as a type mismatch.
    if (value == nullptr || (arg.optional && value->is_null())) {
      if (arg.optional) continue;
      reply(CommandResult::failure(prefix() + "command " + spec.name + " missing required key " +
                                   arg.key));
      return;
    }
    // The first failing key in declared order is the one reported; keys the spec does not declare
    // never reach checked.
    if (auto mismatch = arg.check(*value)) {
      reply(CommandResult::failure(prefix() + *mismatch));
      return;
    }
    checked[arg.key] = *value;
  }

  // A body that throws must still answer, once.
  auto answered = std::make_shared<bool>(false);
  // The flag is shared by every copy of once, so a body that answers and then throws, or answers
  // twice, completes the call only once.
  Reply once = [reply, answered](CommandResult r) {
    if (*answered) return;
    *answered = true;
    reply(std::move(r));
  };
  try {
    spec.body(checked, caller, once);
  } catch (const std::exception& e) {
    once(CommandResult::failure(e.what()));
  } catch (...) {
    once(CommandResult::failure("command failed"));
  }
}

namespace args {

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float: {
      std::ostringstream out;
      double d = value.get<double>();
      out << d;
      std::string s = out.str();
      // Default stream formatting drops the point from whole numbers, so 3.0 prints as "3". The
      // ".0" makes it read as a float, while exponent forms such as "1e+20" and non-finite values
      // stay as printed.
      if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case json::value_t::string: {
      const auto& text = value.get_ref<const json::string_t&>();
      if (text.size() <= kMaxQuotedBytes) return "string " + value.dump();
      return "string " + json(std::string(quotedHead(text, kMaxQuotedBytes))).dump() +
             cutNote(text.size());
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {
std::string invalidType(const json& v, const std::string& expected) {
  return "invalid type: " + describe(v) + ", expected " + expected;
}

ArgReader unsignedReader(std::uint64_t max, std::string expected) {
  return [max, expected](const json& v) -> std::optional<std::string> {
    // Signed and unsigned JSON integers are both accepted when they fall in 0..max. For u32,
    // 4294967296 gives "invalid value: integer `4294967296`, expected u32", while 1.0 fails as an
    // invalid type.
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > max)
        return "invalid value: " + describe(v) + ", expected " + expected;
      return std::nullopt;
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n < 0 || static_cast<std::uint64_t>(n) > max)
        return "invalid value: " + describe(v) + ", expected " + expected;
      return std::nullopt;
    }
    return invalidType(v, expected);
  };
}
}  // namespace

ArgReader text() {
  return [](const json& v) -> std::optional<std::string> {
    if (v.is_string()) return std::nullopt;
    return invalidType(v, "a string");
  };
}

ArgReader u64() {
  return unsignedReader(std::numeric_limits<std::uint64_t>::max(), "u64");
}
ArgReader u32() {
  return unsignedReader(std::numeric_limits<std::uint32_t>::max(), "u32");
}

ArgReader i64() {
  return [](const json& v) -> std::optional<std::string> {
    if (v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return "invalid value: " + describe(v) + ", expected i64";
      return std::nullopt;
    }
    return invalidType(v, "i64");
  };
}

ArgReader boolean() {
  return [](const json& v) -> std::optional<std::string> {
    if (v.is_boolean()) return std::nullopt;
    return invalidType(v, "a boolean");
  };
}

ArgReader list(ArgReader element, std::string expected) {
  return [element, expected](const json& v) -> std::optional<std::string> {
    if (!v.is_array()) return invalidType(v, expected);
    for (const auto& item : v) {
      if (auto mismatch = element(item)) return mismatch;
    }
    return std::nullopt;
  };
}

ArgReader object(std::string expected) {
  return [expected](const json& v) -> std::optional<std::string> {
    if (v.is_object()) return std::nullopt;
    return invalidType(v, expected);
  };
}

ArgReader any() {
  return [](const json&) -> std::optional<std::string> { return std::nullopt; };
}

}  // namespace args
}  // namespace quorvo::commands
