/*
 * Answers a request for the scenes of named clips with a text for the model and a payload for the
 * chat. ArgumentCoding::read brings the accepted argument shapes into one list, which run trims
 * and resolves against a single list of assets. sceneRows then supplies the rows of a clip, sorted
 * by start. Clips that are unknown or have no scenes become text blocks among the others, so one
 * bad reference does not spoil the answer.
 */
#include "catalogkit/agenttools/get_scenes_tool.h"

#include <algorithm>
#include <set>

#include "platform/foundation/text.h"

namespace vantorel::agent {

// Tries a "clip_refs" array of strings, then "clip_ref", then "clip_refs" as one string. An empty
// array is accepted as it is, and "clip_ref" is then not looked at; an array with one non-string
// element is passed over entirely. No match leaves the list empty, which run answers with a hint.
catalogkit::GetScenesTool::Params ArgumentCoding<catalogkit::GetScenesTool::Params>::read(const json::Value& v) {
  Params out;
  if (!v.is_object()) return out;
  const auto list = v.find("clip_refs");
  if (list != v.end() && list->is_array() &&
      std::all_of(list->begin(), list->end(), [](const json::Value& e) { return e.is_string(); })) {
    for (const auto& e : *list) out.clip_refs.push_back(e.get<std::string>());
    return out;
  }
  if (const auto one = v.find("clip_ref"); one != v.end() && one->is_string()) {
    out.clip_refs.push_back(one->get<std::string>());
    return out;
  }
  if (list != v.end() && list->is_string()) out.clip_refs.push_back(list->get<std::string>());
  return out;
}

}  // namespace vantorel::agent

namespace vantorel::catalogkit {

namespace {

// Limits the text for the model; the payload carries the description uncut.
constexpr std::size_t kDescriptionCharacters = 140;

// Common form for both sources, so sorting and output need not know where a scene came from.
struct SceneRow {
  double start = 0;
  double end = 0;
  std::string title;
  std::string description;
};

// Section rows, else the scenes of the stored record. A failed read is logged and counts as no
// scenes, so the answer still serves the other clips.
std::vector<SceneRow> sceneRows(const CatalogToolServices& services, const VideoAsset& clip) {
  std::vector<SceneRow> rows;
  try {
    for (auto& s : services.withStore([&](CatalogStore& store) { return store.sectionsForVideoID(clip.id()); })) {
      rows.push_back({s.start, s.end, std::move(s.title), std::move(s.description)});
    }
  } catch (const std::exception& e) {
    services.logger().warning([&] { return "get_scenes: reading the sections of a clip failed: " + std::string(e.what()); });
  }
  // Also true after a failed section read, so the stored record stands in for an error as well as
  // for missing sections.
  if (rows.empty()) {
    try {
      const auto record =
          services.withStore([&](CatalogStore& store) { return store.assetForFilePath(CatalogStore::filePathOfUrl(clip.url)); });
      if (record) {
        for (const auto& s : record->insights.scenes) rows.push_back({s.start, s.end, s.title, s.description});
      }
    } catch (const std::exception& e) {
      services.logger().warning([&] { return "get_scenes: reading the stored record of a clip failed: " + std::string(e.what()); });
    }
  }
  // Stable, so scenes with equal starts keep the order in which they were read.
  std::stable_sort(rows.begin(), rows.end(), [](const SceneRow& a, const SceneRow& b) { return a.start < b.start; });
  return rows;
}

}  // namespace

agent::ToolDescription GetScenesTool::description() {
  return {"List the scenes with timecodes inside one or more named clips. Pass every clip you need in one call.",
          "open-ended searches across the library \xE2\x80\x94 use search_footage."};
}

agent::ToolResponse GetScenesTool::run(const Params& params, const agent::ToolContext&, std::stop_token) const {
  std::vector<std::string> refs;
  for (const std::string& ref : params.clip_refs) {
    std::string trimmed = text::trimWhitespaceAndNewlines(ref);
    if (!trimmed.empty()) refs.push_back(std::move(trimmed));
  }
  if (refs.empty()) {
    return {"No clip_refs given. Pass the exact stems from search_footage results, e.g. [\"C1636\", \"C2705\"].",
            std::nullopt, false, false};
  }
  // resolve returns pointers into this vector, so it must stay alive and unchanged through the
  // loop below.
  const std::vector<VideoAsset> clips = services->assets();
  // Taken over all assets and not just the named clips, so a reference is marked whenever its stem
  // is ambiguous among them.
  const ClipRefFormat::StemSet duplicates = ClipRefFormat::duplicateStems(clips);

  std::set<Uuid> listed;
  std::set<std::string> missing;
  std::vector<std::string> blocks;
  std::vector<std::string> stems;
  SceneListPayload payload;
  for (const std::string& ref : refs) {
    const VideoAsset* clip = ClipRefFormat::resolve(ref, clips);
    if (!clip) {
      // Keyed by the lower-case base name: "foo" and "FOO:00:01" give one message, in the spelling
      // that came first.
      if (missing.insert(text::toLower(ClipRefFormat::baseName(ref))).second) {
        blocks.push_back(ClipRefFormat::notFoundMessage(ref));
      }
      continue;
    }
    // Compared by id, because "C1636" and "C1636:00:12-00:31" are different references to the same
    // clip.
    if (!listed.insert(clip->id()).second) continue;
    const std::string displayed = ClipRefFormat::displayRef(*clip, duplicates);
    const std::vector<SceneRow> rows = sceneRows(*services, *clip);
    if (rows.empty()) {
      blocks.push_back(displayed +
                       " has no scene breakdown (not analyzed yet, or a single continuous shot). The whole clip can "
                       "still be referenced by its stem.");
      continue;
    }
    stems.push_back(ClipRefFormat::stem(*clip));
    std::string block = "Scenes in " + displayed + ":";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const SceneRow& row = rows[i];
      // The reference holds whole seconds in the form ClipRefFormat::parse reads back, while the
      // payload keeps the exact start and end.
      const std::string sceneRef =
          displayed + ":" + ClipRefFormat::timecode(row.start) + "-" + ClipRefFormat::timecode(row.end);
      block += "\n" + std::to_string(i + 1) + ". " + sceneRef + " \xE2\x80\x94 " + validUtf8Text(row.title) + ": " +
               cleanCatalogText(row.description, kDescriptionCharacters);
      payload.scenes.push_back(
          {clip->id().toString(), sceneRef, row.start, row.end, validUtf8Text(row.title), validUtf8Text(row.description)});
    }
    blocks.push_back(std::move(block));
  }

  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? "\n\n" : "") + blocks[i];
  std::optional<agent::UIPayload> ui;
  if (!payload.scenes.empty()) {
    // The payload has one field for the clip name, so several clips are joined as "C1636, C2705";
    // the assetID of a scene tells them apart.
    for (std::size_t i = 0; i < stems.size(); ++i) payload.clipStem += (i ? ", " : "") + stems[i];
    // May come back empty; the text is returned regardless.
    ui = makePayload(payload);
  }
  return {std::move(out), std::move(ui), false, false};
}

}  // namespace vantorel::catalogkit
