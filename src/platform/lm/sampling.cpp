#include "platform/lm/sampling.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/mlx_thread.h"

#include <mlx/ops.h>
#include <mlx/random.h>

#include <cmath>
#include <limits>
#include <random>

namespace mx = mlx::core;

namespace vantorel::lm {

Sampler::~Sampler() = default;
LogitProcessor::~LogitProcessor() = default;

namespace {

class GreedySampler final : public Sampler {
 public:
  mx::array sample(const mx::array& logits) override { return mx::argmax(logits, -1); }
};

class CategoricalSampler final : public Sampler {
 public:
  CategoricalSampler(const GenerateParameters& p, uint64_t seed)
      : temperature_(p.temperature), topP_(p.topP), topK_(p.topK), minP_(p.minP),
        key_(mx::random::key(seed)) {}

  mx::array sample(const mx::array& logits) override {
    const auto negInf = mx::array(-std::numeric_limits<float>::infinity(), logits.dtype());
    auto logprobs = logits - mx::logsumexp(logits, -1, true);
    if (topP_ > 0.f && topP_ < 1.f) {
      // Keep the most likely tokens whose probabilities add up to top-p.
      auto order = mx::argsort(logprobs, -1);  // ascending
      auto sorted = mx::take_along_axis(logprobs, order, -1);
      auto cumulative = mx::cumsum(mx::exp(sorted), -1);
      auto kept = mx::where(cumulative > mx::array(1.f - topP_, cumulative.dtype()), sorted, negInf);
      logprobs = mx::put_along_axis(logprobs, order, kept, -1);
    }
    if (minP_ > 0.f) {
      auto top = mx::max(logprobs, -1, true);
      auto floor = top + mx::array(std::log(minP_), top.dtype());
      logprobs = mx::where(logprobs >= floor, logprobs, negInf);
    }
    if (topK_ > 0 && topK_ < logprobs.shape(-1)) {
      auto order = mx::argpartition(mx::negative(logprobs), topK_ - 1, -1);
      const int V = logprobs.shape(-1);
      auto drop = mx::slice(order, {0, topK_}, {order.shape(0), V});
      logprobs = mx::put_along_axis(logprobs, drop, mx::broadcast_to(negInf, drop.shape()), -1);
    }
    auto [use, next] = mx::random::split(key_);
    key_ = next;
    return mx::random::categorical(logprobs * mx::array(1.f / temperature_, logprobs.dtype()), -1,
                                   use);
  }
  std::vector<mx::array> stateArrays() const override { return {key_}; }

 private:
  float temperature_, topP_;
  int topK_;
  float minP_;
  mx::array key_;
};

class RepetitionPenalty final : public LogitProcessor {
 public:
  RepetitionPenalty(float penalty, int contextSize) : penalty_(penalty), size_(contextSize) {}

  void prompt(const mx::array& tokens) override {
    history_ = tokens;
    keepTail();
  }
  mx::array process(const mx::array& logits) override {
    if (!history_ || history_->size() == 0) return logits;
    auto index = mx::broadcast_to(mx::reshape(*history_, {1, -1}),
                                  {logits.shape(0), static_cast<int>(history_->size())});
    auto selected = mx::take_along_axis(logits, index, -1);
    auto p = mx::array(penalty_, logits.dtype());
    selected = mx::where(selected < mx::array(0.f, logits.dtype()), selected * p, selected / p);
    return mx::put_along_axis(logits, index, selected, -1);
  }
  void didSample(const mx::array& token) override {
    auto t = mx::reshape(mx::astype(token, mx::int32), {-1});
    history_ = history_ ? mx::concatenate({*history_, t}) : t;
    keepTail();
  }
  std::unique_ptr<LogitProcessor> clone() const override {
    return std::make_unique<RepetitionPenalty>(*this);
  }
  std::vector<mx::array> stateArrays() const override {
    return history_ ? std::vector<mx::array>{*history_} : std::vector<mx::array>{};
  }

 private:
  void keepTail() {
    if (!history_) return;
    const int n = static_cast<int>(history_->size());
    if (n > size_) history_ = mx::slice(*history_, {n - size_}, {n});
  }
  float penalty_;
  int size_;
  std::optional<mx::array> history_;
};

class ChainedProcessor final : public LogitProcessor {
 public:
  ChainedProcessor(std::unique_ptr<LogitProcessor> a, std::unique_ptr<LogitProcessor> b)
      : a_(std::move(a)), b_(std::move(b)) {}
  void prompt(const mx::array& tokens) override {
    a_->prompt(tokens);
    b_->prompt(tokens);
  }
  mx::array process(const mx::array& logits) override { return b_->process(a_->process(logits)); }
  void didSample(const mx::array& token) override {
    a_->didSample(token);
    b_->didSample(token);
  }
  std::unique_ptr<LogitProcessor> clone() const override {
    return std::make_unique<ChainedProcessor>(a_->clone(), b_->clone());
  }
  std::vector<mx::array> stateArrays() const override {
    auto all = a_->stateArrays();
    for (auto& a : b_->stateArrays()) all.push_back(std::move(a));
    return all;
  }

 private:
  std::unique_ptr<LogitProcessor> a_, b_;
};

}  // namespace

std::unique_ptr<LogitProcessor> chainProcessors(std::unique_ptr<LogitProcessor> first,
                                                std::unique_ptr<LogitProcessor> second) {
  if (!first) return second;
  if (!second) return first;
  return std::make_unique<ChainedProcessor>(std::move(first), std::move(second));
}

std::unique_ptr<Sampler> makeSampler(const GenerateParameters& p) {
  ensureMlxStream();
  if (p.temperature <= 0.f) return std::make_unique<GreedySampler>();
  const uint64_t seed = p.seed ? *p.seed : (static_cast<uint64_t>(std::random_device{}()) << 32 |
                                             std::random_device{}());
  return std::make_unique<CategoricalSampler>(p, seed);
}

std::unique_ptr<LogitProcessor> makeRepetitionPenalty(float penalty, int contextSize) {
  if (penalty < 0.f) throw LmError("A repetition penalty must not be negative");
  return std::make_unique<RepetitionPenalty>(penalty, std::max(contextSize, 1));
}

std::unique_ptr<LogitProcessor> makeLogitProcessor(const GenerateParameters& p) {
  if (!p.repetitionPenalty || *p.repetitionPenalty == 1.f) return nullptr;
  return makeRepetitionPenalty(*p.repetitionPenalty, p.repetitionContextSize);
}

}  // namespace vantorel::lm
