// The one-time import of the old director chat into agent threads.
#include <algorithm>

#include "catalogkit/agentstore/agent_event_store.h"
#include "catalogkit/agentstore/legacy_chat_migration.h"
#include "catalogkit/agenttools/beatsheet_tool.h"
#include "catalogkit/agenttools/clip_ref_format.h"
#include "catalogkit/search/beat_ref.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "platform/foundation/json_schema.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

using agent::AgentEvent;
using OrderedJson = JSONSchema::Json;

// One element of an old message's sections column.
LegacyCardsPayload::SectionRef legacySection(const json::Value& v) {
  // A missing or mistyped required key throws; inside decodeColumn that empties the whole sections
  // column, not just this element.
  return LegacyCardsPayload::SectionRef{json::required<Uuid>(v, "assetID"), json::required<double>(v, "start"),
                                        json::required<double>(v, "end"), json::required<std::string>(v, "title"),
                                        json::required<std::string>(v, "description"),
                                        json::optional<double>(v, "score")};
}

// A column that does not decode counts as empty.
template <typename T, typename Read>
std::vector<T> decodeColumn(const std::string& text, Read read) {
  // Decoding is all or nothing: with three ids of which one is malformed, the throw discards the
  // two good ones as well. Valid JSON that is not an array also gives an empty list.
  try {
    const json::Value v = json::parse(text);
    if (!v.is_array()) return {};
    std::vector<T> out;
    for (const json::Value& item : v) out.push_back(read(item));
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

// The order of these assignments is the key order that toJsonText promises. Writing a number can
// throw, which legacyMessageEvents catches around encodePayloadJSON.
OrderedJson sectionJson(const LegacyCardsPayload::SectionRef& s) {
  OrderedJson out = OrderedJson::object();
  out["assetID"] = s.assetID.toString();
  out["start"] = agent::ArgumentCoding<double>::write(s.start);
  out["end"] = agent::ArgumentCoding<double>::write(s.end);
  out["title"] = s.title;
  out["description"] = s.description;
  if (s.score) out["score"] = agent::ArgumentCoding<double>::write(*s.score);
  return out;
}

// The payload is written as ordered text, then parsed and dumped again, so the stored arguments
// have the form json::dump produces. A failure gives an empty object instead of an exception, and
// the tool call event is still recorded.
std::string sortedArguments(const BeatsheetPayload& payload) {
  try {
    return json::dump(json::parse(agent::orderedJsonText(agent::ArgumentCoding<BeatsheetPayload>::write(payload))));
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace

// A user message becomes exactly one event. Any other message can yield, in this order, its text,
// an error, a beatsheet call with its result, and a cards call with its result. All of them carry
// the message's createdAt, so their order in the vector is what tells them apart in time.
LegacyMessageEvents legacyMessageEvents(const CatalogStore::StoredChatMessage& m) {
  LegacyMessageEvents out;
  // Only the text events pass the old message's id on. The others get a random id, so converting
  // the same message twice gives different ids for them.
  const auto event = [&](AgentEvent::Payload payload, std::optional<Uuid> id = std::nullopt) {
    out.events.emplace_back(std::move(payload), id.value_or(Uuid::random()), m.createdAt);
  };
  // Old rows may hold malformed UTF-8; events must read back exactly as they were written.
  const std::string content = validUtf8Text(m.content);
  // The role is compared exactly; every other value takes the assistant path below.
  if (m.role == "user") {
    event(AgentEvent::UserMessage{content}, m.id);
    return out;
  }
  const std::vector<BeatRef> decoded = decodeColumn<BeatRef>(m.beatRefsJSON, BeatRef::fromJson);
  const HybridSearchService::BeatExtraction extracted = HybridSearchService::extractBeatRefs(content);
  // Refs stored in the column win, and refs found in the text are used only when the column
  // decodes to nothing. Whichever source supplied them, the extracted display text replaces the
  // content as soon as there are refs; without refs the content is shown unchanged.
  const std::vector<BeatRef>& refs = decoded.empty() ? extracted.beats : decoded;
  const std::string& display = refs.empty() ? content : extracted.displayText;

  // A message whose display text is blank gets no text event, but its cards and beatsheet are
  // still converted.
  if (!text::trimWhitespaceAndNewlines(display).empty()) event(AgentEvent::AssistantText{display}, m.id);
  // The whole content must equal the known failure text. Since that text is not blank, the message
  // normally appears both as assistant text and as an engine failure.
  if (content == kLegacySearchFailureText) {
    event(agent::TypedAgentError(agent::TypedAgentError::EngineFailure{content}));
  }
  const std::string messageID = m.id.toString();
  if (!refs.empty()) {
    BeatsheetPayload sheet{"", "", 0, {}};
    for (const BeatRef& ref : refs) {
      BeatsheetPayload::Beat beat{ref.beat, ref.desc.value_or(""), std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt};
      const std::string type = text::toLower(ref.type);
      // The type decides first, ignoring case, and a colon in the ref decides otherwise. Type
      // "Scene" with ref "GX010286" goes to scene_ref, type "clip" with "GX010286:12" also goes
      // there because of the colon, and type "clip" with "GX010286" goes to clip_ref.
      if (type == "scene" || type == "section" || ref.ref.find(':') != std::string::npos) {
        beat.scene_ref = ref.ref;
      } else {
        beat.clip_ref = ref.ref;
      }
      sheet.beats.push_back(std::move(beat));
    }
    // Call and result are paired by this id. It is built from the message id, so it is the same on
    // each conversion, and its prefix keeps it apart from the cards call of the same message.
    const std::string callID = "legacy-beatsheet-" + messageID;
    event(agent::ToolCallEvent{callID, "deliver_beatsheet", sortedArguments(sheet), false, false, std::nullopt});
    std::optional<agent::UIPayload> ui;
    // A sheet that cannot be encoded leaves ui empty. The result event below is still added, so
    // the call never stands without its result.
    try {
      ui = BeatsheetPayload::jsonData("deliver_beatsheet", sheet);
    } catch (const std::exception&) {
    }
    // A display payload: legacy sheets carry no brief or duration and are never validated again.
    event(agent::ToolResultEvent{callID, "deliver_beatsheet",
                                 "Deliverable deliver_beatsheet accepted. (migrated from legacy chat history)", false,
                                 true, false, std::move(ui)});
    out.synthesizedBeatsheet = true;
  }
  // The two columns are decoded separately, so a broken sections column does not cost the message
  // its clips.
  const std::vector<Uuid> clips = decodeColumn<Uuid>(m.assetIDsJSON, json::Codec<Uuid>::read);
  const std::vector<LegacyCardsPayload::SectionRef> sections =
      decodeColumn<LegacyCardsPayload::SectionRef>(m.sectionsJSON, legacySection);
  if (!clips.empty() || !sections.empty()) {
    const std::string callID = "legacy-cards-" + messageID;
    event(agent::ToolCallEvent{callID, "legacy_cards", "{}", false, false, std::nullopt});
    std::optional<agent::UIPayload> ui;
    try {
      ui = encodePayloadJSON("legacy_cards", clips, sections);
    } catch (const std::exception&) {
    }
    // The plural follows the number of sections alone: 2 clips and 3 sections give "2 clip and 3
    // scene references", and a count of 0 also takes the "s".
    const std::string text = std::to_string(clips.size()) + " clip and " + std::to_string(sections.size()) +
                             " scene reference" + (sections.size() == 1 ? "" : "s") +
                             " (migrated from legacy chat history)";
    event(agent::ToolResultEvent{callID, "legacy_cards", text, false, true, false, std::move(ui)});
  }
  return out;
}

std::string LegacyCardsPayload::toJsonText() const {
  OrderedJson out = OrderedJson::object();
  OrderedJson ids = OrderedJson::array();
  for (const Uuid& id : assetIDs) ids.push_back(id.toString());
  out["assetIDs"] = std::move(ids);
  OrderedJson list = OrderedJson::array();
  for (const SectionRef& s : sections) list.push_back(sectionJson(s));
  out["sections"] = std::move(list);
  return agent::orderedJsonText(out);
}

LegacyCardsPayload LegacyCardsPayload::fromJson(const json::Value& v) {
  return LegacyCardsPayload{json::required<std::vector<Uuid>>(v, "assetIDs"),
                            json::required(v, "sections", [](const json::Value& list) {
                              if (!list.is_array()) json::detail::throwWrongType("an array", list);
                              std::vector<SectionRef> out;
                              // Stricter than decodeColumn: one bad section throws out of the
                              // whole payload instead of giving an empty list.
                              for (const json::Value& item : list) out.push_back(legacySection(item));
                              return out;
                            })};
}

agent::UIPayload encodePayloadJSON(std::string kind, const std::vector<Uuid>& assetIDs,
                                   const std::vector<LegacyCardsPayload::SectionRef>& sections) {
  return agent::UIPayload{std::move(kind), LegacyCardsPayload{assetIDs, sections}.toJsonText()};
}

// Returns true only when this call wrote the thread, and false when its marker was already there.
// The caller uses that to decide whether its own cached entries for the thread are out of date.
bool AgentEventStore::importLegacyConversation(CatalogStore& store,
                                               const CatalogStore::StoredChatConversation& conversation,
                                               LegacyChatMigrationReport& report) {
  const std::string thread = conversation.id.toString();
  // Each conversation is marked once its thread is written: after a failed run the user may
  // have gone on in an imported thread, and importing it again would erase that.
  const std::string imported = std::string(kLegacyChatMigrationName) + ":" + thread;
  const std::vector<CatalogStore::StoredChatMessage> messages = store.chatMessages(conversation.id);
  report.migratedMessages += static_cast<std::int64_t>(messages.size());
  std::vector<CatalogStore::NewAgentEvent> rows;
  for (const CatalogStore::StoredChatMessage& message : messages) {
    // All messages are converted before anything is written, so the replacement below receives the
    // complete thread at once.
    const LegacyMessageEvents converted = legacyMessageEvents(message);
    if (converted.synthesizedBeatsheet) ++report.synthesizedBeatsheets;
    for (const AgentEvent& event : converted.events) rows.push_back(rowOf(event));
  }
  ++report.migratedConversations;
  // The check comes after the counting, so the report covers conversations imported earlier too.
  // With three conversations of which two are already marked, a resumed run writes one thread and
  // reports three.
  if (store.hasAgentMigration(imported)) return false;
  // Replacing, not appending: a run that stopped between writing the thread and marking it
  // left rows that this transaction takes the place of, so no conversation is imported twice.
  store.replaceAgentEvents(thread, rows);
  store.upsertAgentThread(thread, conversation.title, dates::toMillis(conversation.createdAt),
                          dates::toMillis(conversation.updatedAt));
  // The marker goes last. Set any earlier, a failure in the writes above would leave a
  // conversation marked as imported without its full thread.
  store.markAgentMigration(imported);
  return true;
}

// Imports only the chosen conversations into the given store. Ids that match no conversation are
// ignored, and a repeated id imports once because the loop runs over the conversations. The
// overall marker is neither read nor set, so migrateLegacyChat can still run later and will pass
// over the threads marked here.
LegacyChatMigrationReport AgentEventStore::importLegacyConversations(CatalogStore& store,
                                                                     const std::vector<Uuid>& conversationIDs) {
  LegacyChatMigrationReport report;
  std::vector<CatalogStore::StoredChatConversation> conversations = store.chatConversations();
  std::reverse(conversations.begin(), conversations.end());  // least recently updated first
  for (const CatalogStore::StoredChatConversation& conversation : conversations) {
    if (std::find(conversationIDs.begin(), conversationIDs.end(), conversation.id) == conversationIDs.end()) continue;
    importLegacyConversation(store, conversation, report);
  }
  return report;
}

// Runs under dbMutex_ from the first marker check to the last write. Once the overall marker is
// set, later calls return at once with skipped true and zero counts, without reading the old chat.
LegacyChatMigrationReport AgentEventStore::migrateLegacyChat() {
  std::lock_guard db(dbMutex_);
  const std::string marker(kLegacyChatMigrationName);
  if (store_->hasAgentMigration(marker)) return LegacyChatMigrationReport{true, 0, 0, 0};

  LegacyChatMigrationReport report;
  std::vector<CatalogStore::StoredChatConversation> conversations = store_->chatConversations();
  std::reverse(conversations.begin(), conversations.end());  // least recently updated first
  for (const CatalogStore::StoredChatConversation& conversation : conversations) {
    if (importLegacyConversation(*store_, conversation, report)) {
      const std::string thread = conversation.id.toString();
      // The rows these entries refer to have just been replaced, so they must not outlive the
      // import. When importLegacyConversation returns false the thread was left alone and its
      // entries still hold.
      std::erase_if(writtenSeqByID_, [&](const auto& entry) { return entry.second.thread == thread; });
    }
  }
  // Reached only when no conversation threw. After a failure the overall marker stays unset, and
  // the next run goes through the list again, with the per-conversation markers protecting
  // finished threads.
  store_->markAgentMigration(marker);
  logger_->info([&] {
    return "[AgentEventStore] Legacy chat migration: " + std::to_string(report.migratedConversations) +
           " conversations, " + std::to_string(report.migratedMessages) + " messages, " +
           std::to_string(report.synthesizedBeatsheets) + " beatsheets";
  });
  return report;
}

}  // namespace vantorel::catalogkit
