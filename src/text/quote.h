// Go-style quoting of text (the %q verb): between double quotes, with
// backslash escapes for quotes, backslashes and non-printable characters.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

std::string quoteText(std::string_view s);
// Appends the quoted form of `s` to `out`.
void appendQuoted(std::string& out, std::string_view s);

}  // namespace tandrel
