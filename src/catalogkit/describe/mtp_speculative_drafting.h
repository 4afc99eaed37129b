#pragma once

#include "catalogkit/describe/speculative_drafting.h"
#include "catalogkit/models/shared_mtp_drafter_loader.h"

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace vantorel::catalogkit {

// A loaded drafter model generating through the runtime's speculative decoding.
class MTPSpeculativeDrafter final : public SpeculativeDrafter {
 public:
  explicit MTPSpeculativeDrafter(std::shared_ptr<const DrafterModelBox> box) : box_(std::move(box)) {}

  // Reads the stream to its end: the text chunks joined, the token count and generation time
  // of its completion information. The stream's error is rethrown; a stop ends the generation
  // with CancellationError.
  SpeculativeGeneration generate(lm::ModelContext& main, const std::vector<int>& tokens,
                                 const lm::GenerateParameters& parameters, int blockSize,
                                 std::stop_token stop) override;

 private:
  std::shared_ptr<const DrafterModelBox> box_;
};

// The drafters of a shared drafter loader (by default the process-wide one).
class SharedSpeculativeDrafters final : public SpeculativeDrafterSource {
 public:
  explicit SharedSpeculativeDrafters(SharedMTPDrafterLoader& loader = SharedMTPDrafterLoader::shared())
      : loader_(loader) {}

  // The drafter model of `identifier`, taken out of its shared container; DrafterUnfitError
  // when the model cannot draft for `main`.
  std::shared_ptr<SpeculativeDrafter> drafter(const std::string& identifier, const lm::ModelContainer& main,
                                              std::stop_token stop) override;

 private:
  SharedMTPDrafterLoader& loader_;
};

}  // namespace vantorel::catalogkit
