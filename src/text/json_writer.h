// A JSON writer whose output matches the cloud service's expectations
// byte for byte: members in the order written, no white space, strings
// escaped with \u003c \u003e \u0026 \u2028 \u2029 and invalid UTF-8 as
// U+FFFD, numbers in the shortest form that reads back the same double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view value);
  JsonWriter& number(double value);
  JsonWriter& integer(int64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Inserts an already serialised JSON value.
  JsonWriter& raw(std::string_view json);

  // Makes room for `bytes` of output at once, so a large text is not
  // copied again while the output grows.
  JsonWriter& reserve(size_t bytes) {
    out_.reserve(bytes);
    return *this;
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool afterKey_ = false;
};

// A JSON string literal with the escapes above (and \b \f \n \r \t, the
// other control characters as \u00XX).
std::string jsonQuote(std::string_view s);
// Appends the literal to `out`.
void appendJsonQuoted(std::string& out, std::string_view s);
// A double as the writer prints it: 1, 0.5, 1e+21, 1.5e-7.
std::string jsonNumber(double value);

}  // namespace tandrel
