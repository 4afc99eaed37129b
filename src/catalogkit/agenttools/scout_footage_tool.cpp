/*
 * Turns a free-text brief into a few search texts, ranks the whole library against each, and folds
 * the hits into one numbered list with a matching payload. ScoutFootageTool::angles builds the
 * texts with the helpers above it, and run hands them to tasks in batches, then merges, sorts and
 * cuts what comes back. The merge starts only after the last batch has been collected and goes
 * through the slots in angle order, so task timing does not decide ties. run changes no member of
 * the tool.
 */
#include "catalogkit/agenttools/scout_footage_tool.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "catalogkit/agenttools/clip_ref_format.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "platform/concurrency/task_group.h"
#include "platform/foundation/text.h"
#include "platform/foundation/text_join.h"

namespace vantorel::catalogkit {
namespace {

// Holds lower-case words only, so a word has to be lower-cased before the lookup. The set is built
// once, on first use.
const std::set<std::string, std::less<>>& stopWords() {
  static const std::set<std::string, std::less<>> words{
      "a",     "an",    "the",   "my",    "our",    "your",   "for",   "of",      "to",      "in",   "on",
      "at",    "with",  "and",   "or",    "about",  "from",   "into",  "some",    "any",     "make", "made",
      "build", "get",   "find",  "need",  "needs",  "want",   "video", "videos",  "clip",    "clips",
      "footage", "edit", "edits", "reel", "reels",  "short",  "shorts", "montage", "project"};
  return words;
}

// Marks count as part of a word so that a combining accent does not split the word it sits in.
bool isWordCodePoint(char32_t c) { return text::isAlphabetic(c) || text::isMark(c) || text::isNumber(c); }

// Cuts the text at each code point that is not a letter, mark or number and drops the separators,
// so "b-roll, rain" gives "b", "roll" and "rain". Working on code points rather than bytes keeps
// non-ASCII letters whole.
std::vector<std::string> words(std::string_view lowered) {
  std::vector<std::string> out;
  const std::u32string points = text::codePoints(lowered);
  std::size_t i = 0;
  while (i < points.size()) {
    if (!isWordCodePoint(points[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < points.size() && isWordCodePoint(points[end])) ++end;
    out.push_back(text::fromCodePoints(std::u32string_view(points).substr(i, end - i)));
    i = end;
  }
  return out;
}

std::string joinRange(const std::vector<std::string>& items, std::size_t begin, std::size_t end) {
  return text::joined(std::vector<std::string>(items.begin() + static_cast<std::ptrdiff_t>(begin),
                                               items.begin() + static_cast<std::ptrdiff_t>(end)),
                      " ");
}

// NaN needs its own test because score < 0 is false for it. Only the payload gets this value;
// merging and sorting use the raw score.
double payloadScore(double score) { return std::isnan(score) || score < 0 ? 0.0 : score; }

}  // namespace

ScoutFootageTool::ScoutFootageTool(std::shared_ptr<const CatalogToolServices> services, int maxConcurrentQueries)
    : services_(std::move(services)), maxConcurrentQueries_(std::max(maxConcurrentQueries, 1)) {}

agent::ToolDescription ScoutFootageTool::description() {
  return {"Sweep the whole library from several search angles at once for a project brief (multiple searches, "
          "deduped, ranked).",
          "a single specific search \xE2\x80\x94 use search_footage; anything not about the user's own footage."};
}

// For "upbeat travel montage with water shots" the stop words montage and with fall out, which
// gives "upbeat travel water shots", "upbeat travel", "water shots" and the whole lower-cased
// brief.
std::vector<std::string> ScoutFootageTool::angles(std::string_view brief) {
  const std::string lowered = text::toLower(brief);
  std::vector<std::string> kept;
  for (std::string& word : words(lowered)) {
    if (!stopWords().contains(word)) kept.push_back(std::move(word));
  }
  const std::size_t n = kept.size();
  std::vector<std::string> offered{joinRange(kept, 0, n)};
  if (n >= 2) {
    // Rounding up gives the odd word to the first half: three words split into two and one.
    const std::size_t half = (n + 1) / 2;
    offered.push_back(joinRange(kept, 0, half));
    offered.push_back(joinRange(kept, half, n));
  }
  // Offered last, so a brief made of stop words alone still yields an angle; the empty join
  // offered before it is dropped below.
  offered.push_back(lowered);
  std::vector<std::string> out;
  for (const std::string& text : offered) {
    std::string trimmed = text::trimWhitespaceAndNewlines(text);
    if (trimmed.empty() || out.size() >= 4) continue;
    // A one-word brief such as "drone" offers the same text twice and ends up with a single angle.
    if (std::find(out.begin(), out.end(), trimmed) == out.end()) out.push_back(std::move(trimmed));
  }
  return out;
}

agent::ToolResponse ScoutFootageTool::run(const Params& params, const agent::ToolContext&, std::stop_token stop) const {
  const std::string brief = text::trimWhitespaceAndNewlines(params.brief);
  if (brief.empty()) {
    return {"Empty brief \xE2\x80\x94 describe what the project needs in a few plain words.", std::nullopt, false, false};
  }
  const std::vector<std::string> angleTexts = angles(brief);
  // library has to stay in scope for the whole run, since clips and the tasks refer to the vector
  // behind it.
  const auto library = services_->sharedAssets();
  const std::vector<VideoAsset>& clips = *library;
  if (clips.empty()) return {"The library is empty \xE2\x80\x94 no clips to scout.", makePayload(ClipListPayload{}), false, false};

  // With no embedded clip there is nothing to compare a query vector with, so the embedding calls
  // are skipped and the ranking gets an empty vector.
  const bool anyEmbedded = services_->hasQueryEmbedder() && std::any_of(clips.begin(), clips.end(), [](const VideoAsset& c) {
                             return !c.insights.embedding.empty();
                           });
  // One slot per angle: completion order never changes the outcome.
  std::vector<std::vector<ScoredClip>> slots(angleTexts.size());
  const std::size_t batch = static_cast<std::size_t>(maxConcurrentQueries_);
  // Each batch is drained before the next one starts, which keeps at most maxConcurrentQueries_
  // angles in flight. Four angles with a limit of 3 run as three, then one.
  for (std::size_t from = 0; from < angleTexts.size(); from += batch) {
    TaskGroup<std::pair<std::size_t, std::vector<ScoredClip>>> group(stop);
    for (std::size_t i = from; i < std::min(from + batch, angleTexts.size()); ++i) {
      group.spawn([this, &angleTexts, &clips, anyEmbedded, i](std::stop_token childStop) {
        const std::string& angle = angleTexts[i];
        std::vector<float> queryVector;
        if (anyEmbedded) queryVector = services_->embedQuery(angle, childStop);
        // Each position pairs an index into clips with a score. The loop below takes the first
        // hitsPerAngle entries as they come, so it relies on best-first order.
        const auto positions = HybridScoring::rankPositions(angle, queryVector, HybridScoring::QuerySpace::local,
                                                            clips, services_->lexicalWeight(),
                                                            services_->vectorWeight());
        std::vector<ScoredClip> ranked;
        for (std::size_t k = 0; k < std::min<std::size_t>(positions.size(), hitsPerAngle); ++k) {
          ranked.emplace_back(clips[positions[k].first], positions[k].second);
        }
        return std::make_pair(i, std::move(ranked));
      });
    }
    while (auto done = group.next()) slots[done->first] = std::move(done->second);
  }

  std::vector<Merged> merged;
  std::map<std::string, std::size_t, std::less<>> byStem;
  for (std::size_t a = 0; a < slots.size(); ++a) {
    for (auto& [clip, score] : slots[a]) {
      std::string key = ClipRefFormat::stem(clip);
      // byStem holds indexes into merged, which stay valid while the vector grows. A better hit
      // replaces its entry in place, even when it is another clip with the same stem; on equal
      // scores the strict comparison leaves the earlier angle's hit.
      const auto it = byStem.find(key);
      if (it == byStem.end()) {
        byStem.emplace(std::move(key), merged.size());
        merged.push_back(Merged{clip, score, angleTexts[a]});
      } else if (score > merged[it->second].score) {
        merged[it->second] = Merged{clip, score, angleTexts[a]};
      }
    }
  }
  if (merged.empty()) {
    return {"No clips matched any scouted angle for: " + brief + ". Angles tried: " +
                text::joined(angleTexts, " \xC2\xB7 ") + ".",
            makePayload(ClipListPayload{}), false, false};
  }
  // Stems are unique in merged, so clips with equal scores still get one fixed order.
  std::stable_sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) {
    if (a.score != b.score) return a.score > b.score;
    return ClipRefFormat::stem(a.asset) < ClipRefFormat::stem(b.asset);
  });

