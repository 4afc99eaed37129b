#include "catalogkit/search/keyword_index.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "catalogkit/data/file_url.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "catalogkit/search/search_text.h"
#include "platform/concurrency/worker_pool.h"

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

// Work over [0, count) cut into runs that the calling thread and the shared pool's workers claim
// in turn. A thread only ever waits for runs that another thread is running, never for queued
// work, so callers that are pool workers themselves, or that wait for one another's runs, cannot
// starve the pool.
class SharedRuns {
 public:
  using Work = std::function<void(std::size_t, std::size_t)>;

  SharedRuns(std::size_t count, std::size_t run, Work work)
      : work_(std::move(work)), count_(count), run_(run), runs_((count + run - 1) / run) {}

  // Offers the runs to the pool's workers; a worker that comes when every run is taken returns
  // at once, so none of them reads the work's state after the owner's wait().
  static void offer(const std::shared_ptr<SharedRuns>& runs) {
    WorkerPool& pool = WorkerPool::shared();
    const std::size_t helpers = std::min(runs->runs_ > 0 ? runs->runs_ - 1 : 0, pool.threadCount());
    for (std::size_t k = 0; k < helpers; ++k) (void)pool.submit([runs] { runs->help(); });
  }

  // Runs claimed runs until none is left.
  void help() {
    for (;;) {
      const std::size_t run = next_.fetch_add(1);
      if (run >= runs_) return;
      std::exception_ptr error;
      try {
        work_(run * run_, std::min(count_, (run + 1) * run_));
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      if (error && !error_) error_ = error;
      if (++done_ == runs_) ended_.notify_all();
    }
  }

  // Waits until every run has ended; rethrows the first failure.
  void wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return done_ == runs_; });
    if (error_) std::rethrow_exception(error_);
  }

 private:
  const Work work_;  // called only by a thread that claimed a run
  const std::size_t count_;
  const std::size_t run_;
  const std::size_t runs_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable ended_;
  // --- guarded by mutex_
  std::size_t done_ = 0;
  std::exception_ptr error_;
};

// Runs fn(begin, end) over [0, count) in runs shared with the pool: the per-clip passes of a call
// (checking the prepared texts, looking for the phrase) read every clip's texts, which several
// cores share out better than one.
template <typename F>
void inRuns(std::size_t count, const F& fn) {
  constexpr std::size_t kRun = 1024;
  if (count <= kRun) {
    fn(std::size_t{0}, count);
    return;
  }
  const auto runs = std::make_shared<SharedRuns>(count, kRun, [&fn](std::size_t begin, std::size_t end) { fn(begin, end); });
  SharedRuns::offer(runs);
  runs->help();
  runs->wait();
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
  std::vector<std::uint32_t> summaryAt;      // for each, this slot's place in the token's postings
  std::vector<std::uint32_t> tagTokens;
  std::vector<std::uint32_t> tagAt;
  std::uint32_t slot = 0;
  mutable std::atomic<std::uint64_t> lastCall{0};  // written by calls under the shared lock
};

// One preparation of clips, which the call that started it and the calls that find it running
// share out; the others wait until it is installed.
struct KeywordIndex::Preparation {
  std::vector<std::pair<Uuid, Prepared>> prepared;
  std::shared_ptr<SharedRuns> runs;
  std::mutex mutex;
  std::condition_variable changed;
  bool installed = false;  // guarded by mutex; also set when the preparation failed

  void waitInstalled() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return installed; });
  }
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

std::size_t KeywordIndex::tokenCount() const {
  std::shared_lock lock(mutex_);
  return tokenIds_.size();
}

std::uint32_t KeywordIndex::tokenIdLocked(const std::string& token) {
  if (const auto found = tokenIds_.find(token); found != tokenIds_.end()) return found->second;
  std::uint32_t id = 0;
  if (freeTokens_.empty()) {
    id = static_cast<std::uint32_t>(tokenNames_.size());
    tokenNames_.push_back(nullptr);
    summaryPostings_.emplace_back();
    tagPostings_.emplace_back();
  } else {
    id = freeTokens_.back();
    freeTokens_.pop_back();
  }
  tokenNames_[id] = &tokenIds_.emplace(token, id).first->first;
  return id;
}

