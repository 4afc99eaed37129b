// A model reply as the chat shows it: the reasoning split, the clean-up and the Markdown written
// as rich text. Nothing fails; the rich text holds only the writer's own tags, never an image,
// a script or a link that is not http or https, so raw HTML of the reply never passes.
#include "fuzz_target.h"

#include <cctype>
#include <string>
#include <string_view>

#include "app/chat/beat_sheet.h"
#include "app/chat/markdown_writer.h"
#include "app/chat/reply_text.h"

namespace {

constexpr std::string_view kTags[] = {
    "p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "ul", "ol", "li", "pre", "hr", "br", "code",
    "i", "b", "s", "a", "table", "tr", "th", "td", "span",
};

bool knownTag(std::string_view name) {
  for (std::string_view t : kTags) {
    if (name == t) return true;
  }
  return false;
}

// Every "<" opens one of the writer's tags, and every link is to the web.
bool onlyOwnMarkup(const std::string& html) {
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    std::size_t i = at + 1;
    const bool closing = i < html.size() && html[i] == '/';
    if (closing) ++i;
    const std::size_t nameBegin = i;
    while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i]))) ++i;
    if (!knownTag(std::string_view(html).substr(nameBegin, i - nameBegin))) return false;
    if (!closing && std::string_view(html).substr(nameBegin, i - nameBegin) == "a") {
      // Escaped by the writer, so the address ends at the first quote.
      if (html.compare(i, 7, " href=\"") != 0) return false;
      const std::size_t end = html.find('"', i + 7);
      if (end == std::string::npos || !vantorel::app::isLinkableUrl(std::string_view(html).substr(i + 7, end - i - 7))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

VANTOREL_FUZZ_TARGET(chat_reply) {
  if (size > 64 * 1024) return 0;
  const std::string_view reply = vantorel::fuzz::text(data, size);
  const vantorel::app::ThinkingSplit split = vantorel::app::splitThinkingChannel(reply);
  const std::string answer = vantorel::app::stripStructuredTail(split.answer);
  const std::string normalized = vantorel::app::normalizeQuestionsSection(answer);
  const std::string html = vantorel::app::renderMarkdownRichText(normalized);
  FUZZ_CHECK(onlyOwnMarkup(html));
  FUZZ_CHECK(html.find("<img") == std::string::npos);
  if (split.thinking) FUZZ_CHECK(onlyOwnMarkup(vantorel::app::renderMarkdownRichText(*split.thinking)));
  (void)vantorel::app::extractSectionItems(answer, "beat sheet");
  (void)vantorel::app::isTableSeparatorRow(reply);
  (void)vantorel::app::beatRangeStart(reply);
  (void)vantorel::app::refStem(reply);
  return 0;
}
