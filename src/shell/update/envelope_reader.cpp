// The strict reader of the update service's answer. nlohmann's parser does the lexing (UTF-8
// checks, escapes, number forms, trailing text); a SAX handler on top of it rejects what the
// library would accept silently: a repeated key in either record.
#include <limits>
#include <set>
#include <vector>

#include "shell/update/update.h"

namespace kestrova {
namespace {

using json = nlohmann::json;

// Builds a DOM and refuses a key given twice in an object that is one of the two records (the
// answer itself and its "data"); values of unknown keys are kept whole but never checked.
class StrictHandler : public nlohmann::json_sax<json> {
 public:
  json root;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (f.record && !f.keys.insert(k).second) return false;
    f.key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    json value;
    bool record = false;  // the envelope or its data
    bool envelope = false;
    std::string key;
    std::set<std::string> keys;
  };

  // Whether the value that starts now is the answer's "data" record.
  bool next_is_data() const {
    if (frames_.size() != 1 || !frames_.back().envelope) return false;
    const Frame& f = frames_.back();
    if (f.value.is_object()) return f.key == "data";
    return f.value.size() == 2;
  }

  bool open(json container) {
    const bool is_root = frames_.empty() && !has_root_;
    const bool is_data = next_is_data();
    Frame f;
    f.value = std::move(container);
    f.envelope = is_root;
    f.record = is_root || is_data;
    frames_.push_back(std::move(f));
    return true;
  }

  bool close() {
    json done = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(done));
  }

  bool put(json value) {
    if (frames_.empty()) {
      root = std::move(value);
      has_root_ = true;
      return true;
    }
    Frame& f = frames_.back();
    if (f.value.is_object()) {
      f.value[f.key] = std::move(value);
    } else {
      f.value.push_back(std::move(value));
    }
    return true;
  }

  std::vector<Frame> frames_;
  bool has_root_ = false;
};

struct Unreadable {};

template <class Int>
bool read_integer(const json& v, Int& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max()) return false;
    out = static_cast<Int>(n);
    return true;
  }
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(n);
    return true;
  }
  return false;
}

bool read_string(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Visits a record given as an object (by key) or as an array (by position, field order).
template <class Visit>
bool visit_record(const json& v, const std::vector<std::string_view>& fields, Visit&& visit) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (it.key() == fields[i] && !visit(i, it.value())) return false;
      }
    }
    return true;
  }
  if (v.is_array()) {
    if (v.size() > fields.size()) return false;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!visit(i, v[i])) return false;
    }
    return true;
  }
  return false;
}

bool visit_edition_body(const json& v, EditionBody& body) {
  static const std::vector<std::string_view> fields = {"describe",       "edition_url",
                                                       "edition_force",  "edition_issue",
                                                       "edition_number", "edition_name"};
  return visit_record(v, fields, [&](std::size_t i, const json& value) {
    switch (i) {
      case 0:
        return read_string(value, body.describe);
      case 1:
        return read_string(value, body.edition_url);
      case 2:
        return read_integer(value, body.edition_force);
      case 3:
        return read_integer(value, body.edition_issue);
      case 4:
        return read_integer(value, body.edition_number);
      default:
        return read_string(value, body.edition_name);
    }
  });
}

bool visit_envelope(const json& v, Envelope& envelope) {
  static const std::vector<std::string_view> fields = {"code", "msg", "data"};
  return visit_record(v, fields, [&](std::size_t i, const json& value) {
    switch (i) {
      case 0: {
        if (value.is_null()) {
          envelope.code.reset();
          return true;
        }
        std::int32_t code = 0;
        if (!read_integer(value, code)) return false;
        envelope.code = code;
        return true;
      }
      case 1:
        return read_string(value, envelope.msg);
      default:
        return visit_edition_body(value, envelope.data);
    }
  });
}

}  // namespace

Result<Envelope> read_envelope(std::string_view body) {
  // The library skips a byte-order mark; a JSON answer must not begin with one.
  if (body.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark");
  StrictHandler handler;
  bool parsed = false;
  try {
    parsed = json::sax_parse(body.begin(), body.end(), &handler, json::input_format_t::json, true,
                             false);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return fail("not a readable answer");
  Envelope envelope;
  if (!visit_envelope(handler.root, envelope)) return fail("not a readable answer");
  return envelope;
}

}  // namespace kestrova
