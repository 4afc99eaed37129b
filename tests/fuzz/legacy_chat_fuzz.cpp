// One message of the old director chat as the import reads it from the catalog file: its content
// and its three JSON columns. The conversion never throws, every event it makes writes and reads
// back, and every payload reads back as its kind.
//
// Input: the first byte picks the role (even: "user"); the rest is the content, the clip ids,
// the sections and the beat references, separated by the byte 0x1F.
#include "fuzz_target.h"

#include <string>
#include <vector>

#include "catalogkit/agentstore/legacy_chat_migration.h"
#include "catalogkit/agenttools/beatsheet_tool.h"
#include "platform/foundation/dates.h"

namespace {

namespace ck = vantorel::catalogkit;

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out(4);
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t end = i == 3 ? std::string_view::npos : s.find('\x1F', at);
    out[i] = std::string(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

VANTOREL_FUZZ_TARGET(legacy_chat) {
  if (size < 1 || size > 16 * 1024) return 0;
  const auto parts = fields(vantorel::fuzz::text(data + 1, size - 1));
  const ck::CatalogStore::StoredChatMessage message{
      vantorel::Uuid::random(), vantorel::Uuid::random(), data[0] % 2 == 0 ? "user" : "assistant", parts[0], parts[1],
      parts[2], parts[3], vantorel::dates::fromMillis(1735725600000)};
  const ck::LegacyMessageEvents converted = ck::legacyMessageEvents(message);
  if (message.role == "user") FUZZ_CHECK(converted.events.size() == 1);
  FUZZ_CHECK(converted.events.size() <= 7);
  for (const auto& event : converted.events) {
    FUZZ_CHECK(vantorel::agent::AgentEvent::fromJsonText(event.toJsonText()) == event);
    const auto* result = std::get_if<vantorel::agent::ToolResultEvent>(&event.payload);
    if (!result || !result->uiPayload) continue;
    if (result->uiPayload->kind == "deliver_beatsheet") {
      (void)result->uiPayload->decode<ck::BeatsheetPayload>();
    } else {
      FUZZ_CHECK(result->uiPayload->kind == "legacy_cards");
      (void)ck::LegacyCardsPayload::fromJson(vantorel::json::parse(result->uiPayload->data));
    }
  }
  return 0;
}
