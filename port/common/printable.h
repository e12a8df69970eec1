#pragma once

#include <string>
#include <string_view>

namespace port {

// Text from outside (a path, the settings a caller passed) as it may go to a
// terminal or a status line: valid UTF-8 with no control characters. C0 and C1
// controls (raw bytes 0x80-0x9f too, which some terminals take as CSI and the
// like), DEL, the bidirectional overrides and isolates (U+202A-U+202E,
// U+2066-U+2069) and bytes that are not UTF-8 each become '?'. Longer text is cut
// at limit characters and ends in "...".
std::string printable(std::string_view text, std::size_t limit = 200);

}  // namespace port
