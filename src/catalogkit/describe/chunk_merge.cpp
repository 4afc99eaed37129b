#include <algorithm>
#include <set>

#include "catalogkit/describe/mlx_description_service.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

using Scene = MLXDescriptionService::Scene;

constexpr double kSimilarityThreshold = 0.7;
constexpr double kLargestGap = 2;

// B (later) into A: A's start and title (unless empty), the later end, the longer description.
void mergeInto(Scene& a, const Scene& b) {
  a.end = std::max(a.end, b.end);
  if (a.title.empty()) a.title = b.title;
  if (text::graphemeCount(b.description) > text::graphemeCount(a.description)) a.description = b.description;
  a.embedding.reset();
  a.cloudEmbedding.reset();
}

std::set<std::string> words(std::string_view s) {
  std::set<std::string> out;
  std::u32string word;
  for (const char32_t c : text::codePoints(text::toLower(s))) {
    if (text::isLetter(c) || text::isNumber(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      out.insert(text::fromCodePoints(word));
      word.clear();
    }
  }
  if (!word.empty()) out.insert(text::fromCodePoints(word));
  return out;
}

// Whether the windows together hold every instant of [from, to]; a tick of slack for rounding.
bool heldByWindows(double from, double to, std::vector<media::MediaTimeRange> windows) {
  constexpr double kSlack = 1.0 / 600;
  std::sort(windows.begin(), windows.end(), [](const media::MediaTimeRange& a, const media::MediaTimeRange& b) {
    return a.start.seconds() < b.start.seconds();
  });
  double reached = from;
  for (const media::MediaTimeRange& window : windows) {
    if (window.start.seconds() > reached + kSlack) break;
    reached = std::max(reached, window.endSeconds());
    if (reached + kSlack >= to) return true;
  }
  return false;
}

}  // namespace

std::vector<float> MLXDescriptionService::averageEmbeddings(const std::vector<std::vector<float>>& vectors) {
  const auto first = std::find_if(vectors.begin(), vectors.end(), [](const auto& v) { return !v.empty(); });
  if (first == vectors.end()) return {};
  const std::size_t n = first->size();
  std::vector<double> sums(n, 0);
  int k = 0;
  for (const auto& v : vectors) {
    if (v.size() != n) continue;
    for (std::size_t i = 0; i < n; ++i) sums[i] += v[i];
    ++k;
  }
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(sums[i] / k);
  return out;
}

std::optional<VideoAsset::Category> MLXDescriptionService::majorityCategory(
    const std::vector<std::pair<VideoAsset::Category, int>>& firstSeenWithCounts) {
  if (firstSeenWithCounts.empty()) return std::nullopt;
  auto winner = firstSeenWithCounts.front();
  for (const auto& candidate : firstSeenWithCounts) {
    if (candidate.second > winner.second) winner = candidate;
  }
  return winner.first;
}

std::vector<Scene> MLXDescriptionService::mergeOverlappingScenes(const std::vector<Scene>& sorted) {
  std::vector<Scene> kept;
  for (const Scene& scene : sorted) {
    if (!kept.empty() && scene.start < kept.back().end) {
      mergeInto(kept.back(), scene);
    } else {
      kept.push_back(scene);
    }
  }
  return kept;
}

std::vector<Scene> MLXDescriptionService::mergeSimilarScenes(const std::vector<Scene>& scenes, double threshold) {
  std::vector<Scene> kept;
  for (const Scene& scene : scenes) {
    if (!kept.empty() && descriptionSimilarity(kept.back().description, scene.description) >= threshold) {
      mergeInto(kept.back(), scene);
    } else {
      kept.push_back(scene);
    }
  }
  return kept;
}

std::vector<Scene> MLXDescriptionService::closeSceneGaps(std::vector<Scene> scenes, double largestGap,
                                                        const std::vector<media::MediaTimeRange>& described) {
  for (std::size_t i = 0; i + 1 < scenes.size(); ++i) {
    if (scenes[i + 1].start - scenes[i].end > largestGap &&
        heldByWindows(scenes[i].end, scenes[i + 1].start, described)) {
      scenes[i].end = scenes[i + 1].start;
      scenes[i].embedding.reset();
      scenes[i].cloudEmbedding.reset();
    }
  }
  return scenes;
}

double MLXDescriptionService::descriptionSimilarity(std::string_view a, std::string_view b) {
  const std::set<std::string> x = words(a), y = words(b);
  std::size_t shared = 0;
  for (const std::string& w : x) shared += y.count(w);
  const std::size_t all = x.size() + y.size() - shared;
  return all == 0 ? 0 : static_cast<double>(shared) / static_cast<double>(all);
}

VideoAsset::AIInsights MLXDescriptionService::mergeChunkInsights(
    const std::vector<VideoAsset::AIInsights>& chunks, const std::vector<media::MediaTimeRange>& described) const {
  VideoAsset::AIInsights merged;
  if (chunks.empty()) return merged;

  std::vector<std::string> summaries;
  std::set<std::string> tags;
  std::vector<std::vector<float>> embeddings;
  std::vector<Scene> scenes;
  std::vector<std::pair<VideoAsset::Category, int>> categories;
  for (const VideoAsset::AIInsights& chunk : chunks) {
    if (!text::trimWhitespaceAndNewlines(chunk.summary).empty()) summaries.push_back(chunk.summary);
    tags.insert(chunk.tags.begin(), chunk.tags.end());
    embeddings.push_back(chunk.embedding);
    scenes.insert(scenes.end(), chunk.scenes.begin(), chunk.scenes.end());
    if (merged.previewImagePaths.empty()) merged.previewImagePaths = chunk.previewImagePaths;
    if (chunk.sceneParseFallback.value_or(false)) merged.sceneParseFallback = true;
    if (chunk.category) {
      const auto it = std::find_if(categories.begin(), categories.end(),
                                   [&](const auto& seen) { return seen.first == *chunk.category; });
      if (it == categories.end()) {
        categories.emplace_back(*chunk.category, 1);
      } else {
        ++it->second;
      }
    }
  }
  for (std::size_t i = 0; i < summaries.size(); ++i) merged.summary += (i ? "\n\n" : "") + summaries[i];
  merged.tags.assign(tags.begin(), tags.end());
  merged.embedding = averageEmbeddings(embeddings);
  merged.category = majorityCategory(categories);

  if (!scenes.empty()) {
    std::stable_sort(scenes.begin(), scenes.end(), [](const Scene& a, const Scene& b) { return a.start < b.start; });
    scenes = mergeSimilarScenes(mergeOverlappingScenes(scenes), kSimilarityThreshold);
    if (configuration_.minimumSceneDuration > 0) scenes = normalizeScenes(std::move(scenes), configuration_.minimumSceneDuration);
    merged.scenes = closeSceneGaps(std::move(scenes), kLargestGap, described);
  }
  return merged;
}

}  // namespace vantorel::catalogkit
