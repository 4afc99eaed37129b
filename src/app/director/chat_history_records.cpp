/*
 * Converts conversations, messages and their attached lists between structs and JSON, both for the
 * whole legacy document and for single table columns. Reading the document is strict: a missing
 * required field or an unknown role throws. Reading a table row is lenient: a bad column only
 * loses its list. Both directions of writing share the same helpers, and ordered JSON objects keep
 * their keys in the order they are inserted.
 */
#include "app/director/chat_history_records.h"

#include <cmath>

namespace vantorel::app {

namespace {

using Ordered = nlohmann::ordered_json;

// Returns the value unchanged or throws an error naming the key. Without the check the JSON
// library would write NaN or infinity as null, which could not be read back as a required number.
double finite(double value, std::string_view key) {
  if (!std::isfinite(value)) {
    throw json::JsonError(json::JsonError::Code::invalidValue, std::string(key), "a number JSON has no form for");
  }
  return value;
}

// Dates are written as seconds from the reference date, the form that readReferenceDate takes back
// in fromJson.
Ordered referenceDate(TimePoint t) { return finite(dates::toReferenceSeconds(t), "timestamp"); }

ChatHistoryMessage::Role readRole(const json::Value& v) {
  if (v.is_string()) {
    const std::string& raw = v.get_ref<const std::string&>();
    if (raw == "user") return ChatHistoryMessage::Role::user;
    if (raw == "assistant") return ChatHistoryMessage::Role::assistant;
  }
  throw json::JsonError(json::JsonError::Code::invalidValue, "", "a role other than user or assistant");
}

// Optional fields are left out when unset instead of being written as null.
Ordered beatRefJson(const catalogkit::BeatRef& b) {
  Ordered out = Ordered::object();
  out["beat"] = b.beat;
  out["ref"] = b.ref;
  out["type"] = b.type;
  if (b.desc) out["desc"] = *b.desc;
  if (b.timeRange) out["timeRange"] = *b.timeRange;
  if (b.voiceover) out["voiceover"] = *b.voiceover;
  return out;
}

template <typename T, typename Write>
Ordered arrayJson(const std::vector<T>& items, Write write) {
  // Starting from an explicit array makes an empty list come out as "[]"; a default-constructed
  // value would be null, which decodeColumn rejects.
  Ordered out = Ordered::array();
  for (const T& item : items) out.push_back(write(item));
  return out;
}

Ordered idJson(const Uuid& id) { return id.toString(); }

// The column's list when it is a JSON array whose every item reads; otherwise none.
template <typename T, typename Read>
std::optional<std::vector<T>> decodeColumn(const std::string& text, Read read) {
  try {
    const json::Value v = json::parse(text);
    // Iterating over an object would visit its values, so without this test an object could pass
    // for a list.
    if (!v.is_array()) return std::nullopt;
    std::vector<T> out;
    // One unreadable item throws and discards the whole list, so a column never yields a partial
    // one.
    for (const json::Value& item : v) out.push_back(read(item));
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string_view toRaw(ChatHistoryMessage::Role role) {
  return role == ChatHistoryMessage::Role::user ? "user" : "assistant";
}

ChatHistorySectionRef ChatHistorySectionRef::fromJson(const json::Value& v) {
  // The values are matched by position. Start and end share a type, as do title and description,
  // so swapping two of them would still compile.
  return ChatHistorySectionRef{json::required<Uuid>(v, "assetID"), json::required<double>(v, "start"),
                               json::required<double>(v, "end"), json::required<std::string>(v, "title"),
                               json::required<std::string>(v, "description"), json::optional<double>(v, "score")};
}

Ordered ChatHistorySectionRef::toJson() const {
  Ordered out = Ordered::object();
  out["assetID"] = assetID.toString();
  out["start"] = finite(start, "start");
  out["end"] = finite(end, "end");
  out["title"] = title;
  out["description"] = description;
  if (score) out["score"] = finite(*score, "score");
  return out;
}

// Required fields throw when missing, while the three lists may be absent. An absent list stays
// distinct from an empty one here, and toJson keeps that distinction by omitting the key.
ChatHistoryMessage ChatHistoryMessage::fromJson(const json::Value& v) {
  ChatHistoryMessage m;
  m.id = json::required<Uuid>(v, "id");
  m.role = json::required(v, "role", readRole);
  m.text = json::required<std::string>(v, "text");
  m.timestamp = json::required(v, "timestamp", json::readReferenceDate);
  m.assetIDs = json::optional<std::vector<Uuid>>(v, "assetIDs");
  m.sections = json::optional<std::vector<ChatHistorySectionRef>>(v, "sections");
  m.beatRefs = json::optional<std::vector<catalogkit::BeatRef>>(v, "beatRefs");
  return m;
}

Ordered ChatHistoryMessage::toJson() const {
  Ordered out = Ordered::object();
  out["id"] = id.toString();
  out["role"] = std::string(toRaw(role));
  out["text"] = text;
  out["timestamp"] = referenceDate(timestamp);
  if (assetIDs) out["assetIDs"] = arrayJson(*assetIDs, idJson);
  if (sections) out["sections"] = arrayJson(*sections, [](const ChatHistorySectionRef& s) { return s.toJson(); });
  if (beatRefs) out["beatRefs"] = arrayJson(*beatRefs, beatRefJson);
  return out;
}

ChatConversation ChatConversation::fromJson(const json::Value& v) {
  ChatConversation c;
  c.id = json::required<Uuid>(v, "id");
  c.title = json::required<std::string>(v, "title");
  c.messages = json::required<std::vector<ChatHistoryMessage>>(v, "messages");
  c.timestamp = json::required(v, "timestamp", json::readReferenceDate);
  c.preview = json::required<std::string>(v, "preview");
  return c;
}

// Nested messages are converted by their own toJson, so one non-finite number in any section makes
// the whole conversation throw.
Ordered ChatConversation::toJson() const {
  Ordered out = Ordered::object();
  out["id"] = id.toString();
  out["title"] = title;
  out["messages"] = arrayJson(messages, [](const ChatHistoryMessage& m) { return m.toJson(); });
  out["timestamp"] = referenceDate(timestamp);
  out["preview"] = preview;
  return out;
}

// Throws on malformed text or fields; the caller decides what a failure means.
std::vector<ChatConversation> decodeConversations(std::string_view bytes) {
  return json::Codec<std::vector<ChatConversation>>::read(json::parse(bytes));
}

std::string encodeConversations(const std::vector<ChatConversation>& conversations) {
  return arrayJson(conversations, [](const ChatConversation& c) { return c.toJson(); }).dump();
}

// The encodeColumn overloads share one name so that a template caller can pick the right one from
// the list's element type.
std::string encodeColumn(const std::vector<Uuid>& ids) { return arrayJson(ids, idJson).dump(); }

std::string encodeColumn(const std::vector<ChatHistorySectionRef>& sections) {
  return arrayJson(sections, [](const ChatHistorySectionRef& s) { return s.toJson(); }).dump();
}

std::string encodeColumn(const std::vector<catalogkit::BeatRef>& beatRefs) {
  return arrayJson(beatRefs, beatRefJson).dump();
}

// Builds a message from its table row without throwing on bad column text. For example, a sections
// column holding "{}" gives no sections, while "[]" gives an empty list.
ChatHistoryMessage makeHistoryMessage(const catalogkit::CatalogStore::StoredChatMessage& row) {
  ChatHistoryMessage m;
  m.id = row.id;
  // Any stored role other than "user" reads as assistant, unlike readRole, which rejects unknown
  // names.
  m.role = row.role == "user" ? ChatHistoryMessage::Role::user : ChatHistoryMessage::Role::assistant;
  m.text = row.content;
  m.timestamp = row.createdAt;
  m.assetIDs = decodeColumn<Uuid>(row.assetIDsJSON, json::Codec<Uuid>::read);
  m.sections = decodeColumn<ChatHistorySectionRef>(row.sectionsJSON, ChatHistorySectionRef::fromJson);
  m.beatRefs = decodeColumn<catalogkit::BeatRef>(row.beatRefsJSON, catalogkit::BeatRef::fromJson);
  // An absent list is stored as "[]", so an empty result is turned back into none. This is done
  // for beat references only: asset ids and sections stay present but empty.
  if (m.beatRefs && m.beatRefs->empty()) m.beatRefs = std::nullopt;
  return m;
}

}  // namespace vantorel::app
