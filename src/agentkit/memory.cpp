/*
 * Converts memory block labels and records to and from their stored form, and decides what becomes
 * of a requested block write. MemoryPolicy::route() only judges, touching no storage, while
 * apply() acts on its verdict through the MemoryStore and words the answer for the model. One
 * label table serves both directions of the label conversion as well as RawEnum.
 */
#include "agentkit/memory.h"

#include <array>

#include "platform/foundation/text.h"

namespace vantorel::agent {
namespace {

// A new label needs a row here and a larger array size; without the row toRaw() yields an empty
// string and the text is not recognised on reading.
constexpr std::array<std::pair<MemoryBlockLabel, std::string_view>, 3> kLabels{{
    {MemoryBlockLabel::workingNotes, "working_notes"},
    {MemoryBlockLabel::projectState, "project_state"},
    {MemoryBlockLabel::creatorProfile, "creator_profile"},
}};

}  // namespace

std::span<const std::pair<MemoryBlockLabel, std::string_view>> RawEnum<MemoryBlockLabel>::table() { return kLabels; }

std::string_view toRaw(MemoryBlockLabel label) {
  for (const auto& [l, raw] : kLabels) {
    if (l == label) return raw;
  }
  return "";
}

std::optional<MemoryBlockLabel> memoryBlockLabelFromRaw(std::string_view raw) {
  for (const auto& [l, text] : kLabels) {
    if (text == raw) return l;
  }
  return std::nullopt;
}

MemoryBlockRecord MemoryBlockRecord::fromJson(const json::Value& v) {
  json::requireObject(v);
  MemoryBlockRecord r;
  r.label = json::required(v, "label", [](const json::Value& x) { return ArgumentCoding<MemoryBlockLabel>::read(x); });
  r.content = json::required<std::string>(v, "content");
  r.version = json::required<std::int64_t>(v, "version");
  r.updatedAt = json::required(v, "updatedAt", json::readReferenceDate);
  return r;
}

JSONSchema::Json MemoryBlockRecord::toJson() const {
  JSONSchema::Json v = JSONSchema::Json::object();
  v["label"] = std::string(toRaw(label));
  v["content"] = content;
  v["version"] = version;
  v["updatedAt"] = dates::toReferenceSeconds(updatedAt);
  return v;
}

MemoryPolicy::Route MemoryPolicy::route(MemoryBlockLabel label, std::string_view content) const {
  // Counts graphemes, not bytes, so an accented letter stored as two UTF-8 bytes uses up one
  // character of the cap.
  const auto count = static_cast<std::int64_t>(text::graphemeCount(content));
  // The cap itself is allowed: with a cap of 5, five characters pass and six are rejected. Testing
  // length before label means an overlong profile text is rejected and never queued.
  if (count > maxBlockCharacters) {
    return Route{Route::Kind::reject, "Content is " + std::to_string(count) + " characters; the " +
                                          std::string(toRaw(label)) + " block is capped at " +
                                          std::to_string(maxBlockCharacters) +
                                          ". Write a shorter version keeping only what matters."};
  }
  // The profile enters every later prompt and every device of the user: a model (under whatever
  // a web page or a shared title told it) only proposes, the user decides.
  if (label != MemoryBlockLabel::creatorProfile) return Route{Route::Kind::writeBlock, {}};
  return Route{Route::Kind::queueProposal, {}};
}

MemoryPolicy::Outcome MemoryPolicy::apply(MemoryBlockLabel label, const std::string& content, const AgentThreadID& thread,
                                          MemoryStore& store) const {
  Route r = route(label, content);
  switch (r.kind) {
    case Route::Kind::reject:
      // Nothing has been stored at this point; the flag lets the caller tell a refusal from a
      // queued proposal, which also leaves the block unchanged but is not an error.
      return Outcome{std::move(r.reason), true};
    case Route::Kind::queueProposal:
      store.queueProfileProposal(content, thread);
      return Outcome{"Noted as a creator-profile proposal; the user reviews it before it joins the profile. Do not retry.", false};
    case Route::Kind::writeBlock:
      if (label == MemoryBlockLabel::creatorProfile) {
        store.writeCreatorProfile(content);
      } else {
        store.write(label, content, thread);
      }
      return Outcome{"Memory block " + std::string(toRaw(label)) + " updated.", false};
  }
  return Outcome{};
}

}  // namespace vantorel::agent
