#include "mtp_drafter/mtp_speculative_token_iterator.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/mlx_thread.h"
#include "platform/log/logger.h"

#include <mlx/memory.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <cassert>
#include <chrono>
#include <cstdio>

namespace mx = mlx::core;

namespace vantorel::mtp_drafter {

namespace {

mx::array tokenArray(int id) { return mx::array(&id, {1}, mx::int32); }

// Every layer must be trimmable, and no round may cut more than a sliding-window cache keeps
// beyond its window: that would cut keys the window still needs.
void checkCache(const lm::KVCacheList& cache, int blockLength) {
  if (!lm::canTrimPromptCache(cache)) {
    throw lm::KVCacheError(MTPSpeculativeTokenIterator::kNonTrimmableCache);
  }
  for (const auto& layer : cache) {
    if (const auto* rotating = dynamic_cast<const lm::RotatingKVCache*>(layer.get())) {
      if (blockLength - 1 > rotating->slack()) {
        throw lm::LmError("A draft block of " + std::to_string(blockLength) +
                          " positions could trim more than the sliding-window cache keeps beyond its window (" +
                          std::to_string(rotating->slack()) + " positions)");
      }
    }
  }
}

}  // namespace

MTPSpeculativeTokenIterator::MTPSpeculativeTokenIterator(const std::vector<int>& prompt, lm::LanguageModel& mainModel,
                                                         lm::KVCacheList cache, std::shared_ptr<MTPDrafterModel> drafter,
                                                         const lm::GenerateParameters& parameters, int blockLength,
                                                         std::unique_ptr<lm::Sampler> sampler,
                                                         std::unique_ptr<lm::LogitProcessor> processor)
    : y_(mx::array(0)),
      mainModel_(mainModel),
      drafter_(std::move(drafter)),
      mainCache_(std::move(cache)),
      processor_(lm::chainProcessors(lm::makeLogitProcessor(parameters), std::move(processor))),
      sampler_(sampler ? std::move(sampler) : lm::makeSampler(parameters)),
      maxTokens_(parameters.maxTokens),
      blockSize_(blockLength) {
  assert(blockLength >= 2 && "a draft block verifies at least two positions");
  assert(drafter_ && "speculative decoding needs a drafter");
  lm::ensureMlxStream();
  if (prompt.empty()) throw lm::LmError("The prompt holds no tokens");
  for (int t : prompt) {
    if (t < 0 || t >= mainModel_.vocabularySize()) {
      throw lm::LmError("Token id " + std::to_string(t) + " is outside the vocabulary of " +
                        std::to_string(mainModel_.vocabularySize()));
    }
  }
  if (mainCache_.empty()) mainCache_ = mainModel_.newCache();
  checkCache(mainCache_, blockSize_);
  const auto start = std::chrono::steady_clock::now();
  prepare(prompt, parameters.prefillStepSize);
  promptPrefillTime_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

lm::ForwardOutput MTPSpeculativeTokenIterator::mainStep(const mx::array& tokens, bool request) {
  lm::ForwardOptions options;
  // The drafter reads the hidden state of whichever position produced the last token, so the
  // request covers every position of the step.
  options.hiddenStates = request;
  options.sharedKeysValues = request;
  auto out = mainModel_.forward(tokens, mainCache_, options);
  if (request) {
    if (mainModel_.emitsDrafterState() && out.hiddenStates && !out.sharedKeysValues.empty()) {
      mainState_ = MTPDrafterState{*out.hiddenStates, out.sharedKeysValues};
    } else {
      mainState_.reset();
    }
  }
  return out;
}

mx::array MTPSpeculativeTokenIterator::sampleRow(const mx::array& logits) {
  auto row = logits;
  if (processor_) row = processor_->process(row);
  auto token = sampler_->sample(row);
  if (processor_) processor_->didSample(token);
  return token;
}

void MTPSpeculativeTokenIterator::prepare(const std::vector<int>& prompt, int window) {
  const int total = static_cast<int>(prompt.size());
  mx::array all(prompt.data(), {total}, mx::int32);
  if (processor_) processor_->prompt(all);
  // All but the last token in steps of `window`; the last one asks for the drafter state.
  const int stepSize = std::max(window, 1);
  int done = 0;
  while (total - done > 1) {
    const int n = std::min(stepSize, total - done - 1);
    mainModel_.forward(mx::reshape(mx::slice(all, {done}, {done + n}), {1, n}), mainCache_,
                       {.lastPositionOnly = true});
    std::vector<mx::array> state;
    for (const auto& c : mainCache_) {
      for (auto& a : c->stateArrays()) state.push_back(a);
    }
    mx::eval(state);
    done += n;
    mx::clear_cache();
  }
  auto out = mainStep(mx::reshape(mx::slice(all, {done}, {total}), {1, total - done}), true);
  const int L = out.logits.shape(1);
  auto token = sampleRow(mx::squeeze(mx::slice(out.logits, {0, L - 1, 0}, {1, L, out.logits.shape(2)}), 1));
  // With the drafter state, the sampler's key and the processor's history: the rounds may run on
  // another thread, and a lazy array stays tied to the stream of the thread that built it (a
  // wrapped sliding-window cache's keys are a gather).
  std::vector<mx::array> ready = sampler_->stateArrays();
  ready.push_back(token);
  if (processor_) {
    for (auto& a : processor_->stateArrays()) ready.push_back(std::move(a));
  }
  if (mainState_) {
    ready.push_back(mainState_->lastHiddenStates);
    for (const auto& [type, pair] : mainState_->sharedKVStates) {
      ready.push_back(pair.first);
      ready.push_back(pair.second);
    }
  }
  mx::eval(ready);
  const int id = mx::reshape(token, {1}).item<int>();
  y_ = tokenArray(id);
  pendingTokens_.push_back(id);
}

std::optional<int> MTPSpeculativeTokenIterator::next() {
  if (maxTokens_ && tokenCount_ >= *maxTokens_) return std::nullopt;
  lm::ensureMlxStream();
  std::optional<int> t;
  if (passthrough_) {
    t = passthroughStep();
  } else {
    if (pendingIndex_ >= pendingTokens_.size()) {
      pendingTokens_.clear();
      pendingIndex_ = 0;
      speculativeRound();
    }
    if (pendingIndex_ < pendingTokens_.size()) {
      t = pendingTokens_[pendingIndex_++];
    } else if (passthrough_) {
      t = passthroughStep();
    }
  }
  if (!t) return std::nullopt;
  ++tokenCount_;
  if (tokenCount_ % 256 == 0) mx::clear_cache();
  return t;
}

void MTPSpeculativeTokenIterator::speculativeRound() {
  if (passthrough_) return;
  int n = blockSize_ - 1;
  if (maxTokens_) n = std::min(n, *maxTokens_ - tokenCount_);
  if (n < 1) return;
  if (!mainState_) {
    enterPassthrough(kNoDrafterState);
    return;
  }
  // The hidden state of the position whose output produced `y_`: the last one after the
  // prompt, else the first rejected (or the bonus) position of the last verification.
  const auto& states = mainState_->lastHiddenStates;
  const int at = lastRoundAccepted_ ? *lastRoundAccepted_ : states.shape(1) - 1;
  auto hidden = mx::slice(states, {0, at, 0}, {states.shape(0), at + 1, states.shape(2)});
  const int position = mainCache_.empty() ? 0 : mainCache_.front()->offset();

  auto drafts = mx::reshape(
      drafter_->draftBlock(mainModel_, mx::reshape(y_, {1, 1}), hidden, mainState_->sharedKVStates, position, n + 1,
                           *sampler_),
      {-1});
  const int drafted = drafts.shape(0);
  if (drafted != n) {
    throw lm::LmError("The drafter proposed " + std::to_string(drafted) + " tokens for a block of " +
                      std::to_string(n + 1));
  }
  auto verify = mx::reshape(mx::concatenate({y_, mx::astype(drafts, mx::int32)}), {1, n + 1});
  auto out = mainStep(verify, true);
  const int V = out.logits.shape(2);

  // Targets on a copy of the processor: rejected positions must leave no trace in ours.
  mx::array targets(0);
  if (processor_) {
    auto copy = processor_->clone();
    std::vector<mx::array> rows;
    for (int i = 0; i <= n; ++i) {
      auto row = mx::squeeze(mx::slice(out.logits, {0, i, 0}, {1, i + 1, V}), 1);
      row = copy->process(row);
      auto token = sampler_->sample(row);
      copy->didSample(token);
      rows.push_back(mx::reshape(token, {1}));
    }
    targets = mx::concatenate(rows);
  } else {
    targets = mx::reshape(sampler_->sample(mx::squeeze(out.logits, 0)), {-1});
  }
  targets = mx::astype(targets, mx::int32);
  drafts = mx::astype(drafts, mx::int32);
  mx::eval({targets, drafts});
  const int* T = targets.data<int>();
  const int* D = drafts.data<int>();

  int k = 0;
  while (k < n && T[k] == D[k]) {
    if (processor_) processor_->didSample(tokenArray(D[k]));
    pendingTokens_.push_back(T[k]);
    ++k;
  }
  const int last = T[k];
  if (processor_) processor_->didSample(tokenArray(last));
  pendingTokens_.push_back(last);

  proposedCount_ += n;
  acceptedCount_ += k;
  lastRoundAccepted_ = k;
  const int trimmed = lm::trimPromptCache(mainCache_, n - k);
  trimSharedKVStates(mainState_, trimmed);
  quantizeKVCache();
  y_ = tokenArray(last);
}

void MTPSpeculativeTokenIterator::trimSharedKVStates(std::optional<MTPDrafterState>& state, int count) {
  if (count < 1 || !state) return;
  for (auto& [type, pair] : state->sharedKVStates) {
    auto cut = [count](const mx::array& a) {
      const int axis = a.ndim() - 2;
      return mx::slice(a, mx::Shape(a.ndim(), 0),
                       [&] {
                         auto stop = a.shape();
                         stop[axis] = std::max(0, stop[axis] - count);
                         return stop;
                       }());
    };
    pair = std::pair{cut(pair.first), cut(pair.second)};
  }
}

void MTPSpeculativeTokenIterator::enterPassthrough(const std::string& reason) {
  if (!passthroughLoggedOnce_) {
    const std::string line = std::string(kPassthroughLine) + reason;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    Logger().info(line);
    passthroughLoggedOnce_ = true;
  }
  passthroughReason_ = reason;
  passthrough_ = true;
}

std::optional<int> MTPSpeculativeTokenIterator::passthroughStep() {
  if (maxTokens_ && tokenCount_ >= *maxTokens_) return std::nullopt;
  auto out = mainStep(mx::reshape(y_, {1, 1}), false);
  const int L = out.logits.shape(1);
  auto token = sampleRow(mx::squeeze(mx::slice(out.logits, {0, L - 1, 0}, {1, L, out.logits.shape(2)}), 1));
  mx::eval(token);
  const int id = mx::reshape(token, {1}).item<int>();
  y_ = tokenArray(id);
  quantizeKVCache();
  return id;
}

}  // namespace vantorel::mtp_drafter
