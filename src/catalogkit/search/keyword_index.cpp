#include "catalogkit/search/keyword_index.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "catalogkit/data/file_url.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "catalogkit/search/search_text.h"
#include "platform/concurrency/task_group.h"

namespace vantorel::catalogkit {
namespace {

// Clips no call has passed in this many calls are let go once the index holds far more clips
// than a call passes.
constexpr std::uint64_t kIdleCalls = 64;
constexpr std::size_t kSpareEntries = 4096;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

// search_text::contains, on glibc's memmem: the phrase is looked for in every prepared summary.
bool holds(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && needle.size() <= haystack.size() &&
         memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// Runs fn(begin, end) over [0, count) in runs on the shared pool: the per-clip passes of a call
// (checking the prepared texts, looking for the phrase) read every clip's texts, which several
// cores share out better than one.
template <typename F>
void inRuns(std::size_t count, const F& fn) {
  constexpr std::size_t kRun = 1024;
  if (count <= kRun) {
    fn(std::size_t{0}, count);
    return;
  }
  TaskGroup<void> group;
  for (std::size_t begin = 0; begin < count; begin += kRun) {
    group.spawn([&fn, begin, end = std::min(count, begin + kRun)] { fn(begin, end); });
  }
  group.waitAll();
}

std::size_t categoryIndex(VideoAsset::Category category) { return static_cast<std::size_t>(category); }

constexpr std::size_t kCategories = 6;

// Every clip scored from its texts, as the index would: for a call that passes one clip id twice,
// which the index keeps once.
ScoreMap scanScores(const std::string& phrase, const HybridScoring::TokenSet& queryTokens,
                    std::span<const VideoAsset> assets) {
  const std::vector<std::string> wanted(queryTokens.begin(), queryTokens.end());
  struct Doc {
    std::string summary;
    std::string fileName;
    std::string category;
    std::vector<bool> inSummary;
    std::vector<bool> inTags;
  };
  std::vector<Doc> docs;
  docs.reserve(assets.size());
  for (const VideoAsset& asset : assets) {
    Doc doc{search_text::lowercased(asset.insights.summary), search_text::lowercased(urlLastPathComponent(asset.url)),
            search_text::lowercased(toRaw(asset.category)), {}, {}};
    doc.inSummary = search_text::heldTokens(doc.summary, wanted);
    doc.inTags = search_text::heldTokens(search_text::lowercased(joined(asset.insights.tags)), wanted);
    docs.push_back(std::move(doc));
  }
  struct WeightedToken {
    const std::string* token;
    std::size_t column;
    double idf;
  };
  std::vector<WeightedToken> weighted;
  const double documents = static_cast<double>(std::max<std::size_t>(assets.size(), 1));
  for (std::size_t column = 0; column < wanted.size(); ++column) {
    std::size_t df = 0;
    for (const Doc& doc : docs) df += doc.inSummary[column];
    const double idf = std::log((documents + 1.0) / (static_cast<double>(df) + 1.0));
    if (idf > 0) weighted.push_back({&wanted[column], column, idf});
  }
  ScoreMap scores;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Doc& doc = docs[i];
    double score = 0;
    if (!phrase.empty()) {
      if (search_text::contains(doc.summary, phrase)) {
        score = 3.0;
      } else if (search_text::contains(doc.fileName, phrase)) {
        score = 1.5;
      }
    }
    for (const WeightedToken& w : weighted) {
      if (doc.inSummary[w.column]) score += w.idf;
      if (doc.inTags[w.column]) score += 1.2 * w.idf;
      if (search_text::contains(doc.category, *w.token)) score += 0.4 * w.idf;
      if (search_text::contains(doc.fileName, *w.token)) score += 0.5 * w.idf;
    }
    if (score > 0) scores[assets[i].id()] = score;
  }
  return scores;
}

}  // namespace

// The texts a clip was prepared from; a clip whose texts differ is prepared again.
struct KeywordIndex::Source {
  std::string summary;
  std::vector<std::string> tags;
  std::string url;
  VideoAsset::Category category = VideoAsset::Category::misc;

  static Source of(const VideoAsset& asset) {
    return {asset.insights.summary, asset.insights.tags, asset.url, asset.category};
  }
  bool matches(const VideoAsset& asset) const {
    return category == asset.category && summary == asset.insights.summary && url == asset.url &&
           tags == asset.insights.tags;
  }
};

// A clip's keyword view, made without the index's lock.
struct KeywordIndex::Prepared {
  Source source;
  std::string summary;   // lower case
  std::string fileName;  // the URL's last path component, lower case
  HybridScoring::TokenSet summaryTokens;
  HybridScoring::TokenSet tagTokens;  // of the tags joined with single spaces

