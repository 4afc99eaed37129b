/*
 * Turns a raw model reply into text the chat can use, through separate stateless functions that
 * take a string view and return their own strings. The splitting function parts reasoning from
 * answer by plain marker search; the others work on the text through ICU regular expressions and
 * line scans. Normalising runs in a fixed order: line breaks first, then tables out, headings,
 * items, tables back in, and blank lines last, since each step relies on the form the one before
 * it left. The compiled patterns are function-local statics, built on first use and then shared
 * between calls.
 */
#include "app/chat/reply_text.h"

#include <array>
#include <cstddef>

#include "platform/foundation/regex.h"
#include "platform/foundation/text.h"

namespace vantorel::app {
namespace {

using text::Regex;

constexpr std::string_view kChannelOpen = "<|channel>thought";
constexpr std::string_view kChannelClose = "<channel|>";
constexpr std::string_view kTagOpen = "<think>";
constexpr std::string_view kTagClose = "</think>";

constexpr std::array<std::string_view, 6> kSectionHeadings = {
    "Brief",
    "Questions (if needed)",
    "Beat Sheet",
    "Recommended Clips (Ranked)",
    "Timeline Proposal (Simple)",
    "Alternatives",
};

// U+FFFC, the object replacement character, around a table's number.
constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";

// Blank reasoning becomes nullopt rather than an empty string: "<think> </think>Hi" gives no
// thinking and the answer "Hi".
std::optional<std::string> nonBlank(std::string_view s) {
  std::string trimmed = text::trimWhitespaceAndNewlines(s);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// `from` must not be empty, or the search would hit the same place forever. Replaced text is not
// searched again, because `at` moves on in the input and not in the output.
std::string replaceLiteral(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t hit = s.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(s.substr(at));
  return out;
}

// The lines are views into `s`, so its buffer must outlive them. There is at least one line: ""
// gives one empty line and "a\n" gives "a" and "".
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = s.find('\n', at);
    if (end == std::string_view::npos) {
      lines.push_back(s.substr(at));
      return lines;
    }
    lines.push_back(s.substr(at, end - at));
    at = end + 1;
  }
}

// Begins with "|" and holds a further "|" after it, once trimmed of spaces and tabs.
bool looksLikeTableRow(std::string_view line) {
  const std::string trimmed = text::trimWhitespace(line);
  return trimmed.size() >= 2 && trimmed.front() == '|' && trimmed.find('|', 1) != std::string::npos;
}

// The closing object character keeps numbers apart: without it, restoring table 1 would also hit
// the start of table 10's placeholder.
std::string placeholder(std::size_t n) {
  std::string p(kObjectReplacement);
  p += "TBL";
  p += std::to_string(n);
  p += kObjectReplacement;
  return p;
}

// The text as its regular-expression literal: every metacharacter behind a backslash.
std::string escapedPattern(std::string_view s) {
  std::string out;
  for (char c : s) {
    // The brackets in "Questions (if needed)" would otherwise form a group and the heading would
    // not match its own text.
    if (std::string_view("\\^$.|?*+()[]{}-#&~").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct Rewrite {
  Regex pattern;
  std::string replacement;
  std::string apply(std::string_view s) const { return pattern.replaceAll(s, replacement); }
};

const std::vector<Rewrite>& headingRewrites() {
  static const std::vector<Rewrite> rewrites = [] {
    std::vector<Rewrite> all;
    for (std::string_view heading : kSectionHeadings) {
      const std::string e = escapedPattern(heading);
      const std::string h = Regex::escapedTemplate(heading);
      // This and the next two rules cover a heading already marked with "##", one at the start of
      // the text or after a sentence end, and one glued between a letter and more text. "Done.
      // Beat Sheet First" becomes "Done.", a blank line, "## Beat Sheet" and then "First" on its
      // own line. The second rule has no "m" flag, so its "^" means the start of the text and not
      // of each line.
      all.push_back({Regex("(?im)^\\s*##\\s*" + e + "\\s*"), "## " + h + "\n"});
      all.push_back({Regex("(?i)(^|[\\.\\!\\?])\\s*" + e + "\\s*"), "$1\n\n## " + h + "\n"});
      all.push_back({Regex("(?i)(?<=\\p{Ll})" + e + "(?=\\S)"), "\n\n## " + h + "\n"});
    }
    return all;
  }();
  return rewrites;
}

const std::vector<Rewrite>& itemRewrites() {
  static const std::vector<Rewrite> rewrites = [] {
    std::vector<Rewrite> all;
    // The lookahead skips a "Questions" already followed by a bracket, so the full heading is not
    // given a second "(if needed)".
    all.push_back({Regex("(?im)^\\s*##\\s*Questions(?!\\s*\\()\\s*"), "## Questions (if needed)\n"});
    all.push_back({Regex("(?i)(^|[\\.\\!\\?])\\s*Questions(?!\\s*\\()\\s*"),
                   "$1\n\n## Questions (if needed)\n"});
    all.push_back({Regex("(?i)(?<=\\p{Ll})Questions(?!\\s*\\()"), "\n\n## Questions (if needed)\n"});
    all.push_back({Regex("(?m)(\\S)\\s*##\\s+"), "$1\n\n## "});
    // White space must follow the hyphen, so "follow-up" stays whole while "one - two" is split
    // into an item.
    all.push_back({Regex("(?<=\\S)\\s*-\\s+"), "\n- "});
    // A number glued to a word is part of it ("interview_take2.", "C1636."), not an item.
    all.push_back({Regex("(?<=[^\\n])(?:\\s+|(?<![\\p{L}\\p{N}_]))(\\d+\\.)\\s+"), "\n$1 "});
    // These last two rules look for the standard questions heading, so they must come after the
    // rules that produce it. They bring "None", with or without a dash or full stop, to one
    // bullet.
    all.push_back({Regex("(?im)## Questions \\(if needed\\)\\s*\\n?\\s*None\\.?\\s*"),
                   "## Questions (if needed)\n- None.\n"});
    all.push_back({Regex("(?im)## Questions \\(if needed\\)\\s*\\n?\\s*-\\s*None\\.?\\s*"),
                   "## Questions (if needed)\n- None.\n"});
    return all;
  }();
  return rewrites;
}

}  // namespace

// The channel form is looked for first and may have text before it, which is joined to what
// follows the closing marker. While the closing marker is still absent, all text after the opening
// one counts as thinking and the answer stays empty, even if text came before. A reply with no
// marker is returned untrimmed.
ThinkingSplit splitThinkingChannel(std::string_view text) {
  ThinkingSplit split;
  if (const std::size_t open = text.find(kChannelOpen); open != std::string_view::npos) {
    const std::string_view before = text.substr(0, open);
    const std::string_view after = text.substr(open + kChannelOpen.size());
    if (const std::size_t close = after.find(kChannelClose); close != std::string_view::npos) {
      split.thinking = nonBlank(after.substr(0, close));
      std::string joined(before);
      joined.append(after.substr(close + kChannelClose.size()));
      split.answer = text::trimWhitespaceAndNewlines(joined);
    } else {
      split.thinking = nonBlank(after);
      split.inProgress = true;
    }
    return split;
  }
  if (text.starts_with(kTagOpen)) {
    const std::string_view rest = text.substr(kTagOpen.size());
    if (const std::size_t close = rest.find(kTagClose); close != std::string_view::npos) {
      split.thinking = nonBlank(rest.substr(0, close));
      split.answer = text::trimWhitespaceAndNewlines(rest.substr(close + kTagClose.size()));
    } else {
      split.thinking = nonBlank(rest);
      split.inProgress = true;
    }
    return split;
  }
  split.answer = std::string(text);
  return split;
}

bool isTableSeparatorRow(std::string_view line) {
  bool any = false;
  std::size_t at = 0;
  // `<=` lets the piece after the last bar be looked at too. For "|:--|--:|" the pieces are "",
  // ":--", "--:" and "": the empty ones are skipped and the other two pass, so the row is a
  // separator.
  while (at <= line.size()) {
    std::size_t end = line.find('|', at);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view raw = line.substr(at, end - at);
    at = end + 1;
    if (raw.empty()) continue;
    const std::string piece = text::trimWhitespace(raw);
    std::size_t i = 0;
    if (i < piece.size() && piece[i] == ':') ++i;
    const std::size_t hyphens = i;
    while (i < piece.size() && piece[i] == '-') ++i;
    // A cell needs at least one hyphen, so ":" or "::" fails the row.
    if (i == hyphens) return false;
    if (i < piece.size() && piece[i] == ':') ++i;
    if (i != piece.size()) return false;
    any = true;
  }
  return any;
}

std::string normalizeQuestionsSection(std::string_view input) {
  // The pair goes first: replacing "\r" before "\r\n" would leave two line breaks for one.
  std::string s = replaceLiteral(replaceLiteral(input, "\r\n", "\n"), "\r", "\n");

  // Tables are set aside behind placeholders so that no rewrite below touches them.
  std::vector<std::string> tables;
  {
    const std::vector<std::string_view> lines = splitLines(s);
    std::string joined;
    joined.reserve(s.size());
    bool first = true;
    auto push = [&](std::string_view line) {
      if (!first) joined.push_back('\n');
      joined.append(line);
      first = false;
    };
    for (std::size_t i = 0; i < lines.size();) {
      // A table needs a header row directly followed by a separator row. The bar test on the
      // second line matters because a plain "---" also passes as a separator.
      if (i + 1 < lines.size() && looksLikeTableRow(lines[i]) && looksLikeTableRow(lines[i + 1]) &&
          isTableSeparatorRow(lines[i + 1])) {
        // With "Intro", "|a|b|", "|--|--|", "|1|2|", "End", the table starts at i = 1 and `end`
        // stops at 4, so three lines go behind placeholder 0 and the scan resumes at "End".
        std::size_t end = i + 2;
        while (end < lines.size() && looksLikeTableRow(lines[end])) ++end;
        std::string table;
        for (std::size_t k = i; k < end; ++k) {
          if (k > i) table.push_back('\n');
          table.append(lines[k]);
        }
        push(placeholder(tables.size()));
        tables.push_back(std::move(table));
        i = end;
      } else {
        push(lines[i]);
        ++i;
      }
    }
    // `lines` holds views into `s`, so `s` may be replaced only after the loop has read the last
    // of them.
    s = std::move(joined);
  }

  for (const Rewrite& r : headingRewrites()) s = r.apply(s);
  for (const Rewrite& r : itemRewrites()) s = r.apply(s);

  for (std::size_t n = 0; n < tables.size(); ++n) {
    s = replaceLiteral(s, placeholder(n), "\n\n" + tables[n] + "\n\n");
  }
  // Must follow the restoring of tables: a line break before a placeholder plus the two added
  // around the table makes three, which this brings down to two.
  static const Regex blankRuns("\n{3,}");
  s = blankRuns.replaceAll(s, "\n\n");
  return text::trimWhitespaceAndNewlines(s);
}

// Each pattern runs to the end of the text, because "s" lets the dot cross line breaks. Applied in
// turn, they leave the prose before the earliest match, and any prose after it is lost too.
std::string stripStructuredTail(std::string_view input) {
  static const Regex jsonFence("(?is)\\s*`{3}\\s*json\\b.*$");
  static const Regex anyFence("(?is)\\s*`{3}.*$");
  static const Regex beatsObject("(?is)\\s*\\{\\s*\"beats\".*$");
  std::string s = jsonFence.replaceAll(input, "");
  s = anyFence.replaceAll(s, "");
  s = beatsObject.replaceAll(s, "");
  return text::trimWhitespaceAndNewlines(s);
}

std::vector<std::string> extractSectionItems(std::string_view input, std::string_view heading) {
  static const Regex headingMarker("(?<=[^\\n])\\s*(##\\s+)");
  static const Regex dashItem("(?<=\\S)\\s*-\\s+");
  std::string s = headingMarker.replaceAll(input, "\n$1");
  s = dashItem.replaceAll(s, "\n- ");

  // The heading changes per call, so this pattern cannot be static like the two above.
  const Regex search("## " + std::string(heading), Regex::ignoreMetacharacters | Regex::caseInsensitive);
  const auto hit = search.firstMatch(s);
  if (!hit) return {};
  // Skips the rest of the heading line, so a search for "Recommended Clips" does not return
  // "(Ranked)" as an item.
  const std::size_t lineBreak = s.find('\n', hit->whole().end);
  if (lineBreak == std::string::npos) return {};

  std::vector<std::string> items;
  for (std::string_view raw : splitLines(std::string_view(s).substr(lineBreak + 1))) {
    std::string line = text::trimWhitespace(raw);
    if (line.starts_with("## ") || line.starts_with("# ")) break;
    for (std::string_view bullet : {std::string_view("- "), std::string_view("\xE2\x80\xA2 "), std::string_view("* ")}) {
      if (line.starts_with(bullet)) {
        line.erase(0, bullet.size());
        break;
      }
    }
    if (!line.empty()) items.push_back(std::move(line));
  }
  return items;
}

std::string refStem(std::string_view text) {
  std::size_t begin = text.find_first_not_of(':');
  if (begin == std::string_view::npos) return std::string(text);
  const std::size_t end = text.find(':', begin);
  return std::string(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

}  // namespace vantorel::app
