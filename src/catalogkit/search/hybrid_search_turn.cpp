// One chat message answered over the library: extraction, filter, fused signals, pool, prefetch,
// rerank or cut, sections, the answer and its beat references. Every failure inside degrades to
// a fallback, so a response always comes back.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "catalogkit/data/file_url.h"
#include "catalogkit/models/resource_governor.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "catalogkit/search/answer_formatting.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/search/ranking_order.h"
#include "catalogkit/search/score_cuts.h"
#include "catalogkit/search/search_text.h"
#include "platform/concurrency/task_group.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

// 2 GiB, or 2^31 bytes, which is one more than a signed 32-bit integer holds, hence the 64-bit
// type.
constexpr std::int64_t kTurnCacheLimitBytes = 2'147'483'648;
// With the retrieval query itself this makes at most three embeddings per turn.
constexpr std::size_t kEmbeddedParaphrases = 2;
// Shared by the lexical expansion in step 6 and the query list for the reranker in step 9, so a
// change here moves both: the reranker sees at most four queries.
constexpr std::size_t kExpansionSubQueries = 3;
// A fixed score on the fused scale. It still has to reach the configured minimum score in step 7,
// unless no candidate does.
constexpr double kSubQueryScore = 0.45;
constexpr std::size_t kPrefetchSubQueries = 4;
// Above kSubQueryScore, so a clip found for a beat sorts ahead of one added by sub-query expansion
// when both compete for a place in the pool.
constexpr double kPrefetchScore = 0.7;
constexpr std::size_t kMultiQueryPool = 25;
constexpr std::size_t kResponseClips = 20;
constexpr std::size_t kResponseSections = 20;
constexpr std::size_t kFallbackAnswerSections = 5;
constexpr const char* kEmptyMessageReply = "Tell me the story you want to cut and I'll propose an edit plan.";


// The shortest text that reads back as the same double ("0.3").
std::string shortest(double v) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code needs no check. to_chars writes no terminator, which is why the string is built
  // from the two pointers.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

// Serves as the key for spotting the same file twice. A URL that gives no path stands for itself,
// so such clips can still be compared.
std::string filePathOf(const VideoAsset& clip) {
  const auto path = pathFromFileUrl(clip.url);
  return path ? path->string() : clip.url;
}

// Both bounds are inclusive, and an empty category set lets every category through. An unknown
// duration passes a minimum of 0 or less but fails a minimum of 5, and it fails a finite maximum
// such as 60, since the clip might be longer.
bool passesFilter(const ClipFilter& filter, const VideoAsset& clip) {
  if (!filter.categories.empty() && !filter.categories.contains(clip.category)) return false;
  const auto duration = clip.metadata.duration;
  if (filter.minDuration) {
    const bool ok = duration ? *duration >= *filter.minDuration : !(*filter.minDuration > 0);
    if (!ok) return false;
  }
  if (filter.maxDuration) {
    const bool ok = duration ? *duration <= *filter.maxDuration
                             : *filter.maxDuration == std::numeric_limits<double>::infinity();
    if (!ok) return false;
  }
  return true;
}

// A filter object with no field set counts as no filter, which spares the caller copying the whole
// library into a new list.
bool filterApplies(const std::optional<ClipFilter>& filter) {
  return filter && (!filter->categories.empty() || filter->minDuration || filter->maxDuration);
}

}  // namespace

// Embeds the texts side by side and averages the results. Empty embeddings are left out so they do
// not take part in the mean. Each task captures its own copy of the text, and the group is drained
// before the mean is taken.
std::vector<float> HybridSearchService::queryVector(const std::vector<std::string>& texts, std::stop_token stop) const {
  std::vector<std::vector<float>> vectors;
  {
    TaskGroup<std::vector<float>> group(stop);
    for (const auto& text : texts) {
      group.spawn([this, text](std::stop_token childStop) { return embedder_->embed(text, childStop); });
    }
    // In the order the embeddings finish.
    while (auto vector = group.next()) {
      if (!vector->empty()) vectors.push_back(std::move(*vector));
    }
  }
  return meanVector(vectors);
}

