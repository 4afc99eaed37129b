#pragma once

// "deliver_beatsheet": the answer tool that ends a planning turn with a beat sheet. The sheet is
// accepted only when its structure is sound, every beat stands on real footage and every clip
// and scene reference names a clip of the catalog. The same reference check serves the other
// deliverables through CatalogDeliverableRefValidator.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/agent_event.h"
#include "agentkit/deliverable_tools.h"
#include "agentkit/tool_arguments.h"
#include "agentkit/tool_model.h"
#include "catalogkit/store/catalog_store.h"

namespace vantorel::catalogkit {

struct BeatsheetPayload {
  struct Beat {
    std::string label;
    std::string description;
    std::optional<std::string> clip_ref;
    std::optional<std::string> scene_ref;
    std::optional<std::string> time_range;
    std::optional<std::string> voiceover;
    static auto fields() {
      using agent::field;
      return std::make_tuple(
          field("label", &Beat::label, "Beat name, e.g. Hook, Build, Payoff"),
          field("description", &Beat::description, "What happens in this beat"),
          field("clip_ref", &Beat::clip_ref, "Clip stem from a tool result. Default: none."),
          field("scene_ref", &Beat::scene_ref, "Scene ref STEM:MM:SS-MM:SS from get_scenes. Default: none."),
          field("time_range", &Beat::time_range, "Optional timing on the final timeline, e.g. 0:00-0:05. Default: none."),
          field("voiceover", &Beat::voiceover,
                "Optional voiceover line spoken over this beat, when the user asks for a voiceover/script. Default: "
                "none."));
    }
    friend bool operator==(const Beat&, const Beat&) = default;
  };

  std::string brief;
  std::string platform;
  double target_duration_seconds = 0;
  std::vector<Beat> beats;
  static auto fields() {
    using agent::field;
    return std::make_tuple(
        field("brief", &BeatsheetPayload::brief, "One-line summary of what this edit is about"),
        field("platform", &BeatsheetPayload::platform, "Target platform, e.g. TikTok, YouTube, Reels"),
        field("target_duration_seconds", &BeatsheetPayload::target_duration_seconds,
              "Intended final edit length in seconds"),
        field("beats", &BeatsheetPayload::beats,
              "Ordered beats (1-20). Reference real clips by stem (clip_ref) or scene (scene_ref STEM:MM:SS-MM:SS) "
              "from prior tool results."));
  }
  friend bool operator==(const BeatsheetPayload&, const BeatsheetPayload&) = default;

  // The payload's JSON in field order under `kind`; throws json::JsonError for a duration JSON
  // has no number for.
  static agent::UIPayload jsonData(std::string kind, const BeatsheetPayload& payload);
};

// What the reference checks compare against: every live clip's stem, the ids of the clips of
// each stem, and the scene starts known for each stem.
struct CatalogRefSnapshot {
  std::set<std::string, std::less<>> stems;
  std::map<std::string, std::vector<double>, std::less<>> sceneStartsByStem;
  std::map<std::string, std::vector<std::string>, std::less<>> lowerIdsByStem;

  // Clips, then section rows; a stem without section rows takes the scenes of its clip's full
  // record (a failed or empty fetch leaves it without). Throws what the two listings throw.
  static CatalogRefSnapshot load(const CatalogStore& store);

  // Stems of at least 3 characters in ascending order, at most 20, and then "+<n> more via
  // search_footage" for the rest.
  static std::vector<std::string> availableClipRefs(const std::set<std::string, std::less<>>& stems);

  // The stem key of a reference (the stem part, or the whole text, before its first "#") when
  // it names a clip: the key is a stem and an id suffix, if any, starts an id of that stem.
  std::optional<std::string> resolvedKey(std::string_view reference) const;
};

using SnapshotProvider = std::function<CatalogRefSnapshot()>;

class BeatsheetStructureError : public std::runtime_error {
 public:
  explicit BeatsheetStructureError(std::vector<std::string> problems);
  std::vector<std::string> problems;
  friend bool operator==(const BeatsheetStructureError& a, const BeatsheetStructureError& b) {
    return a.problems == b.problems;
  }
};

class BeatsheetGroundingError : public std::runtime_error {
 public:
  BeatsheetGroundingError(std::vector<std::string> problems, std::vector<std::string> availableClipRefs);
  std::vector<std::string> problems;
  std::vector<std::string> availableClipRefs;
  friend bool operator==(const BeatsheetGroundingError& a, const BeatsheetGroundingError& b) {
    return a.problems == b.problems && a.availableClipRefs == b.availableClipRefs;
  }
};

class BeatsheetValidationError : public std::runtime_error {
 public:
  BeatsheetValidationError(std::vector<std::string> invalidRefs, std::vector<std::string> availableClipRefs);
  std::vector<std::string> invalidRefs;
  std::vector<std::string> availableClipRefs;
  friend bool operator==(const BeatsheetValidationError& a, const BeatsheetValidationError& b) {
    return a.invalidRefs == b.invalidRefs && a.availableClipRefs == b.availableClipRefs;
  }
};

struct DeliverBeatsheetTool {
  using Payload = BeatsheetPayload;
  static constexpr std::string_view name = "deliver_beatsheet";
  static agent::ToolDescription description();

  SnapshotProvider snapshotProvider;

  // Structure (no catalog read), grounding, then references; the first stage that fails throws
  // with all of its problems. The provider's error is thrown unchanged.
  void validate(const Payload& payload) const;

  // True when the lower-cased brief says the footage does not exist yet.
  static bool isConceptualBrief(std::string_view brief);
  // The stem (as stored) that the description names as a whole word, in any letter case; stems
  // shorter than 3 characters are never named.
  static std::optional<std::string> mentionedStem(std::string_view description,
                                                  const std::set<std::string, std::less<>>& stems);
};

class CatalogDeliverableRefValidator final : public agent::DeliverableValidating {
 public:
  explicit CatalogDeliverableRefValidator(SnapshotProvider snapshotProvider)
      : snapshotProvider_(std::move(snapshotProvider)) {}

  // Refs that do not name a clip, verbatim and in order; throws what the provider throws, so
  // refs that could not be checked never pass.
  std::vector<std::string> invalidRefs(const std::vector<std::string>& refs) const override;
  // Empty when the provider throws.
  std::vector<std::string> availableRefs() const override;

 private:
  SnapshotProvider snapshotProvider_;
};

}  // namespace vantorel::catalogkit
