#pragma once

// The saved form of the old director conversations: the user-defaults document (a JSON array of
// ChatConversation) and the JSON columns of the chat_messages table. Strict coding: keys are the
// field names, required keys must be there and not null, optional lists may be missing or null
// and are left out when absent, UUIDs upper-case, dates as seconds since 2001-01-01 UTC, compact
// output in field order. No Qt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/search/beat_ref.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/json.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

struct ChatHistorySectionRef {
  Uuid assetID;
  double start = 0;
  double end = 0;
  std::string title;
  std::string description;
  std::optional<double> score;
  friend bool operator==(const ChatHistorySectionRef&, const ChatHistorySectionRef&) = default;

  static ChatHistorySectionRef fromJson(const json::Value& v);
  nlohmann::ordered_json toJson() const;  // throws json::JsonError for a non-finite number
};

struct ChatHistoryMessage {
  enum class Role { user, assistant };

  Uuid id;
  Role role = Role::user;
  std::string text;
  TimePoint timestamp;
  std::optional<std::vector<Uuid>> assetIDs;
  std::optional<std::vector<ChatHistorySectionRef>> sections;
  std::optional<std::vector<catalogkit::BeatRef>> beatRefs;
  friend bool operator==(const ChatHistoryMessage&, const ChatHistoryMessage&) = default;

  // A role other than "user" or "assistant" throws, and so fails the whole document.
  static ChatHistoryMessage fromJson(const json::Value& v);
  nlohmann::ordered_json toJson() const;
};

std::string_view toRaw(ChatHistoryMessage::Role role);

struct ChatConversation {
  Uuid id;
  std::string title;
  std::vector<ChatHistoryMessage> messages;
  TimePoint timestamp;
  std::string preview;
  // How many messages the conversation shows when opened, for a listed one that carries none.
  std::size_t shownMessages = 0;
  friend bool operator==(const ChatConversation&, const ChatConversation&) = default;

  // The messages it holds, or else the number it shows when opened.
  std::size_t messageCount() const { return messages.empty() ? shownMessages : messages.size(); }

  static ChatConversation fromJson(const json::Value& v);
  nlohmann::ordered_json toJson() const;
};

// The user-defaults document: throws json::JsonError for anything but a JSON array of
// conversations that all decode.
std::vector<ChatConversation> decodeConversations(std::string_view bytes);
std::string encodeConversations(const std::vector<ChatConversation>& conversations);

// The JSON array texts of the message columns; throws json::JsonError for a non-finite number.
std::string encodeColumn(const std::vector<Uuid>& ids);
std::string encodeColumn(const std::vector<ChatHistorySectionRef>& sections);
std::string encodeColumn(const std::vector<catalogkit::BeatRef>& beatRefs);

// One stored message row as a message: any role but exactly "user" reads as assistant; a JSON
// column that is not an array of its kind reads as absent, an empty beat-reference list too.
ChatHistoryMessage makeHistoryMessage(const catalogkit::CatalogStore::StoredChatMessage& row);

}  // namespace vantorel::app
