// The XML envelope that adds one comment to a Flex incident's call
// comments table. Element names, order, case and layout are the format.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "text/zoned_time.h"

namespace tandrel {

// The whole envelope text, with its XML declaration and without a trailing
// line feed. `id` goes into UniversalUniqueID and RootComment, `incident`
// into LongTermCallID, `timestamp` (in its own zone) into WhenEnteredByUser.
// Texts are written unchanged apart from XML escaping; characters XML cannot
// hold (and bytes that are not UTF-8) become U+FFFD. Thread-safe.
Result<std::string> BuildFlexCommentXML(std::string_view id, std::string_view incident,
                                        ZonedTime timestamp, std::string_view text);

}  // namespace tandrel