// The last slot of the postings takes the removed one's place, and its entry learns where it now
// is; a token no clip holds any more leaves the dictionary.
void KeywordIndex::unlinkLocked(std::vector<std::vector<std::uint32_t>>& postings, std::uint32_t token,
                                std::uint32_t at, bool summary) {
  std::vector<std::uint32_t>& slots = postings[token];
  const std::uint32_t moved = slots.back();
  slots[at] = moved;
  slots.pop_back();
  if (at < slots.size()) {
    Entry& other = *slots_[moved];
    const std::vector<std::uint32_t>& tokens = summary ? other.summaryTokens : other.tagTokens;
    const auto k = static_cast<std::size_t>(std::lower_bound(tokens.begin(), tokens.end(), token) - tokens.begin());
    (summary ? other.summaryAt : other.tagAt)[k] = at;
  }
  if (summaryPostings_[token].empty() && tagPostings_[token].empty()) {
    // Their memory goes too, not only their contents.
    std::vector<std::uint32_t>().swap(summaryPostings_[token]);
    std::vector<std::uint32_t>().swap(tagPostings_[token]);
    tokenIds_.erase(*tokenNames_[token]);
    tokenNames_[token] = nullptr;
    freeTokens_.push_back(token);
  }
}

void KeywordIndex::removeLocked(const Entry& entry) {
  for (std::size_t k = 0; k < entry.summaryTokens.size(); ++k) {
    unlinkLocked(summaryPostings_, entry.summaryTokens[k], entry.summaryAt[k], true);
  }
  for (std::size_t k = 0; k < entry.tagTokens.size(); ++k) {
    unlinkLocked(tagPostings_, entry.tagTokens[k], entry.tagAt[k], false);
  }
  slots_[entry.slot] = nullptr;
  freeSlots_.push_back(entry.slot);
}

void KeywordIndex::removeManyLocked(const std::vector<const Entry*>& gone) {
  std::vector<char> dead(slots_.size(), 0);
  std::vector<char> touched(tokenNames_.size(), 0);  // 1: in a summary, 2: in tags
  for (const Entry* entry : gone) {
    dead[entry->slot] = 1;
    for (const std::uint32_t t : entry->summaryTokens) touched[t] |= 1;
    for (const std::uint32_t t : entry->tagTokens) touched[t] |= 2;
  }
  // Keeps the live slots in their order; a slot that moves tells its entry its new place.
  const auto sweep = [&](std::vector<std::uint32_t>& slots, std::uint32_t token, bool summary) {
    std::size_t kept = 0;
    for (std::size_t at = 0; at < slots.size(); ++at) {
      const std::uint32_t slot = slots[at];
      if (dead[slot]) continue;
      if (kept != at) {
        slots[kept] = slot;
        Entry& other = *slots_[slot];
        const std::vector<std::uint32_t>& tokens = summary ? other.summaryTokens : other.tagTokens;
        const auto k = static_cast<std::size_t>(std::lower_bound(tokens.begin(), tokens.end(), token) - tokens.begin());
        (summary ? other.summaryAt : other.tagAt)[k] = static_cast<std::uint32_t>(kept);
      }
      ++kept;
    }
    slots.resize(kept);
  };
  for (std::uint32_t t = 0; t < touched.size(); ++t) {
    if (!touched[t]) continue;
    if (touched[t] & 1) sweep(summaryPostings_[t], t, true);
    if (touched[t] & 2) sweep(tagPostings_[t], t, false);
    if (summaryPostings_[t].empty() && tagPostings_[t].empty()) {
      std::vector<std::uint32_t>().swap(summaryPostings_[t]);
      std::vector<std::uint32_t>().swap(tagPostings_[t]);
      tokenIds_.erase(*tokenNames_[t]);
      tokenNames_[t] = nullptr;
      freeTokens_.push_back(t);
    }
  }
  for (const Entry* entry : gone) {
    slots_[entry->slot] = nullptr;
    freeSlots_.push_back(entry->slot);
  }
}

