// Trimming texts.
#pragma once

#include <string_view>

namespace tandrel {

// `s` without spaces and tabs at either end.
std::string_view trim(std::string_view s);

// `s` without white space in the Unicode sense (isUnicodeSpace) at either
// end; bytes that are not valid UTF-8 are kept.
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace tandrel