  static Prepared of(const VideoAsset& asset) {
    Prepared out;
    out.source = Source::of(asset);
    out.summary = search_text::lowercased(asset.insights.summary);
    out.summaryTokens = search_text::tokensOfLowercased(out.summary);
    out.tagTokens = HybridScoring::tokenize(joined(asset.insights.tags));
    out.fileName = search_text::lowercased(urlLastPathComponent(asset.url));
    return out;
  }
};

struct KeywordIndex::Entry {
  Source source;
  std::string summary;
  std::string fileName;
  std::vector<std::uint32_t> summaryTokens;  // token ids, ascending
  std::vector<std::uint32_t> tagTokens;
  std::uint32_t slot = 0;
  mutable std::atomic<std::uint64_t> lastCall{0};  // written by calls under the shared lock
};

KeywordIndex::KeywordIndex() = default;
KeywordIndex::~KeywordIndex() = default;

KeywordIndex& KeywordIndex::shared() {
  static KeywordIndex index;
  return index;
}

std::size_t KeywordIndex::preparedClipCount() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

std::uint32_t KeywordIndex::tokenIdLocked(const std::string& token) {
  const auto [it, added] = tokenIds_.try_emplace(token, static_cast<std::uint32_t>(tokenIds_.size()));
  if (added) {
    summaryPostings_.emplace_back();
    tagPostings_.emplace_back();
  }
  return it->second;
}

void KeywordIndex::removeLocked(const Entry& entry) {
  const auto drop = [slot = entry.slot](std::vector<std::uint32_t>& postings) {
    const auto it = std::find(postings.begin(), postings.end(), slot);
    if (it != postings.end()) {
      *it = postings.back();
      postings.pop_back();
    }
  };
  for (const std::uint32_t token : entry.summaryTokens) drop(summaryPostings_[token]);
  for (const std::uint32_t token : entry.tagTokens) drop(tagPostings_[token]);
  slots_[entry.slot] = nullptr;
  freeSlots_.push_back(entry.slot);
}

void KeywordIndex::install(std::vector<std::pair<Uuid, Prepared>> prepared) {
  std::unique_lock lock(mutex_);
  for (auto& [id, p] : prepared) {
    const auto existing = entries_.find(id);
    if (existing != entries_.end()) {
      removeLocked(*existing->second);
      entries_.erase(existing);
    }
    auto entry = std::make_unique<Entry>();
    entry->source = std::move(p.source);
    entry->summary = std::move(p.summary);
    entry->fileName = std::move(p.fileName);
    if (freeSlots_.empty()) {
      entry->slot = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back(nullptr);
    } else {
      entry->slot = freeSlots_.back();
      freeSlots_.pop_back();
    }
    for (const std::string& token : p.summaryTokens) {
      const std::uint32_t t = tokenIdLocked(token);
      entry->summaryTokens.push_back(t);
      summaryPostings_[t].push_back(entry->slot);
    }
    for (const std::string& token : p.tagTokens) {
      const std::uint32_t t = tokenIdLocked(token);
      entry->tagTokens.push_back(t);
      tagPostings_[t].push_back(entry->slot);
    }
    std::sort(entry->summaryTokens.begin(), entry->summaryTokens.end());
    std::sort(entry->tagTokens.begin(), entry->tagTokens.end());
    entry->lastCall.store(calls_.load());
    slots_[entry->slot] = entry.get();
    entries_.emplace(id, std::move(entry));
  }
}

void KeywordIndex::pruneIfLarge(std::uint64_t call, std::size_t passed) {
  {
    std::shared_lock lock(mutex_);
    if (entries_.size() <= 2 * passed + kSpareEntries) return;
  }
  std::unique_lock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second->lastCall.load() + kIdleCalls < call) {
      removeLocked(*it->second);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

ScoreMap KeywordIndex::scores(std::string_view query, std::span<const VideoAsset> assets, CallStats* stats) {
  const std::string phrase = search_text::lowercased(query);
  const HybridScoring::TokenSet queryTokens = search_text::tokensOfLowercased(phrase);
  CallStats local;
  CallStats& counts = stats ? *stats : local;
  counts = {};
  if (queryTokens.empty() && phrase.empty()) return {};
  const std::uint64_t call = ++calls_;

  // Two rounds of preparing are enough unless another call keeps preparing the same ids with
  // other texts, or this call passes one id twice; such a call is scored from the texts.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::size_t> stale;
    {
      std::shared_lock lock(mutex_);
      std::vector<const Entry*> entries(assets.size(), nullptr);
      inRuns(assets.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          const auto found = entries_.find(assets[i].id());
          if (found == entries_.end() || !found->second->source.matches(assets[i])) continue;
          entries[i] = found->second.get();
          entries[i]->lastCall.store(call, std::memory_order_relaxed);
        }
      });
      std::vector<std::int32_t> positions(slots_.size(), -1);
      bool twice = false;
      for (std::size_t i = 0; i < assets.size(); ++i) {
        if (!entries[i]) {
          stale.push_back(i);
          continue;
        }
        if (positions[entries[i]->slot] >= 0) twice = true;
        positions[entries[i]->slot] = static_cast<std::int32_t>(i);
      }
      if (stale.empty() && twice) break;
      if (stale.empty()) {
        const std::vector<std::string> wanted(queryTokens.begin(), queryTokens.end());
        struct WeightedToken {
          const std::string* token;
          std::optional<std::uint32_t> id;  // none for a token no prepared clip holds
          double idf;
        };
        std::vector<WeightedToken> weighted;
        const double documents = static_cast<double>(std::max<std::size_t>(assets.size(), 1));
        for (const std::string& token : wanted) {
          std::optional<std::uint32_t> id;
          std::size_t df = 0;
          if (const auto t = tokenIds_.find(token); t != tokenIds_.end()) {
            id = t->second;
            for (const std::uint32_t slot : summaryPostings_[t->second]) df += positions[slot] >= 0;
          }
          const double idf = std::log((documents + 1.0) / (static_cast<double>(df) + 1.0));
          if (idf > 0) weighted.push_back({&token, id, idf});
        }

        // The clips that may score: a summary or tags holding a weighted token, a file name or
        // category holding one, a summary or file name holding the phrase.
        std::vector<char> candidate(assets.size(), 0);
        const auto mark = [&](const std::vector<std::uint32_t>& postings) {
          for (const std::uint32_t slot : postings) {
            if (positions[slot] >= 0) candidate[static_cast<std::size_t>(positions[slot])] = 1;
          }
        };
        std::vector<std::array<bool, kCategories>> inCategory(weighted.size());
        for (std::size_t k = 0; k < weighted.size(); ++k) {
          for (const VideoAsset::Category c : allCategories()) {
            inCategory[k][categoryIndex(c)] =
                search_text::contains(search_text::lowercased(toRaw(c)), *weighted[k].token);
          }
          if (weighted[k].id) {
            mark(summaryPostings_[*weighted[k].id]);
            mark(tagPostings_[*weighted[k].id]);
          }
        }
        // 0: no phrase; 1: in the summary; 2: in the file name only.
        std::vector<char> phraseAt(assets.size(), 0);
        inRuns(assets.size(), [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            const Entry& e = *entries[i];
            phraseAt[i] = holds(e.summary, phrase) ? 1 : holds(e.fileName, phrase) ? 2 : 0;
            bool may = candidate[i] || phraseAt[i];
            for (std::size_t k = 0; k < weighted.size() && !may; ++k) {
              may = inCategory[k][categoryIndex(e.source.category)] || holds(e.fileName, *weighted[k].token);
            }
            candidate[i] = may;
          }
        });

        // The same sums, in the same order, as scoring every clip from its texts.
        ScoreMap scores;
        for (std::size_t i = 0; i < assets.size(); ++i) {
          if (!candidate[i]) continue;
          ++counts.scored;
          const Entry& e = *entries[i];
          double score = phraseAt[i] == 1 ? 3.0 : phraseAt[i] == 2 ? 1.5 : 0.0;
          for (std::size_t k = 0; k < weighted.size(); ++k) {
            const WeightedToken& w = weighted[k];
            if (w.id && std::binary_search(e.summaryTokens.begin(), e.summaryTokens.end(), *w.id)) score += w.idf;
            if (w.id && std::binary_search(e.tagTokens.begin(), e.tagTokens.end(), *w.id)) score += 1.2 * w.idf;
            if (inCategory[k][categoryIndex(e.source.category)]) score += 0.4 * w.idf;
            if (holds(e.fileName, *w.token)) score += 0.5 * w.idf;
          }
          if (score > 0) scores[assets[i].id()] = score;
        }
        lock.unlock();
        pruneIfLarge(call, assets.size());
        return scores;
      }
    }
    std::vector<std::pair<Uuid, Prepared>> prepared;
    prepared.reserve(stale.size());
    for (const std::size_t i : stale) prepared.emplace_back(assets[i].id(), Prepared::of(assets[i]));
    counts.prepared += prepared.size();
    install(std::move(prepared));
  }
  counts.scored = assets.size();
  return scanScores(phrase, queryTokens, assets);
}

}  // namespace vantorel::catalogkit
