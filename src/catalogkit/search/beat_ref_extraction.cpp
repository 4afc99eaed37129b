// Beat references read out of a director answer by plain scans: substring searches and line
// splits, no regular expressions, a JSON block decoded at most twice.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/search/search_text.h"
#include "platform/foundation/json.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

using Extraction = HybridSearchService::BeatExtraction;

// The code point at `at` and its length in bytes; a malformed sequence reads as U+FFFD over one
// byte, so a scan always moves on.
std::pair<char32_t, std::size_t> codePointAt(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t c = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  if (at + length > s.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b(at + i) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1};
  return {c, length};
}

std::string_view dropLeadingNewlines(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const auto [c, length] = codePointAt(s, at);
    if (!search_text::isLineBreak(c)) break;
    at += length;
  }
  return s.substr(at);
}

// The bytes up to the first code point for which `stop` holds (all of `s` when none does).
template <typename Stop>
std::string_view runUntil(std::string_view s, Stop stop) {
  std::size_t at = 0;
  while (at < s.size()) {
    const auto [c, length] = codePointAt(s, at);
    if (stop(c)) break;
    at += length;
  }
  return s.substr(0, at);
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

std::string trimmedOf(std::string_view s, std::string_view characters) {
  const std::size_t first = s.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(characters) - first + 1));
}

std::string_view skipLeading(std::string_view s, std::string_view characters) {
  const std::size_t first = s.find_first_not_of(characters);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

// The last "```json", the word in any letter case.
std::size_t findLastJsonFence(std::string_view s) {
  static constexpr std::string_view kWord = "json";
  for (std::size_t at = s.rfind("```"); at != std::string_view::npos; at = at ? s.rfind("```", at - 1) : std::string_view::npos) {
    if (s.size() - at < 7) continue;
    bool match = true;
    for (std::size_t i = 0; i < kWord.size() && match; ++i) {
      const char c = s[at + 3 + i];
      match = (c == kWord[i] || c == kWord[i] - 'a' + 'A');
    }
    if (match) return at;
  }
  return std::string_view::npos;
}

std::vector<BeatRef> decodeBeats(std::string_view jsonText) {
  try {
    return BeatSheet::fromJson(json::parse(jsonText)).beats;
  } catch (const json::JsonError&) {
    return {};
  }
}

// The text after "- **" of each such line inside every section whose heading line begins with
// `heading`, up to the next "## " line.
std::vector<std::string_view> boldEntries(const std::vector<std::string>& lines, std::string_view heading) {
  std::vector<std::string_view> out;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.starts_with(heading)) {
      inside = true;
    } else if (inside && line.starts_with("## ")) {
      inside = false;
    } else if (inside && line.starts_with("- **")) {
      out.push_back(std::string_view(line).substr(4));
    }
  }
  return out;
}

std::string referenceType(std::string_view ref) {
  return ref.find(':') == std::string_view::npos ? "clip" : "scene";
}

// Lower case with both dashes written as "-", so that "Hook — opening" meets "hook".
std::string normalisedLabel(std::string_view label) {
  std::string lower = text::toLower(label);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t at = 0; at < lower.size();) {
    if (lower.compare(at, 3, "\u2013") == 0 || lower.compare(at, 3, "\u2014") == 0) {
      out += '-';
      at += 3;
    } else {
      out += lower[at++];
    }
  }
  return out;
}

}  // namespace

std::string HybridSearchService::joinReasoningAndProse(std::string_view prose, std::string_view reasoning) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(prose);
  if (reasoning.empty()) return trimmed;
  return text::trimWhitespaceAndNewlines(std::string(reasoning) + "\n\n" + trimmed);
}

