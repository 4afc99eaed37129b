/*
 * Answers a question about one clip with its summary, scenes and tags as text, plus a one-clip
 * payload for display. The reference is resolved against the provider's clips; a clip with a
 * summary is answered from stored insights, and any other is described on the spot while a model
 * lease is held. Both paths build their text through the same formatter and differ only in the
 * marker on the first line. Unresolved references and unavailable analysis come back as ordinary
 * replies, not exceptions.
 */
#include "catalogkit/agenttools/analyze_clip_tool.h"

#include <algorithm>

#include "catalogkit/agenttools/clip_ref_format.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "platform/foundation/text.h"
#include "platform/foundation/text_join.h"

namespace vantorel::catalogkit {
namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";  // —

// Fits the description service to the interface the tool calls. Sharing ownership keeps the
// service alive for as long as a describer exists.
class MLXOnDemandDescriber final : public OnDemandInsightGenerating {
 public:
  explicit MLXOnDemandDescriber(std::shared_ptr<MLXDescriptionService> service) : service_(std::move(service)) {}
  void warmUp() override { service_->warmUp(); }
  VideoAsset::AIInsights generateInsights(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata,
                                          std::stop_token stop) override {
    return service_->generateInsights(url, metadata, std::move(stop));
  }

 private:
  std::shared_ptr<MLXDescriptionService> service_;
};

// A summary of only whitespace counts as none. The same test chooses the path in run and decides
// whether reply prints a summary line.
bool described(const VideoAsset::AIInsights& insights) {
  return !text::trimWhitespaceAndNewlines(insights.summary).empty();
}

}  // namespace

std::shared_ptr<OnDemandInsightGenerating> onDemandDescriber(std::shared_ptr<MLXDescriptionService> service) {
  return std::make_shared<MLXOnDemandDescriber>(std::move(service));
}

agent::ToolDescription AnalyzeClipTool::description() {
  return {"Deep-dive one specific clip: returns its full stored description and scenes, analyzing the video on demand "
          "if it hasn't been indexed.",
          "finding clips (search_footage) or when the scene list alone is enough (get_scenes)."};
}

// The marker is appended directly to the first line, so it has to bring its own leading space.
// Sections with nothing to show are left out entirely, without an empty heading.
std::string AnalyzeClipTool::reply(const VideoAsset& clip, const std::string& ref,
                                   const VideoAsset::AIInsights& insights, std::string_view marker) {
  std::vector<std::string> lines;
  lines.push_back(ref + " [" + formatCompactDuration(clip.metadata.duration) + "] (" + std::string(toRaw(clip.category)) +
                  ")" + std::string(marker));
  if (described(insights)) lines.push_back("Summary: " + cleanCatalogText(insights.summary, 400));
  if (!insights.scenes.empty()) {
    // Sorting needs a copy because the insights are const. The stable sort keeps scenes with equal
    // starts in their stored order.
    auto scenes = insights.scenes;
    std::stable_sort(scenes.begin(), scenes.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    lines.emplace_back("Scenes:");
    const std::size_t shown = std::min(scenes.size(), maxScenes);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& scene = scenes[i];
      lines.push_back(std::to_string(i + 1) + ". " + ref + ":" + ClipRefFormat::timecode(scene.start) + "-" +
                      ClipRefFormat::timecode(scene.end) + " " + std::string(kDash) + " " + validUtf8Text(scene.title) +
                      ": " + cleanCatalogText(scene.description, 140));
    }
    // With 15 scenes and maxScenes at 12, the list ends in "+3 more scenes"; with exactly 12 there
    // is no such line.
    if (scenes.size() > maxScenes) {
      lines.push_back("+" + std::to_string(scenes.size() - maxScenes) + " more scenes " + std::string(kDash) +
                      " get_scenes lists them all.");
    }
  }
  if (!insights.tags.empty()) {
    std::vector<std::string> tags;
    // Tags past maxTags are dropped without a note, unlike scenes.
    for (std::size_t i = 0; i < insights.tags.size() && i < maxTags; ++i) tags.push_back(validUtf8Text(insights.tags[i]));
    lines.push_back("Tags: " + text::joined(tags, ", "));
  }
  return text::joined(lines, "\n");
}

agent::ToolResponse AnalyzeClipTool::run(const Params& params, const agent::ToolContext&, std::stop_token stop) const {
  const std::string reference = text::trimWhitespaceAndNewlines(params.clip_ref);
  // The vector stays in this scope because found, and the clip reference made from it, are used to
  // the end of the function.
  const std::vector<VideoAsset> clips = services->assets();
  const VideoAsset* found = ClipRefFormat::resolve(reference, clips);
  if (!found) return agent::ToolResponse{ClipRefFormat::notFoundMessage(reference), std::nullopt, false, false};
  const VideoAsset& clip = *found;
  const std::string ref = ClipRefFormat::displayRef(clip, ClipRefFormat::duplicateStems(clips));
  // Built before the paths split because both successful answers attach it; the other replies
  // carry no payload.
  const auto payload = makePayload(ClipListPayload{{{clip.id().toString(), ClipRefFormat::stem(clip), 1.0}}, 0});

  if (described(clip.insights)) {
    VideoAsset::AIInsights insights = clip.insights;
    try {
      const auto full = services->withStore(
          [&](CatalogStore& store) { return store.assetForFilePath(CatalogStore::filePathOfUrl(clip.url)); });
      // The full record replaces the provider's insights only when it exists and has a summary.
      if (full && !full->insights.summary.empty()) insights = full->insights;
    } catch (const std::exception&) {
      // The provider's insights stand in for a record the store could not read.
    }
    return agent::ToolResponse{reply(clip, ref, insights, " " + std::string(kDash) + " from the index:"), payload,
                               false, false};
  }
  // An empty factory is a supported setup, so the reply tells the model how to go on instead of
  // throwing.
  if (!insightGenerator) {
    return agent::ToolResponse{ref + " hasn't been analyzed yet and on-demand analysis isn't available right now. "
                                     "Suggest the user let indexing finish, or work from the clip's name and metadata.",
                               std::nullopt, false, false};
  }
  MLXResourceGovernor& leases = governor ? *governor : MLXResourceGovernor::shared();
  // The describer is created, warmed up and run inside the lease, so none of the model work
  // happens outside it. The stop token reaches generateInsights only; warmUp takes none.
  const VideoAsset::AIInsights fresh = leases.withLease(leaseModelIDs, [&] {
    const std::shared_ptr<OnDemandInsightGenerating> generator = insightGenerator();
    generator->warmUp();
    return generator->generateInsights(std::filesystem::path(CatalogStore::filePathOfUrl(clip.url)), clip.metadata,
                                       stop);
  });
  // The fresh insights go into the text alone. Asking again about the same clip repeats the
  // analysis until its stored insights have a summary.
  return agent::ToolResponse{
      reply(clip, ref, fresh, " " + std::string(kDash) + " analyzed just now (not yet saved to the index):"), payload,
      false, false};
}

}  // namespace vantorel::catalogkit
