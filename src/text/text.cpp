#include "text/text.h"

#include <algorithm>

#include "text/utf8.h"

namespace tandrel {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t";
  size_t begin = s.find_first_not_of(kBlank);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kBlank) - begin + 1);
}

std::string_view trimUnicodeSpace(std::string_view s) {
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = validUtf8Length(s, i);
    bool space = len > 0 && isUnicodeSpace(decodeUtf8(s, i, len));
    if (len == 0) len = 1;
    if (!space) {
      begin = std::min(begin, i);
      end = i + len;
    }
    i += len;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace tandrel