HybridSearchService::BeatExtraction HybridSearchService::extractBeatRefs(std::string_view input) {
  static constexpr std::string_view kThinkEnd = "</think>";
  std::string_view reasoning;
  std::string_view answer = input;
  if (const std::size_t end = input.rfind(kThinkEnd); end != std::string_view::npos) {
    reasoning = input.substr(0, end + kThinkEnd.size());
    answer = dropLeadingNewlines(input.substr(end + kThinkEnd.size()));
  }

  if (const std::size_t opener = findLastJsonFence(answer); opener != std::string_view::npos) {
    const std::size_t body = opener + 7;
    const std::size_t closer = std::min(answer.find("```", body), answer.size());
    auto beats = decodeBeats(text::trimWhitespaceAndNewlines(answer.substr(body, closer - body)));
    if (!beats.empty()) return {joinReasoningAndProse(answer.substr(0, opener), reasoning), std::move(beats)};
  }

  std::size_t object = answer.rfind("{\"beats\"");
  if (object == std::string_view::npos) object = answer.rfind("{ \"beats\"");
  if (object != std::string_view::npos) {
    const std::size_t last = answer.rfind('}');
    if (last != std::string_view::npos && last > object) {
      auto beats = decodeBeats(answer.substr(object, last - object + 1));
      if (!beats.empty()) return {joinReasoningAndProse(answer.substr(0, object), reasoning), std::move(beats)};
    }
  }

  if (auto beats = parseNumberedBeatLines(answer); !beats.empty()) return {std::string(input), std::move(beats)};
  return {std::string(input), parseBeatSheetSections(answer)};
}

std::vector<BeatRef> HybridSearchService::parseNumberedBeatLines(std::string_view text) {
  std::vector<BeatRef> out;
  std::set<std::string, std::less<>> taken;
  for (const std::string_view raw : linesOf(text)) {
    const std::string line = text::trimWhitespace(raw);
    if (line.empty() || !text::isNumber(codePointAt(line, 0).first)) continue;
    const std::size_t open = line.find('(');
    if (open == std::string::npos) continue;
    const std::size_t close = line.find(')', open + 1);
    if (close == std::string::npos) continue;
    const std::string label = text::trimWhitespaceAndNewlines(std::string_view(line).substr(open + 1, close - open - 1));
    if (label.empty()) continue;
    const std::size_t colon = line.find(':', close + 1);
    if (colon == std::string::npos) continue;
    const std::string_view after = skipLeading(std::string_view(line).substr(colon + 1), " *:");
    const std::string ref = text::trimWhitespaceAndNewlines(
        runUntil(after, [](char32_t c) { return text::isWhitespaceOrNewline(c) || c == U'-' || c == U'('; }));
    if (text::graphemeCount(ref) < 5) continue;
    if (!taken.insert(label).second) continue;
    out.push_back(BeatRef{label, ref, referenceType(ref), std::nullopt, std::nullopt, std::nullopt});
  }
  return out;
}

std::vector<BeatRef> HybridSearchService::parseBeatSheetSections(std::string_view text) {
  std::vector<std::string> lines;
  for (const std::string_view raw : linesOf(text)) lines.push_back(text::trimWhitespace(raw));

  std::vector<std::string> labels;
  for (const std::string_view rest : boldEntries(lines, "## Beat Sheet")) {
    std::string label;
    if (const std::size_t paren = rest.find('('); paren != std::string_view::npos) {
      label = text::trimWhitespace(rest.substr(0, paren));
    } else if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
      label = trimmedOf(text::trimWhitespace(rest.substr(0, colon)), "*");
    } else {
      continue;
    }
    label = trimmedOf(label, "* ");
    if (!label.empty()) labels.push_back(std::move(label));
  }
  if (labels.empty()) return {};

  struct ClipEntry {
    std::string normalisedName;
    std::string ref;
  };
  std::vector<ClipEntry> entries;
  for (const std::string_view rest : boldEntries(lines, "## Recommended Clips")) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = text::trimWhitespace(rest.substr(0, colon));
    const std::string_view after = skipLeading(rest.substr(colon + 1), " *");
    const std::string ref = text::trimWhitespace(runUntil(after, [](char32_t c) {
      return text::isWhitespaceOrNewline(c) || c == U'*' || c == U'(' || c == U',';
    }));
    if (text::graphemeCount(ref) >= 3) entries.push_back({normalisedLabel(name), ref});
  }
  if (entries.empty()) return {};

  std::vector<BeatRef> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& label : labels) {
    if (!seen.insert(label).second) continue;
    const std::string wanted = normalisedLabel(label);
    const auto match = std::find_if(entries.begin(), entries.end(), [&](const ClipEntry& entry) {
      const std::string_view name = entry.normalisedName;
      if (name == wanted) return true;
      if (!name.starts_with(wanted) || name.size() == wanted.size()) return false;
      const char next = name[wanted.size()];
      return next == ' ' || next == '-' || next == ':';
    });
    if (match != entries.end()) {
      out.push_back(BeatRef{label, match->ref, referenceType(match->ref), std::nullopt, std::nullopt, std::nullopt});
    }
  }
  return out;
}

}  // namespace vantorel::catalogkit
