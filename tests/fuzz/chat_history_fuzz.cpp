// The saved director conversations as the application reads them from the user defaults (a
// JSON document of an older version) and from the chat_messages columns. Decoding fails only
// with JsonError; what decodes writes again (or fails with JsonError for a number JSON has no
// form for) and reads back with the same conversations and messages; a message row always
// converts.
//
// Input: the whole input is the document; it is also cut at the byte 0x1F into a message row's
// three JSON columns.
#include "fuzz_target.h"

#include <string>
#include <vector>

#include "app/director/chat_history_records.h"

namespace {

namespace app = vantorel::app;

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out(3);
  std::size_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t end = i == 2 ? std::string_view::npos : s.find('\x1F', at);
    out[i] = std::string(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

VANTOREL_FUZZ_TARGET(chat_history) {
  if (size > 64 * 1024) return 0;
  const std::string_view input = vantorel::fuzz::text(data, size);
  std::vector<app::ChatConversation> conversations;
  bool decoded = false;
  try {
    conversations = app::decodeConversations(input);
    decoded = true;
  } catch (const vantorel::json::JsonError&) {
  }
  if (decoded) {
    std::string written;
    bool encoded = false;
    try {
      written = app::encodeConversations(conversations);
      encoded = true;
    } catch (const vantorel::json::JsonError&) {
    }
    if (encoded) {
      const std::vector<app::ChatConversation> again = app::decodeConversations(written);
      FUZZ_CHECK(again.size() == conversations.size());
      for (std::size_t i = 0; i < again.size(); ++i) {
        FUZZ_CHECK(again[i].id == conversations[i].id);
        FUZZ_CHECK(again[i].title == conversations[i].title);
        FUZZ_CHECK(again[i].messages.size() == conversations[i].messages.size());
        for (std::size_t m = 0; m < again[i].messages.size(); ++m) {
          FUZZ_CHECK(again[i].messages[m].role == conversations[i].messages[m].role);
          FUZZ_CHECK(again[i].messages[m].text == conversations[i].messages[m].text);
          FUZZ_CHECK(again[i].messages[m].sections == conversations[i].messages[m].sections);
          FUZZ_CHECK(again[i].messages[m].beatRefs == conversations[i].messages[m].beatRefs);
        }
      }
    }
  }
  const auto parts = fields(input);
  const app::ChatHistoryMessage message = app::makeHistoryMessage(
      {vantorel::Uuid::random(), vantorel::Uuid::random(), "assistant", "text", parts[0], parts[1], parts[2],
       vantorel::dates::fromMillis(1735725600000)});
  FUZZ_CHECK(!message.beatRefs || !message.beatRefs->empty());
  return 0;
}
