#pragma once

// A text generator whose answers the test decides, recording what it was asked.

#include <algorithm>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogkit/describe/description_generating.h"
#include "catalogkit/describe/speculative_drafting.h"
#include "platform/lm/grammar/structured_generation.h"

namespace vantorel::catalogkit::testing {

class ScriptedGenerator final : public DescriptionGenerating {
 public:
  struct Call {
    bool constrained = false;
    nlohmann::ordered_json messages;
    std::size_t images = 0;
    lm::GenerateParameters parameters;
    std::string schema;  // compact text; empty for a plain generation
  };
  // An answer: a text, or a failure when `fails` is set.
  struct Answer {
    std::string text;
    bool fails = false;
  };
  static Answer failure() { return {"", true}; }

  std::deque<Answer> plain;
  std::deque<Answer> constrainedAnswers;
  // Called before each answer, inside the generation (the caller holds the gate).
  std::function<void()> during;

  GeneratedText generate(lm::ModelContainer&, const lm::UserInput& input, const lm::GenerateParameters& parameters,
                         std::stop_token) override {
    return answer(plain, {false, input.messages, input.images.size(), parameters, ""}, false);
  }
  GeneratedText generateConstrained(lm::ModelContainer&, const lm::UserInput& input,
                                    const lm::GenerateParameters& parameters, const JSONSchema& schema,
                                    std::stop_token) override {
    return answer(constrainedAnswers, {true, input.messages, input.images.size(), parameters, schema.toJsonText()}, true);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int count(bool constrained) const {
    int n = 0;
    for (const Call& c : calls()) n += c.constrained == constrained;
    return n;
  }

 private:
  GeneratedText answer(std::deque<Answer>& queue, Call call, bool constrained) {
    if (during) during();
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (queue.empty()) throw std::runtime_error("no scripted answer");
    Answer a = queue.front();
    queue.pop_front();
    if (a.fails) {
      if (constrained) {
        throw lm::StructuredGenerationError(lm::StructuredGenerationError::Code::tokenBudgetExhausted,
                                            "the token limit came first", "{\"description\": \"par");
      }
      throw std::runtime_error("generation failed");
    }
    GeneratedText out;
    out.text = a.text;
    out.info.generationTokenCount = static_cast<int>(a.text.size());
    out.info.generationTime = 0.5;
    return out;
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// A drafter route that answers every vision pass with the next of its texts (the last one
// again when they run out), so that the vision pass costs no generation.
class ScriptedVision final : public SpeculativeDrafterSource, public SpeculativeDrafter {
 public:
  explicit ScriptedVision(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  static constexpr const char* kIdentifier = "org/scripted-drafter";

  std::shared_ptr<SpeculativeDrafter> drafter(const std::string&, const lm::ModelContainer&, std::stop_token) override {
    return std::shared_ptr<SpeculativeDrafter>(std::shared_ptr<SpeculativeDrafter>(), this);
  }
  SpeculativeGeneration generate(lm::ModelContext&, const std::vector<int>&, const lm::GenerateParameters&, int,
                                 std::stop_token) override {
    std::lock_guard lock(mutex_);
    const std::string text = texts_.at(std::min(next_++, texts_.size() - 1));
    return {text, 3, 0.1, {}, {}};
  }
  std::size_t passes() const {
    std::lock_guard lock(mutex_);
    return next_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::size_t next_ = 0;
};

// The runtime's generations with a smaller token budget: the tiny checkpoint writes about five
// tokens a second under the sanitizers, and a budget of hundreds would take minutes.
class CappedGenerator final : public DescriptionGenerating {
 public:
  explicit CappedGenerator(int cap) : cap_(cap) {}
  GeneratedText generate(lm::ModelContainer& c, const lm::UserInput& input, const lm::GenerateParameters& parameters,
                         std::stop_token stop) override {
    return runtime_->generate(c, input, capped(parameters), stop);
  }
  GeneratedText generateConstrained(lm::ModelContainer& c, const lm::UserInput& input,
                                    const lm::GenerateParameters& parameters, const JSONSchema& schema,
                                    std::stop_token stop) override {
    return runtime_->generateConstrained(c, input, capped(parameters), schema, stop);
  }

 private:
  lm::GenerateParameters capped(lm::GenerateParameters p) const {
    p.maxTokens = std::min(p.maxTokens.value_or(cap_), cap_);
    return p;
  }
  int cap_;
  std::shared_ptr<DescriptionGenerating> runtime_ = makeRuntimeDescriptionGenerator();
};

}  // namespace vantorel::catalogkit::testing