  const std::size_t shown = std::min(merged.size(), listed);
  // Counts merged hits that did not fit, not the rest of the library: 15 merged stems show 12 and
  // drop 3.
  const std::size_t dropped = merged.size() - shown;
  // Looks at the whole library, so a stem shared with a clip outside the list is still known as a
  // duplicate.
  const ClipRefFormat::StemSet duplicates = ClipRefFormat::duplicateStems(clips);
  std::string out = "Scouted " + std::to_string(angleTexts.size()) + " angle" + (angleTexts.size() == 1 ? "" : "s") +
                    " for \"" + brief + "\" \xE2\x80\x94 " + std::to_string(shown) + " clip" + (shown == 1 ? "" : "s") + ":";
  ClipListPayload payload;
  for (std::size_t i = 0; i < shown; ++i) {
    // The printed ref names the clip that scored, also when its stem is shared.
    out += "\n" + clipListLine(i + 1, merged[i].asset, duplicates);
    payload.clips.push_back({merged[i].asset.id().toString(), ClipRefFormat::stem(merged[i].asset),
                             payloadScore(merged[i].score)});
  }
  if (dropped > 0) {
    out += "\n+" + std::to_string(dropped) + " more \xE2\x80\x94 narrow the brief or use search_footage for one angle.";
  }
  payload.droppedCount = static_cast<std::int64_t>(dropped);
  return {std::move(out), makePayload(payload), false, false};
}

}  // namespace vantorel::catalogkit
