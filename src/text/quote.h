// Go-style quoting of text (the %q verb): between double quotes, with
// backslash escapes for quotes, backslashes and non-printable characters.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

std::string quoteText(std::string_view s);
// Appends the quoted form of `s` to `out`.
void appendQuoted(std::string& out, std::string_view s);
// Writes what appendQuoted puts between the quotes at `out`, which has room
// for 4 * s.size() + 3 bytes (it may write up to three bytes past the
// longest form), and returns where the text ends.
char* escapeInto(char* out, std::string_view s);

}  // namespace tandrel
