#include "catalogkit/search/search_text.h"

#include <algorithm>

#include "platform/foundation/text.h"

namespace vantorel::catalogkit::search_text {

std::string lowercased(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return text::toNfc(text::toLower(text));
}

std::string trimLineBreaks(std::string_view s) {
  std::u32string points = text::codePoints(s);
  const auto first = std::find_if_not(points.begin(), points.end(), isLineBreak);
  const auto last = std::find_if_not(points.rbegin(), points.rend(), isLineBreak).base();
  return first < last ? text::fromCodePoints(std::u32string_view(&*first, static_cast<std::size_t>(last - first))) : "";
}

}  // namespace vantorel::catalogkit::search_text
