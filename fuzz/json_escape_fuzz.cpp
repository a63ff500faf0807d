// The JSON writer's strings and numbers: whatever the bytes, the output is
// JSON that a standard reader takes, valid UTF-8 comes back unchanged, and
// the characters that must never appear raw (< > & U+2028 U+2029, control
// characters) do not.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "text/json_writer.h"

using namespace tandrel;

namespace {

// dump() throws type_error on a string that is not valid UTF-8, so the exception is the answer;
// building the json value alone checks nothing.
bool validUtf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();  // the reader's own check, not ours
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// The false argument makes a syntax error come back as a discarded value instead of an exception,
// so it fails through fuzzRequire.
nlohmann::json parsed(const std::string& json) {
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  fuzzRequire(!j.is_discarded(), "the writer's output parses as JSON");
  return j;
}

void checkQuoted(const std::string& value) {
  std::string quoted = jsonQuote(value);
  // Unsigned, since with a signed char a UTF-8 byte such as 0xC3 would be -61 and fail the 0x20
  // test.
  for (unsigned char c : quoted) {
    fuzzRequire(c >= 0x20 && c != '<' && c != '>' && c != '&',
                "no control character or < > & is written raw");
  }
  fuzzRequire(
      quoted.find("\xe2\x80\xa8") == quoted.npos && quoted.find("\xe2\x80\xa9") == quoted.npos,
      "U+2028 and U+2029 are escaped");
  nlohmann::json j = parsed(quoted);
  fuzzRequire(j.is_string(), "a quoted text reads back as a string");
  if (validUtf8(value)) {
    fuzzRequire(j.get<std::string>() == value, "valid UTF-8 round-trips");
  } else {
    fuzzRequire(j.get<std::string>().find("\xef\xbf\xbd") != std::string::npos,
                "invalid UTF-8 reads back with U+FFFD in its place");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  checkQuoted(value);

  double number = 0;
  // Input shorter than a double leaves 0; otherwise the copied bits can be anything, NaN and the
  // infinities included.
  if (size >= sizeof number) std::memcpy(&number, data, sizeof number);
  JsonWriter w;
  w.beginObject().key(value).string(value).key("n").number(number).key("list").beginArray();
  w.integer(int64_t(size)).boolean(size % 2).null().endArray().endObject();
  nlohmann::json j = parsed(w.text());
  // When value is itself "n" or "list" the name occurs twice, and the parser keeps the later
  // member, which is the one checked here.
  fuzzRequire(j.is_object() && j.contains("n") && j["list"].size() == 3,
              "the object reads back whole");
  if (std::isfinite(number)) {
    fuzzRequire(j["n"].is_number() && j["n"].get<double>() == number,
                "a number reads back as the same double");
  } else {
    fuzzRequire(j["n"].is_null(), "a number that is not finite is written as null");
  }
  // Invalid UTF-8 is excluded because the name read back differs from value. A missing name fails
  // too: j[value] then inserts null, which equals no string.
  if (validUtf8(value) && value != "n" && value != "list") {
    fuzzRequire(j[value] == value, "a member named by any text keeps its name and value");
  }
  return 0;
}
