#pragma once

// The character measure of the transcript and the condenser, taken on every engine step over the
// whole thread, so it must not go through the break iterator for ordinary text.

#include <cstddef>
#include <string_view>

namespace vantorel::agent {

// The same count as text::graphemeCount. Between two code points that are both valid and of
// grapheme break class Other, Control, CR or LF there is always a boundary (CR LF aside): no rule
// joins them. So such code points are counted here, and only the stretches around any other code
// point, up to the next such certain boundary, go to text::graphemeCount.
std::size_t countCharacters(std::string_view s);

}  // namespace vantorel::agent
