#include "core/app/json_limits.h"

#include <set>

namespace quorvo {

using nlohmann::json;

namespace {
// A first pass that only counts open containers, so no value deeper than the
// bound is ever built. `memberBase` 1 measures each member of the top object
// from its own value; 0 measures the whole document.
class DepthScan : public nlohmann::json_sax<json> {
 public:
  DepthScan(int maxDepth, int memberBase) : maxDepth_(maxDepth), memberBase_(memberBase) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  bool tooDeep() const { return tooDeep_; }
  bool notObject() const { return notObject_; }
  const std::set<std::string>& deepMembers() const { return deepMembers_; }

 private:
  bool open(bool array) {
    if (depth_ == 0 && memberBase_ == 1 && array) {
      notObject_ = true;
      return false;
    }
    ++depth_;
    if (depth_ - memberBase_ <= maxDepth_) return true;
    if (memberBase_ == 0) {
      tooDeep_ = true;
      return false;
    }
    deepMembers_.insert(key_);
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int maxDepth_;
  int memberBase_;
  int depth_ = 0;
  bool failed_ = false;
  bool tooDeep_ = false;
  bool notObject_ = false;
  std::string key_;
  std::set<std::string> deepMembers_;
};
}  // namespace

json parseBoundedJson(std::string_view text, int maxDepth) {
  DepthScan scan(maxDepth, 0);
  json::sax_parse(text.begin(), text.end(), &scan);
  if (scan.failed() || scan.tooDeep()) return json(json::value_t::discarded);
  return json::parse(text.begin(), text.end(), nullptr, false);
}

json parseObjectDroppingDeepMembers(std::string_view text, int maxDepth,
                                    std::vector<std::string>& dropped) {
  DepthScan scan(maxDepth, 1);
  json::sax_parse(text.begin(), text.end(), &scan);
  if (scan.failed() || scan.notObject()) return json(json::value_t::discarded);
  const auto& deep = scan.deepMembers();
  dropped.assign(deep.begin(), deep.end());
  // A member whose key is refused is never built, nor anything inside it.
  auto skipDeep = [&deep](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      return !deep.contains(parsed.get_ref<const std::string&>());
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), skipDeep, false);
  if (!value.is_object()) return json(json::value_t::discarded);
  return value;
}

}  // namespace quorvo
