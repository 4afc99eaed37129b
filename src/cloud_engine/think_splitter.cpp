#include "cloud_engine/think_splitter.h"

#include "platform/foundation/text.h"

namespace vantorel::cloud {

namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

// The byte offset of the first occurrence of `tag` in `s` that starts and ends on character
// boundaries (a marker inside a cluster, such as one followed by a combining mark, is not one).
std::optional<std::size_t> findTag(const std::vector<std::string>& characters,
                                   const std::vector<std::string>& tag) {
  if (characters.size() < tag.size()) return std::nullopt;
  for (std::size_t i = 0; i + tag.size() <= characters.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < tag.size() && match; ++j) match = characters[i + j] == tag[j];
    if (match) return i;
  }
  return std::nullopt;
}

std::string join(const std::vector<std::string>& characters, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += characters[i];
  return out;
}

std::vector<std::string> tagCharacters(std::string_view tag) {
  std::vector<std::string> out;
  for (char c : tag) out.emplace_back(1, c);
  return out;
}

}  // namespace

std::vector<ThinkSplitter::Segment> ThinkSplitter::feed(std::string_view text) {
  // Every marker and every held-back tail starts with "<": text without one, with nothing held
  // back, goes out whole without being cut into characters.
  if (passesWhole(text)) {
    if (text.empty()) return {};
    return {Segment{inReasoning_, std::string(text)}};
  }
  buffer_ += text;
  std::vector<Segment> segments;
  static const auto open = tagCharacters(kOpen);
  static const auto close = tagCharacters(kClose);
  std::vector<std::string> characters = text::graphemes(buffer_);
  while (true) {
    const auto& tag = inReasoning_ ? close : open;
    const auto at = findTag(characters, tag);
    if (!at) break;
    if (*at > 0) segments.push_back({inReasoning_, join(characters, 0, *at)});
    characters.erase(characters.begin(),
                     characters.begin() + static_cast<std::ptrdiff_t>(*at + tag.size()));
    inReasoning_ = !inReasoning_;
  }
  // Hold back a tail that could begin the next marker.
  const auto& tag = inReasoning_ ? close : open;
  std::size_t keep = 0;
  for (std::size_t k = std::min(tag.size() - 1, characters.size()); k >= 1; --k) {
    bool match = true;
    for (std::size_t j = 0; j < k && match; ++j)
      match = characters[characters.size() - k + j] == tag[j];
    if (match) {
      keep = k;
      break;
    }
  }
  if (characters.size() > keep) {
    segments.push_back({inReasoning_, join(characters, 0, characters.size() - keep)});
  }
  buffer_ = join(characters, characters.size() - keep, characters.size());
  return segments;
}

std::optional<ThinkSplitter::Segment> ThinkSplitter::flush() {
  if (buffer_.empty()) return std::nullopt;
  Segment segment{inReasoning_, std::move(buffer_)};
  buffer_.clear();
  return segment;
}

}  // namespace vantorel::cloud
