#pragma once

// What the one-time import of the old director chat writes beside its events: the clip and
// scene cards of an old answer as a "legacy_cards" payload, and the import's report.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agentkit/agent_event.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/json.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {

struct LegacyCardsPayload {
  struct SectionRef {
    Uuid assetID;
    double start = 0;
    double end = 0;
    std::string title;
    std::string description;
    std::optional<double> score;
    friend bool operator==(const SectionRef&, const SectionRef&) = default;
  };

  std::vector<Uuid> assetIDs;
  std::vector<SectionRef> sections;
  friend bool operator==(const LegacyCardsPayload&, const LegacyCardsPayload&) = default;

  // Keys in field order ("assetIDs", "sections"; a section's "assetID", "start", "end", "title",
  // "description", "score" left out when absent), ids as upper-case UUID text.
  std::string toJsonText() const;
  // Both lists are required, as is every section key but "score". Throws json::JsonError.
  static LegacyCardsPayload fromJson(const json::Value& v);
};

// The cards payload of those lists under `kind`; throws json::JsonError for a number JSON has
// no form for.
agent::UIPayload encodePayloadJSON(std::string kind, const std::vector<Uuid>& assetIDs,
                                   const std::vector<LegacyCardsPayload::SectionRef>& sections);

struct LegacyChatMigrationReport {
  bool skipped = false;
  std::int64_t migratedConversations = 0;
  std::int64_t migratedMessages = 0;
  std::int64_t synthesizedBeatsheets = 0;
  friend bool operator==(const LegacyChatMigrationReport&, const LegacyChatMigrationReport&) = default;
};

struct LegacyMessageEvents {
  std::vector<agent::AgentEvent> events;
  bool synthesizedBeatsheet = false;
};
// The events one old message becomes. Never throws: a column that does not decode counts as
// empty, and a payload that cannot be written is left out.
LegacyMessageEvents legacyMessageEvents(const CatalogStore::StoredChatMessage& message);

inline constexpr std::string_view kLegacyChatMigrationName = "legacy_chat_import_v1";
inline constexpr std::string_view kLegacySearchFailureText =
    "I encountered an error while processing your search. Please try again.";

}  // namespace vantorel::catalogkit
