#pragma once

// How the director's tools name clips and scenes, and how the names the model writes back are
// read and placed: a stem ("C1636"), a stem with "#" and an id prefix when the library holds two
// clips of that stem ("IMG_0042#9f1c22ab"), and a scene as the clip's name with a time range
// ("C1636:00:12-00:31"). Also the two payloads that list clips and scenes for the chat.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agentkit/agent_event.h"
#include "agentkit/tool_arguments.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/answer_formatting.h"  // formatCompactDuration

namespace vantorel::catalogkit {

struct ClipRefFormat {
  ClipRefFormat() = delete;

  using StemSet = std::set<std::string, std::less<>>;

  struct Parsed {
    std::string stemPart;
    std::optional<double> start;  // seconds
    friend bool operator==(const Parsed&, const Parsed&) = default;
  };
  struct Disambiguated {
    std::string base;
    std::optional<std::string> idPrefix;
    friend bool operator==(const Disambiguated&, const Disambiguated&) = default;
  };

  // The clip's file name without its last extension, in NFC, with bytes that are no UTF-8 read as
  // U+FFFD ("a.b.mov" gives "a.b").
  static std::string stem(const VideoAsset& clip);
  // Stems that two or more of the clips carry.
  static StemSet duplicateStems(std::span<const VideoAsset> clips);
  // The stem, with "#" and the first 8 characters of the lower-case id when the stem is duplicated.
  static std::string displayRef(const VideoAsset& clip, const StemSet& duplicates);
  // Whole seconds, halves away from zero, never below 0: "00:07", "59:59", "1:02:03". A value that
  // is not finite prints as "00:00".
  static std::string timecode(double seconds);
  // The text before the first ':' and the range's start, when it reads as M:S or H:M:S. Nothing
  // when the text before the first ':' is empty.
  static std::optional<Parsed> parse(std::string_view text);
  // At the first '#': the base and the id prefix (none when empty).
  static Disambiguated splitDisambiguator(std::string_view text);
  // The clip named among `clips` (first candidate in their order), or none. Never throws.
  static const VideoAsset* resolve(std::string_view text, std::span<const VideoAsset> clips);
  // The name a reference gives, as the model wrote it (the base of its stem part).
  static std::string baseName(std::string_view text);
  static std::string notFoundMessage(std::string_view text);
};

// A catalog text as the model reads it: line feeds become spaces, the ends are trimmed, and past
// `maxCharacters` characters it is cut, trimmed of spaces again and ended with "…". Always valid
// UTF-8.
std::string cleanCatalogText(std::string_view text, std::size_t maxCharacters);

// Text that is valid UTF-8: malformed bytes (a Linux file name need not be UTF-8) become U+FFFD.
std::string validUtf8Text(std::string_view text);

// One line of a clip listing: "<position>. <ref> [<duration>] (<category><extras>) — <summary>",
// the summary cleaned and cut at 160 characters.
std::string clipListLine(std::size_t position, const VideoAsset& clip, const ClipRefFormat::StemSet& duplicates,
                         std::string_view extras = {});

struct ClipListPayload {
  static constexpr std::string_view kind = "clip_list";

  struct Clip {
    std::string id;  // canonical upper-case UUID text
    std::string stem;
    double score = 0;
    static auto fields() {
      return std::make_tuple(agent::field("id", &Clip::id, ""), agent::field("stem", &Clip::stem, ""),
                             agent::field("score", &Clip::score, ""));
    }
    friend bool operator==(const Clip&, const Clip&) = default;
  };

  std::vector<Clip> clips;
  std::int64_t droppedCount = 0;
  static auto fields() {
    return std::make_tuple(agent::field("clips", &ClipListPayload::clips, ""),
                           agent::field("droppedCount", &ClipListPayload::droppedCount, ""));
  }
  friend bool operator==(const ClipListPayload&, const ClipListPayload&) = default;
};

struct SceneListPayload {
  static constexpr std::string_view kind = "scene_list";

  struct Scene {
    std::string assetID;
    std::string sceneRef;
    double start = 0;
    double end = 0;
    std::string title;
    std::string description;
    static auto fields() {
      return std::make_tuple(agent::field("assetID", &Scene::assetID, ""),
                             agent::field("sceneRef", &Scene::sceneRef, ""),
                             agent::field("start", &Scene::start, ""), agent::field("end", &Scene::end, ""),
                             agent::field("title", &Scene::title, ""),
                             agent::field("description", &Scene::description, ""));
    }
    friend bool operator==(const Scene&, const Scene&) = default;
  };

  std::string clipStem;
  std::vector<Scene> scenes;
  static auto fields() {
    return std::make_tuple(agent::field("clipStem", &SceneListPayload::clipStem, ""),
                           agent::field("scenes", &SceneListPayload::scenes, ""));
  }
  friend bool operator==(const SceneListPayload&, const SceneListPayload&) = default;
};

// The payload under its kind, or none when it cannot be written (a score that is not finite).
template <typename P>
std::optional<agent::UIPayload> makePayload(const P& payload) {
  try {
    return agent::UIPayload::make(std::string(P::kind), payload);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vantorel::catalogkit
