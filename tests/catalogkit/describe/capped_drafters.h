#pragma once

// The tiny drafter behind the description service's vision passes: served by a loopback hub,
// loaded by a drafter loader of the test's own, and held to a few tokens a pass.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../models/served_models.h"
#include "catalogkit/describe/mtp_speculative_drafting.h"
#include "mtp_drafter/gemma4_assistant_registration.h"
#include "tiny_drafter.h"

namespace vantorel::catalogkit::testing {

// A tiny drafter checkpoint written into `folder` and served as kIdentifier.
class TinyDrafterHost {
 public:
  static constexpr const char* kIdentifier = "org/tiny-drafter";
  explicit TinyDrafterHost(const std::filesystem::path& folder) {
    mtp_drafter::testing::writeTinyDrafter(folder);
    served_.serve(kIdentifier, folder);
  }
  ServedModels& served() { return served_; }
  SharedMTPDrafterLoader& loader() { return loader_; }

 private:
  ServedModels served_;
  SharedMTPDrafterLoader loader_{SharedMTPDrafterLoader::hubServices(served_.downloader()),
                                 [] { mtp_drafter::Gemma4AssistantRegistration::registerType(); },
                                 SharedMTPDrafterLoader::hubLoad(served_.downloader())};
};

// The loader's drafters with every generation held to `cap` tokens (a vision pass asks for
// hundreds, and the sanitizers make each one slow); `duringPass` runs as each pass starts.
class CappedDrafters final : public SpeculativeDrafterSource {
 public:
  CappedDrafters(SharedMTPDrafterLoader& loader, int cap, std::function<void()> duringPass = {})
      : inner_(loader), cap_(cap), duringPass_(std::move(duringPass)) {}
  std::shared_ptr<SpeculativeDrafter> drafter(const std::string& identifier, const lm::ModelContainer& main,
                                              std::stop_token stop) override {
    return std::make_shared<Capped>(inner_.drafter(identifier, main, std::move(stop)), *this);
  }
  int passes() const {
    std::lock_guard lock(mutex_);
    return passes_;
  }

 private:
  class Capped final : public SpeculativeDrafter {
   public:
    Capped(std::shared_ptr<SpeculativeDrafter> inner, CappedDrafters& owner) : inner_(std::move(inner)), owner_(owner) {}
    SpeculativeGeneration generate(lm::ModelContext& main, const std::vector<int>& tokens,
                                   const lm::GenerateParameters& parameters, int blockSize,
                                   std::stop_token stop) override {
      {
        std::lock_guard lock(owner_.mutex_);
        ++owner_.passes_;
        if (owner_.duringPass_) owner_.duringPass_();
      }
      lm::GenerateParameters capped = parameters;
      capped.maxTokens = std::min(parameters.maxTokens.value_or(owner_.cap_), owner_.cap_);
      return inner_->generate(main, tokens, capped, blockSize, std::move(stop));
    }

   private:
    std::shared_ptr<SpeculativeDrafter> inner_;
    CappedDrafters& owner_;
  };

  SharedSpeculativeDrafters inner_;
  const int cap_;
  std::function<void()> duringPass_;
  mutable std::mutex mutex_;
  int passes_ = 0;
};

}  // namespace vantorel::catalogkit::testing