void KeywordIndex::install(std::vector<std::pair<Uuid, Prepared>>& prepared) {
  std::vector<std::unique_ptr<Entry>> replaced;  // freed after the lock
  std::vector<std::pair<std::uint32_t, std::uint32_t>> linked;
  std::unique_lock lock(mutex_);
  entries_.reserve(entries_.size() + prepared.size());
  const auto link = [this, &linked](std::uint32_t slot, const HybridScoring::TokenSet& tokens,
                                    std::vector<std::vector<std::uint32_t>>& postings, std::vector<std::uint32_t>& ids,
                                    std::vector<std::uint32_t>& at) {
    linked.clear();
    for (const std::string& token : tokens) {
      const std::uint32_t t = tokenIdLocked(token);
      linked.emplace_back(t, static_cast<std::uint32_t>(postings[t].size()));
      postings[t].push_back(slot);
    }
    std::sort(linked.begin(), linked.end());
    ids.reserve(linked.size());
    at.reserve(linked.size());
    for (const auto& [t, place] : linked) {
      ids.push_back(t);
      at.push_back(place);
    }
  };
  for (auto& [id, p] : prepared) {
    const auto existing = entries_.find(id);
    if (existing != entries_.end()) {
      removeLocked(*existing->second);
      replaced.push_back(std::move(existing->second));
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
    link(entry->slot, p.summaryTokens, summaryPostings_, entry->summaryTokens, entry->summaryAt);
    link(entry->slot, p.tagTokens, tagPostings_, entry->tagTokens, entry->tagAt);
    entry->lastCall.store(calls_.load());
    slots_[entry->slot] = entry.get();
    entries_.emplace(id, std::move(entry));
  }
  lock.unlock();
}

bool KeywordIndex::prepare(std::span<const VideoAsset> assets, const std::vector<std::size_t>& stale) {
  constexpr std::size_t kRun = 256;
  // Made whole before it is published: the calls that find it read its runs.
  auto job = std::make_shared<Preparation>();
  job->prepared.resize(stale.size());
  job->runs = std::make_shared<SharedRuns>(stale.size(), kRun, [&assets, &stale, &job](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      job->prepared[k] = {assets[stale[k]].id(), Prepared::of(assets[stale[k]])};
    }
  });
  std::shared_ptr<Preparation> running;
  {
    std::lock_guard lock(preparingMutex_);
    running = preparing_;
    if (!running) preparing_ = job;
  }
  if (running) {
    // Its clips are most likely this call's too; once it is installed the call looks again.
    running->runs->help();
    running->waitInstalled();
    return false;
  }
  const auto finish = [&] {
    {
      std::lock_guard lock(preparingMutex_);
      preparing_.reset();
    }
    {
      std::lock_guard lock(job->mutex);
      job->installed = true;
    }
    job->changed.notify_all();
  };
  try {
    SharedRuns::offer(job->runs);
    job->runs->help();
    job->runs->wait();
    install(job->prepared);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return true;
}

std::size_t KeywordIndex::pruneIfLarge(std::uint64_t call, std::size_t passed) {
  if (call < pruneFrom_.load()) return 0;
  {
    std::shared_lock lock(mutex_);
    if (entries_.size() <= 2 * passed + kSpareEntries) return 0;
  }
  std::vector<decltype(entries_)::node_type> idle;  // freed after the lock
  std::vector<const Entry*> gone;
  std::unique_lock lock(mutex_);
  std::uint64_t oldestKept = call;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const std::uint64_t last = it->second->lastCall.load();
    if (last + kIdleCalls < call) {
      gone.push_back(it->second.get());
      idle.push_back(entries_.extract(it++));
    } else {
      oldestKept = std::min(oldestKept, last);
      ++it;
    }
  }
  // Clips installed later are marked with a later call than any kept one.
  pruneFrom_.store(oldestKept + kIdleCalls + 1);
  // Letting most of the clips go walks the postings they hold once; a few go one by one.
  if (gone.size() * 16 > entries_.size() + gone.size()) {
    removeManyLocked(gone);
  } else {
    for (const Entry* entry : gone) removeLocked(*entry);
  }
  lock.unlock();
  return idle.size();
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
  // other texts, or this call passes one id twice; such a call is scored from the texts. Waiting
  // for another call's preparation is not a round of this call's own, up to a bound.
  constexpr int kMaxWaits = 8;
  int waits = 0;
  for (int round = 0; round < 3;) {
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
        counts.pruned = pruneIfLarge(call, assets.size());
        return scores;
      }
    }
    if (prepare(assets, stale)) {
      counts.prepared += stale.size();
      ++round;
    } else if (++waits > kMaxWaits) {
      break;
    }
  }
  counts.scored = assets.size();
  return scanScores(phrase, queryTokens, assets);
}

}  // namespace vantorel::catalogkit
