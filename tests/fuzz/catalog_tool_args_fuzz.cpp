// What the model writes back to the catalog tools: a clip or scene reference, and the JSON
// arguments of search_footage, get_scenes and deliver_beatsheet, run over a small catalog file.
// References never throw; get_scenes arguments decode from any JSON; a beat sheet is accepted or
// refused with one of its three errors; every text and payload is valid UTF-8 and every payload
// reads back.
//
// Input: the bytes are the reference text, and the JSON arguments of the three tools.
#include "fuzz_target.h"

#include <memory>
#include <string>
#include <vector>

#include "catalogkit/agenttools/beatsheet_tool.h"
#include "catalogkit/agenttools/get_scenes_tool.h"
#include "catalogkit/agenttools/search_footage_tool.h"
#include "catalogkit/data/file_url.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/json.h"
#include "platform/foundation/text.h"

namespace {

namespace ck = vantorel::catalogkit;
using vantorel::Uuid;

ck::VideoAsset clip(const std::string& path, const std::string& summary, std::vector<float> embedding) {
  auto insights = ck::VideoAsset::AIInsights::empty();
  insights.summary = summary;
  insights.embedding = std::move(embedding);
  insights.scenes = {{0, 4.5, "Open", "A wide\nopening", std::nullopt, std::nullopt}};
  ck::VideoAsset::MediaMetadata metadata;
  metadata.duration = 12;
  metadata.creationDate = vantorel::dates::fromMillis(1783209600000);
  metadata.cameraModel = "GoPro HERO12";
  return ck::VideoAsset(Uuid::random(), ck::fileUrlFromPath(path), path, std::nullopt, metadata, insights,
                        ck::VideoAsset::Category::bRoll, vantorel::dates::fromMillis(1714564800000));
}

struct Library {
  std::vector<ck::VideoAsset> clips;
  std::shared_ptr<ck::CatalogToolServices> services;
  ck::CatalogRefSnapshot snapshot;

  Library() {
    clips = {clip("/f/A/C0001.MP4", "surf at dawn", {1, 0}), clip("/f/B/C0001.MP4", "surf at dusk", {0, 1}),
             clip("/f/caf\xC3\xA9 x.mov", "harbour boats", {})};
    auto store = std::make_shared<ck::CatalogStore>(vantorel::fuzz::scratchFolder() + "/catalog.sqlite3",
                                                    std::make_shared<vantorel::Logger>());
    for (const auto& c : clips) store->upsert(c);
    services = std::make_shared<ck::CatalogToolServices>(
        store, [this] { return clips; }, [](const std::string&, std::stop_token) { return std::vector<float>{1, 1}; },
        0.15, 0.65);
    snapshot = ck::CatalogRefSnapshot::load(*store);
  }
};

void checkResponse(const vantorel::agent::ToolResponse& r) {
  FUZZ_CHECK(vantorel::text::isValidUtf8(r.modelText));
  if (!r.uiPayload) return;
  FUZZ_CHECK(vantorel::text::isValidUtf8(r.uiPayload->data));
  if (r.uiPayload->kind == "clip_list") {
    (void)r.uiPayload->decode<ck::ClipListPayload>();
  } else {
    FUZZ_CHECK(r.uiPayload->kind == "scene_list");
    (void)r.uiPayload->decode<ck::SceneListPayload>();
  }
}

}  // namespace

VANTOREL_FUZZ_TARGET(catalog_tool_args) {
  if (size > 16 * 1024) return 0;
  static Library library;
  const std::string input(vantorel::fuzz::text(data, size));

  const auto parsed = ck::ClipRefFormat::parse(input);
  if (parsed) FUZZ_CHECK(parsed->stemPart.find(':') == std::string::npos);
  if (const ck::VideoAsset* found = ck::ClipRefFormat::resolve(input, library.clips)) {
    FUZZ_CHECK(ck::ClipRefFormat::stem(*found) ==
               vantorel::text::toNfc(ck::validUtf8Text(ck::ClipRefFormat::baseName(input))));
  }
  FUZZ_CHECK(vantorel::text::isValidUtf8(ck::ClipRefFormat::notFoundMessage(input)));
  if (parsed && parsed->start) (void)ck::ClipRefFormat::timecode(*parsed->start);

  const vantorel::agent::AnyAgentTool scenes(ck::GetScenesTool{library.services});
  const vantorel::agent::AnyAgentTool search(ck::SearchFootageTool{library.services});
  try {
    checkResponse(scenes.run(input, {}, {}));
  } catch (const vantorel::agent::DecodingError&) {
    // Only text that is no JSON at all fails; any JSON value reads as some list of references.
    bool readsAsJson = true;
    try {
      (void)vantorel::json::parse(input);
    } catch (const std::exception&) {
      readsAsJson = false;
    }
    FUZZ_CHECK(!readsAsJson);
  }
  try {
    checkResponse(search.run(input, {}, {}));
  } catch (const vantorel::agent::DecodingError&) {
    // Arguments that do not fit are refused before the run, by the executor's wording.
  }
  const auto beatsheet = vantorel::agent::AnyAgentTool::fromAnswerTool(
      ck::DeliverBeatsheetTool{[] { return library.snapshot; }});
  try {
    const auto accepted = beatsheet.run(input, {}, {});
    FUZZ_CHECK(accepted.stopTurn && accepted.uiPayload);
    FUZZ_CHECK(accepted.uiPayload->decode<ck::BeatsheetPayload>() ==
               vantorel::agent::decodeArguments<ck::BeatsheetPayload>(input));
  } catch (const vantorel::agent::DecodingError&) {
  } catch (const ck::BeatsheetStructureError& e) {
    FUZZ_CHECK(!e.problems.empty());
  } catch (const ck::BeatsheetGroundingError& e) {
    FUZZ_CHECK(!e.problems.empty() && vantorel::text::isValidUtf8(e.what()));
  } catch (const ck::BeatsheetValidationError& e) {
    FUZZ_CHECK(!e.invalidRefs.empty() && vantorel::text::isValidUtf8(e.what()));
  }
  return 0;
}
