#pragma once

// Clean-up of a model's reply before the chat shows, copies or parses it. Pure functions that
// never fail: where no rule applies the text comes back unchanged. The regular expressions are
// ICU's (the rules depend on its semantics, e.g. "\p{Ll}" closed over case under "(?i)").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::app {

struct ThinkingSplit {
  std::optional<std::string> thinking;  // trimmed; absent when there is none or it is blank
  bool inProgress = false;              // an opening marker without its closing marker
  std::string answer;
  friend bool operator==(const ThinkingSplit&, const ThinkingSplit&) = default;
};

// The first reasoning block ("<|channel>thought" ... "<channel|>" anywhere, or "<think>" ...
// "</think>" at the very start) split from the answer.
ThinkingSplit splitThinkingChannel(std::string_view text);

// The reply in the section layout the chat renders: LF line breaks, the fixed "## " headings on
// lines of their own, the questions section in its standard form, list and numbered items on
// lines of their own, Markdown tables untouched, at most one blank line in a row; trimmed.
std::string normalizeQuestionsSection(std::string_view text);

// A Markdown table's delimiter row: cells between "|" (empty cells dropped), each trimmed of
// spaces and tabs, every one ":?-+:?"; at least one cell.
bool isTableSeparatorRow(std::string_view line);

// The prose of a reply without its machine-readable tail: cut at the first code fence and at the
// first {"beats" object, trimmed.
std::string stripStructuredTail(std::string_view text);

// The item lines of the first "## <heading>" section (heading matched as plain text without
// regard to case; a prefix of a longer heading matches), bullets removed, blank lines skipped.
std::vector<std::string> extractSectionItems(std::string_view text, std::string_view heading);

// The clip part of a reference: the first non-empty piece between colons ("clip_0042:00:12-00:18"
// gives "clip_0042", ":abc:def" gives "abc"); the text itself when it has none.
std::string refStem(std::string_view text);

}  // namespace vantorel::app
