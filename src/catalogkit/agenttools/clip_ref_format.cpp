/*
 * Turns clips into the short names that listings print, and turns names written back by the model
 * into clips again. Both directions meet in stem: displayRef starts from it and resolve compares
 * against it, so a change to its normalization affects both. displayRef relies on the set from
 * duplicateStems to know which stems need an id prefix. Reading makes two cuts, parse at the first
 * ':' and then splitDisambiguator at the first '#'. No state is kept between calls.
 */
#include "catalogkit/agenttools/clip_ref_format.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "catalogkit/data/file_url.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

// The loop runs one step past the end so that the last piece is flushed too. The pieces are views
// into `s`, whose characters must outlive them.
std::vector<std::string_view> splitOmittingEmpty(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == separator) {
      if (i > begin) pieces.push_back(s.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  return pieces;
}

}  // namespace

std::string ClipRefFormat::stem(const VideoAsset& clip) {
  std::string name = urlLastPathComponent(clip.url);
  // A dot in first place starts no extension: ".mov" stays ".mov" instead of becoming an empty
  // stem.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  // ASCII is valid UTF-8 and already in NFC: most file names skip the normalizer, which every
  // search over the library asks of every clip.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return name;
  return text::toNfc(validUtf8Text(name));
}

ClipRefFormat::StemSet ClipRefFormat::duplicateStems(std::span<const VideoAsset> clips) {
  std::map<std::string, int, std::less<>> counts;
  // Stems compare by exact bytes, so "C1.mov" and "C1.mp4" collide while "C1.mov" and "c1.mov" do
  // not.
  for (const VideoAsset& clip : clips) ++counts[stem(clip)];
  StemSet duplicates;
  for (auto& [s, count] : counts) {
    if (count >= 2) duplicates.insert(s);
  }
  return duplicates;
}

std::string ClipRefFormat::displayRef(const VideoAsset& clip, const StemSet& duplicates) {
  std::string s = stem(clip);
  if (duplicates.contains(s)) s += "#" + clip.id().toLowerString().substr(0, 8);
  return s;
}

std::string ClipRefFormat::timecode(double seconds) {
  // Casting a NaN or a value past the integer range is undefined; such bounds print as zero, and
  // anything beyond a hundred million hours is held there.
  double rounded = std::isfinite(seconds) ? std::round(seconds) : 0.0;
  if (rounded < 0) rounded = 0;
  if (rounded > 3.6e11) rounded = 3.6e11;
  // Rounding comes before the split into fields, so 59.6 prints as "01:00" and not "00:60". 3723.4
  // becomes 3723: 1 hour, 62 % 60 = 2 minutes, 3 seconds.
  const long long whole = static_cast<long long>(rounded);
  if (whole >= 3600) {
    return text::formatPrintf("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return text::formatPrintf("%02lld:%02lld", whole / 60, whole % 60);
}

std::optional<ClipRefFormat::Parsed> ClipRefFormat::parse(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return Parsed{std::string(text), std::nullopt};
  if (colon == 0) return std::nullopt;
  Parsed out{std::string(text.substr(0, colon)), std::nullopt};
  const std::string_view rest = text.substr(colon + 1);
  // Only the range's start is read: the first non-empty piece before a '-'.
  const auto range = splitOmittingEmpty(rest, '-');
  // `range` is empty when nothing but dashes follows the colon; `rest` then yields fewer than two
  // pieces and no start.
  const std::string_view startText = range.empty() ? rest : range.front();
  const auto pieces = splitOmittingEmpty(startText, ':');
  // A time that does not read costs the start but keeps the stem: "C1636:12" still names C1636.
  if (pieces.size() < 2 || pieces.size() > 3) return out;
  std::vector<double> values;
  for (std::string_view piece : pieces) {
    const auto value = text::parseDouble(piece);
    if (!value) return out;
    values.push_back(*value);
  }
  if (values.size() == 2) {
    // "C1636:00:12-00:31" gives the pieces "00" and "12", so 0 * 60 + 12 = 12 seconds.
    out.start = values[0] * 60 + values[1];
  } else {
    out.start = values[0] * 3600 + values[1] * 60 + values[2];
  }
  return out;
}

ClipRefFormat::Disambiguated ClipRefFormat::splitDisambiguator(std::string_view text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) return {std::string(text), std::nullopt};
  Disambiguated out{std::string(text.substr(0, hash)), std::nullopt};
  if (hash + 1 < text.size()) out.idPrefix = std::string(text.substr(hash + 1));
  return out;
}

// Makes the same two cuts as resolve, so a not-found message shows the name that was looked up.
std::string ClipRefFormat::baseName(std::string_view text) {
  const auto parsed = parse(text);
  return splitDisambiguator(parsed ? std::string_view(parsed->stemPart) : text).base;
}

// The result points into `clips` and is valid only as long as that storage.
const VideoAsset* ClipRefFormat::resolve(std::string_view text, std::span<const VideoAsset> clips) {
  const auto parsed = parse(text);
  const auto [base, prefix] = splitDisambiguator(parsed ? std::string_view(parsed->stemPart) : text);
  const std::string wanted = text::toNfc(validUtf8Text(base));
  std::vector<const VideoAsset*> candidates;
  for (const VideoAsset& clip : clips) {
    if (stem(clip) == wanted) candidates.push_back(&clip);
  }
  if (candidates.empty()) return nullptr;
  if (prefix) {
    // Ids are compared in lower case, so a prefix written in capitals still matches.
    const std::string lowered = text::toLower(*prefix);
    for (const VideoAsset* clip : candidates) {
      if (clip->id().toLowerString().starts_with(lowered)) return clip;
    }
  }
  // Reached without a prefix, or with one that fits no candidate.
  return candidates.front();
}

std::string ClipRefFormat::notFoundMessage(std::string_view text) {
  return "No clip named \"" + validUtf8Text(baseName(text)) +
         "\" in the library. Clip refs come from search_footage results \xE2\x80\x94 use the exact stem.";
}

std::string validUtf8Text(std::string_view s) {
  if (text::isValidUtf8(s)) return std::string(s);
  return text::fromCodePoints(text::codePoints(s));
}

std::string clipListLine(std::size_t position, const VideoAsset& clip, const ClipRefFormat::StemSet& duplicates,
                         std::string_view extras) {
  return std::to_string(position) + ". " + ClipRefFormat::displayRef(clip, duplicates) + " [" +
         formatCompactDuration(clip.metadata.duration) + "] (" + std::string(toRaw(clip.category)) +
         std::string(extras) + ") \xE2\x80\x94 " + cleanCatalogText(clip.insights.summary, 160);
}

std::string cleanCatalogText(std::string_view input, std::size_t maxCharacters) {
  std::string s = validUtf8Text(input);
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  s = text::trimWhitespaceAndNewlines(s);
  if (text::graphemeCount(s) <= maxCharacters) return s;
  // The ellipsis comes on top of the limit: a cut at 160 can return 161 characters.
  return text::trimWhitespace(text::graphemePrefix(s, maxCharacters)) + "\xE2\x80\xA6";
}

}  // namespace vantorel::catalogkit