HybridSearchResponse HybridSearchService::search(const std::string& message, const std::vector<VideoAsset>& assets,
                                                 const std::vector<CatalogStore::VideoSection>& storeSections,
                                                 const std::vector<SearchHistoryEntry>& history,
                                                 const std::vector<VideoAsset>& previousAssets,
                                                 const std::vector<SectionSearchResult>& previousSections,
                                                 TurnMode mode, const ProgressCallback& onStage,
                                                 const SearchResponseGenerating::PartialCallback& onPartial,
                                                 std::stop_token stop) const {
  // 1. Entry.
  const std::string trimmed = text::trimWhitespaceAndNewlines(message);
  // Returns before the governor or a model is touched and before a stage is reported. The message
  // goes back as it came, while the normal response at the end carries the trimmed one.
  if (trimmed.empty()) return HybridSearchResponse{message, {}, kEmptyMessageReply, false, false, {}, {}};
  governor().applyCacheLimit(kTurnCacheLimitBytes);
  const bool directorMode = mode == TurnMode::director;
  // Tells the extractor whether there is something to refer back to, and picks the intent if
  // extraction fails.
  const bool hasContext = directorMode || !previousAssets.empty();
  QueryExtraction extraction;
  try {
    extraction = queryExtractor_->extract(trimmed, history, hasContext, stop);
  } catch (const std::exception& e) {
    queryExtractor_->logger()->warning(std::string("[QueryExtractor] Failed: ") + e.what() + "; using raw query");
    // The trimmed message itself becomes the query, and everything else stays empty. Filtering,
    // expansion and prefetch are then skipped, and the turn goes on as a plain search or a
    // director turn.
    extraction = QueryExtraction{trimmed, hasContext ? SearchIntent::director : SearchIntent::retrieve,
                                 false, {}, {}, {}, std::nullopt};
  }
  // Director mode overrides the extracted intent, so the clarify branch below cannot be taken in
  // that mode.
  const SearchIntent intent = directorMode ? SearchIntent::director : extraction.intent;
  const bool isDirector = directorMode || extraction.intent == SearchIntent::director;
  // A reference into extraction, used until the sections are made, so extraction must not be moved
  // from or reassigned after this point.
  const std::string& retrievalQuery = extraction.retrievalQuery;
  logger_->info("[Chat] Query: '" + trimmed + "' → '" + retrievalQuery + "' intent=" + toRaw(intent));
  const auto cacheCheck = [this] { governor().clearIfIdle(); };

  // 2. Clarify.
  if (intent == SearchIntent::clarify) {
    // No callbacks are passed to the agent, so the whole reply is handed to onPartial in one piece
    // afterwards.
    const std::string reply = clarifierAgent_->respond(trimmed, {}, {}, {}, std::nullopt, nullptr, nullptr, stop);
    if (onPartial) onPartial(reply);
    stage(SearchStage::done(), onStage);
    cacheCheck();
    logger_->info("[Chat] Routing intent=clarify agent=ClarifierAgent (no retrieval)");
    return HybridSearchResponse{message, {}, reply, false, false, {}, {}};
  }

  // 3. Metadata filter.
  // The catalog's clips are not copied unless a filter leaves out some.
  std::vector<VideoAsset> passing;
  // Views either assets or passing. The positions used in steps 5 to 7 index this span, not
  // assets, so passing must not change once the span points at it.
  std::span<const VideoAsset> filtered = assets;
  if (filterApplies(extraction.filters)) {
    for (const auto& clip : assets) {
      if (passesFilter(*extraction.filters, clip)) passing.push_back(clip);
    }
    filtered = passing;
    logger_->info("[Chat] Metadata filter: " + std::to_string(assets.size()) + " → " + std::to_string(passing.size()) +
                  " assets");
  }

  // 4. Signals.
  const ScoreMap keyword = HybridScoring::lexicalScores(retrievalQuery, filtered);
  const auto maxLex = largestScore(keyword);
  std::vector<float> vector;
  ScoreMap cosine;
  if (embedder_) {
    stage(SearchStage::embedding(), onStage);
    std::vector<std::string> texts = {retrievalQuery};
    for (std::size_t i = 0; i < std::min(kEmbeddedParaphrases, extraction.paraphrases.size()); ++i) {
      texts.push_back(extraction.paraphrases[i]);
    }
    // The vector is kept even if no clip can be compared with it, because the section stage
    // receives it as well. Only a non-empty cosine map counts as having used the embedding.
    vector = queryVector(texts, stop);
    if (!vector.empty()) {
      cosine = cosineScores(vector, filtered);
      if (cosine.empty()) {
        logger_->warning("[Chat] Query embedded but 0/" + std::to_string(filtered.size()) +
                         " assets had a usable embedding — vector signal absent (lightweight catalog load?); "
                         "falling back to lexical ranking");
      }
    }
  }
  const bool usedEmbedding = !cosine.empty();
  const auto maxCos = largestScore(cosine);
  // The floor of 0.6 keeps weak matches from being stretched to full strength. A best cosine of
  // 0.3 scales to 0.5, while a best of 0.8 scales to 1.0.
  const double vectorDivisor = maxCos ? std::max(*maxCos, 0.6) : 0.6;

  // 5. Fusion, as positions into the filtered clips: only the pool's clips are copied.
  std::vector<std::pair<std::size_t, double>> candidates =
      fusedScorePositions(configuration_, filtered, keyword, cosine, maxLex.value_or(0), vectorDivisor);

  // 6. Sub-query expansion.
  if (!extraction.subQueries.empty()) {
    // Clips that are already candidates are skipped, so sub-queries only add clips and never raise
    // a score.
    std::unordered_set<Uuid> seen;
    for (const auto& [i, score] : candidates) seen.insert(filtered[i].id());
    std::vector<std::size_t> supplemental;
    std::unordered_set<Uuid> noted;
    for (std::size_t q = 0; q < std::min(kExpansionSubQueries, extraction.subQueries.size()); ++q) {
      const ScoreMap sub = HybridScoring::lexicalScores(extraction.subQueries[q], filtered);
      const auto best = largestScore(sub);
      // Scores are taken relative to the sub-query's best, but never to less than 1. With a best
      // of 4 a clip needs 2 to be added; with a best of 0.8 it still needs 0.5, so a weak
      // sub-query adds little.
      const double divisor = best && *best > 1 ? *best : 1;
      for (std::size_t i = 0; i < filtered.size(); ++i) {
        const Uuid& id = filtered[i].id();
        const auto it = sub.find(id);
        if (it == sub.end() || seen.contains(id) || it->second / divisor < 0.5) continue;
        // A clip matched by two sub-queries is added once, at the place of its first match.
        if (noted.insert(id).second) supplemental.push_back(i);
      }
    }
    if (!supplemental.empty()) {
      logger_->info("[Chat] Sub-query expansion added " + std::to_string(supplemental.size()) +
                    " supplemental candidate(s)");
      for (const std::size_t i : supplemental) candidates.emplace_back(i, kSubQueryScore);
    }
  }

  // 7. Minimum score and pool.
  const std::size_t limit = static_cast<std::size_t>(reranker_ ? configuration_.rerankerCandidateCount
                                                               : configuration_.maxResults);
  std::vector<std::pair<std::size_t, double>> kept;
  for (const auto& c : candidates) {
    if (c.second >= configuration_.minimumScore) kept.push_back(c);
  }
  // An empty pool would leave the turn without clips, so when no candidate reaches the minimum the
  // threshold is dropped and the ranking alone decides.
  if (kept.empty() && !candidates.empty()) {
    logger_->warning("[Chat] No candidate ≥ minimumScore (" + shortest(configuration_.minimumScore) +
                     ") — weak/absent vector signal; falling back to unfiltered ranking (" +
                     std::to_string(candidates.size()) + " candidates)");
    kept = candidates;
  }
  // Clip score order: higher first, equal scores in candidate order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<ScoredClip> pool;
  for (std::size_t k = 0; k < std::min(limit, kept.size()); ++k) pool.emplace_back(filtered[kept[k].first], kept[k].second);
  // Runs after the cut to limit, so places freed here are not refilled by lower-ranked clips.
  if (reranker_ && !isGamingQuery(retrievalQuery)) {
    std::erase_if(pool, [](const ScoredClip& c) { return isGamingClip(c.first); });
  }

  // 8. Director per-beat prefetch.
  std::optional<std::string> prefetchText;
  std::vector<VideoAsset> prefetchClips;
  // Each sub-query is looked up in the whole library rather than the filtered clips, so a beat can
  // bring in a clip the metadata filter left out.
  if (isDirector && reranker_ && !extraction.subQueries.empty() && !extraction.reuseContext) {
    std::unordered_set<Uuid> poolIds;
    for (const auto& c : pool) poolIds.insert(c.first.id());
    std::vector<std::string> texts;
    std::vector<ScoredClip> notedPairs;
    for (std::size_t q = 0; q < std::min(kPrefetchSubQueries, extraction.subQueries.size()); ++q) {
      DirectoryResult found = directorySearch(extraction.subQueries[q], assets, stop);
      texts.push_back(std::move(found.text));
      for (auto& clip : found.clips) {
        // The insert both tests and records the id, so a clip found for two beats joins the pool
        // once. The pool takes a copy, because the next line moves the clip into prefetchClips,
        // which also keeps repeats and clips already pooled.
        if (poolIds.insert(clip.id()).second && !isGamingClip(clip)) notedPairs.emplace_back(clip, kPrefetchScore);
        prefetchClips.push_back(std::move(clip));
      }
    }
    if (!texts.empty()) {
      std::string joined;
      for (const auto& t : texts) joined += (joined.empty() ? "" : "\n\n") + t;
      prefetchText = std::move(joined);
    }
    if (!notedPairs.empty()) {
      pool.insert(pool.end(), notedPairs.begin(), notedPairs.end());
      // Sorting before the cut lets beat clips displace weaker ones. With a limit of 30, a full
      // pool and 5 new clips, 35 are sorted and the last 5 fall away.
      sortByClipScore(pool);
      if (pool.size() > limit) pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(limit), pool.end());
      logger_->info("[Director] Merged " + std::to_string(notedPairs.size()) +
                    " beat-prefetch clip(s) into reranker pool (pool=" + std::to_string(pool.size()) + ")");
    }
  }

  // 9. Reranking or relevance cut.
  std::vector<ScoredClip> ranked;
  // With reuseContext the previous clips normally replace these results in step 10, so no
  // reranking is spent on them. If there are no previous clips, the cut in the other branch still
  // gives a ranking.
  if (reranker_ && !extraction.reuseContext) {
    stage(SearchStage::reranking(), onStage);
    std::vector<ScoredClip> rescored;
    if (isDirector && !extraction.subQueries.empty()) {
      std::vector<std::string> queries = {retrievalQuery};
      for (std::size_t q = 0; q < std::min(kExpansionSubQueries, extraction.subQueries.size()); ++q) {
        queries.push_back(extraction.subQueries[q]);
      }
      // Repeats go before the cap is applied, so they cannot use up places among the clips sent to
      // the reranker.
      std::unordered_set<Uuid> ids;
      std::vector<ScoredClip> distinct;
      for (const auto& c : pool) {
        if (ids.insert(c.first.id()).second) distinct.push_back(c);
      }
      if (distinct.size() > kMultiQueryPool) distinct.erase(distinct.begin() + static_cast<std::ptrdiff_t>(kMultiQueryPool), distinct.end());
      rescored = reranker_->rerankMultiQuery(queries, distinct);
    } else {
      rescored = reranker_->rerank(retrievalQuery, pool);
    }
    ranked = adaptiveMinimum(std::move(rescored), configuration_.rerankerMinScore, *logger_);
  } else {
    // One value per pool clip, in pool order, because the cut yields positions into the pool. With
    // embeddings the cut judges cosine alone: 0.45 with a divisor of 0.9 gives 0.5, and a missing
    // or negative cosine counts as 0. Otherwise it uses the fused score.
    std::vector<double> values;
    for (const auto& [clip, score] : pool) {
      if (usedEmbedding) {
        const auto c = cosine.find(clip.id());
        values.push_back((c == cosine.end() || c->second < 0 ? 0 : c->second) / vectorDivisor);
      } else {
        values.push_back(score);
      }
    }
    ranked = keepPositions(pool, relevanceCut(values, 1, configuration_.rerankerMinScore));
  }
  std::vector<VideoAsset> resultClips;
  {
    // Compares by file rather than id, so two catalog entries for one file give one result, the
    // higher-ranked. The limit counts ranked places, so a repeat shortens the list.
    std::unordered_set<std::string> paths;
    for (std::size_t i = 0; i < std::min(ranked.size(), static_cast<std::size_t>(configuration_.maxResults)); ++i) {
      if (paths.insert(filePathOf(ranked[i].first)).second) resultClips.push_back(ranked[i].first);
    }
  }

  // 10. Reuse, negative terms and sections.
  const bool reused = extraction.reuseContext && !previousAssets.empty();
  if (reused) {
    logger_->info("[Chat] reuseContext=true — bypassing hybrid results, using " + std::to_string(previousAssets.size()) +
                  " previous asset(s)");
    resultClips.assign(previousAssets.begin(),
                       previousAssets.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                    previousAssets.size(), static_cast<std::size_t>(configuration_.maxResults))));
  }
  // Terms come untrimmed from the model; a blank one would match every clip and section.
  std::vector<std::string> negatives;
  for (const auto& term : extraction.negativeTerms) {
    std::string t = search_text::lowercased(text::trimWhitespaceAndNewlines(term));
    if (!t.empty()) negatives.push_back(std::move(t));
  }
  if (!negatives.empty()) {
    // Matches text anywhere in the lower-cased summary and tags, so "car" also drops a clip tagged
    // "cartoon". Reused clips pass through here too.
    std::erase_if(resultClips, [&](const VideoAsset& clip) {
      std::string tags;
      for (const auto& tag : clip.insights.tags) tags += (tags.empty() ? "" : " ") + tag;
      const std::string text = search_text::lowercased(clip.insights.summary + " " + tags);
      return std::any_of(negatives.begin(), negatives.end(),
                         [&](const std::string& term) { return search_text::contains(text, term); });
    });
  }
  SectionStageInput sectionInput{vector,      retrievalQuery, filtered, storeSections, assets, resultClips,
                                 negatives,   reranker_ && !extraction.reuseContext, std::nullopt};
  if (reused && !previousSections.empty()) sectionInput.reusedSections = previousSections;
  std::vector<SectionSearchResult> sections = sectionStage(sectionInput, onStage);
  // Section scores may reorder the clips by their best section: scores of 0.4 and 0.7 for one clip
  // count as 0.7. Scores of 0 or less carry no evidence, and if no section scores above 0 the
  // order stays.
  if (usedEmbedding && !sections.empty() && resultClips.size() >= 2) {
    ScoreMap best;
    for (const auto& s : sections) {
      if (s.score() <= 0) continue;
      auto [it, inserted] = best.try_emplace(s.asset().id(), s.score());
      if (!inserted) it->second = std::max(it->second, s.score());
    }
    if (!best.empty()) resultClips = orderByScoreMap(resultClips, best);
  }

  // 11. Answer.
  if (reranker_) loader().evict(reranker_->modelIdentifier());
  cacheCheck();
  stage(SearchStage::ranking(), onStage);
  logger_->info("[Chat] Results: videos=" + std::to_string(resultClips.size()) + " sections=" +
                std::to_string(sections.size()) + " (embedding: " + (usedEmbedding ? "true" : "false") +
                ", reranker: " + (reranker_ ? "true" : "false") + ")");
  // Each agent stands in for the other, so the writer is null only when neither is set. Clarify
  // has already returned by now.
  const std::shared_ptr<SearchResponseGenerating>& writer =
      intent == SearchIntent::retrieve ? (retrievalAgent_ ? retrievalAgent_ : directorAgent_)
                                       : (directorAgent_ ? directorAgent_ : retrievalAgent_);
  // A negative setting is raised to 0 before the cast, which would otherwise turn it into a huge
  // limit.
  const std::size_t summaryLimit =
      static_cast<std::size_t>(std::max(configuration_.responderConfiguration.maxSummaryCharacters, 0));
  const std::vector<VideoAsset> answerClips(
      resultClips.begin(),
      resultClips.begin() + static_cast<std::ptrdiff_t>(std::min(
                                resultClips.size(), static_cast<std::size_t>(configuration_.maxResponseCandidates))));
  std::string reply;
  bool usedLLM = false;
  if (!writer) {
    reply = resultClips.empty() ? emptyEditPlan(trimmed) : fallbackEditPlan(trimmed, answerClips, summaryLimit);
    stage(SearchStage::done(), onStage);
    cacheCheck();
  } else {
    logger_->info(std::string("[Chat] Routing intent=") + toRaw(intent) + " agent=" + writer->agentName());
    // Blank entries go before the count, so the limit covers only entries with text. Of 12 entries
    // with 2 blank and a limit of 6, the oldest 4 of the remaining 10 are dropped.
    std::vector<SearchHistoryEntry> answerHistory;
    for (const auto& entry : history) {
      std::string content = text::trimWhitespaceAndNewlines(entry.content);
      if (!content.empty()) answerHistory.push_back({entry.role, std::move(content)});
    }
    const std::size_t keep = static_cast<std::size_t>(configuration_.maxHistoryMessages);
    if (answerHistory.size() > keep) {
      answerHistory.erase(answerHistory.begin(), answerHistory.end() - static_cast<std::ptrdiff_t>(keep));
    }
    std::vector<SectionSearchResult> answerSections;
    for (const auto& s : sections) {
      if (s.score() > 0) answerSections.push_back(s);
    }
    // When no section has a positive score, the writer still gets the first few to work from.
    if (answerSections.empty()) {
      answerSections.assign(sections.begin(),
                            sections.begin() + static_cast<std::ptrdiff_t>(std::min(kFallbackAnswerSections, sections.size())));
    }
    const auto overview = resultOverviewLine(assets);
    const SearchResponseGenerating::StageCallback writerStage = [this, &onStage](const SearchStage& s) {
      stage(s, onStage);
    };
    // Only this responder type can call tools, and only it receives the prefetched text. Its tool
    // calls search the whole library, and the lambda's references stay valid because the call ends
    // within this turn.
    if (auto* responder = dynamic_cast<SearchLLMResponder*>(writer.get()); responder && isDirector) {
      reply = responder->respondAgentic(
          trimmed, answerHistory, answerClips, answerSections, overview, prefetchText,
          [&](const std::string& name, const nlohmann::ordered_json& arguments) {
            return executeTool(name, arguments, assets, stop);
          },
          writerStage, onPartial, stop);
    } else {
      reply = writer->respond(trimmed, answerHistory, answerClips, answerSections, overview, writerStage, onPartial,
                              stop);
    }
    // Stays false when the writer had no clips to work from, even though it wrote the reply.
    usedLLM = !answerClips.empty();
    cacheCheck();
  }
  std::vector<VideoAsset> finalClips = resultClips;
  {
    // Ranked results come first and prefetched clips fill what is left: 15 results and 8 new clips
    // give 20, losing the last 3 prefetched ones.
    std::unordered_set<Uuid> ids;
    for (const auto& c : resultClips) ids.insert(c.id());
    for (const auto& c : prefetchClips) {
      if (ids.insert(c.id()).second) finalClips.push_back(c);
    }
    if (finalClips.size() > kResponseClips) finalClips.erase(finalClips.begin() + static_cast<std::ptrdiff_t>(kResponseClips), finalClips.end());
  }

  // 12. Beat references.
  std::string assistantText = reply;
  std::vector<BeatRef> beats;
  if (isDirector) {
    // The reply itself is left whole, since the structured fallback reads it rather than the
    // display text. If that fallback fails too, the answer goes out without beats.
    BeatExtraction extracted = extractBeatRefs(reply);
    assistantText = std::move(extracted.displayText);
    beats = std::move(extracted.beats);
    if (beats.empty()) {
      logger_->info("[Chat] Static beat extraction empty — running structured fallback");
      try {
        beats = queryExtractor_->structuredBeatRefs(reply, stop);
      } catch (const std::exception& e) {
        queryExtractor_->logger()->warning(std::string("[QueryExtractor] Beat ref extraction failed: ") + e.what());
      }
    }
  }

  // 13. Response.
  if (sections.size() > kResponseSections) sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(kResponseSections), sections.end());
  return HybridSearchResponse{trimmed, std::move(finalClips), std::move(assistantText), usedEmbedding,
                              usedLLM, std::move(sections), std::move(beats)};
}

}  // namespace vantorel::catalogkit
