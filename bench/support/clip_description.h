#pragma once

// The one-clip description at real size, shared by the real-size benches: `pictures` pictures
// of 448 x 448 through the image processor and the vision tower, a prompt with their soft
// tokens and some text around them, then `answer` greedy tokens.

#include <chrono>
#include <cstdint>
#include <vector>

#include <mlx/transforms.h>

#include "platform/lm/generate.h"
#include "platform/lm/vision/gemma4_vlm.h"
#include "platform/media/rgba_image.h"

namespace vantorel::bench {

// Where a clip's seconds go: the vision tower, the prompt's prefill, the answer's decode.
struct ClipPhases {
  double vision = 0, prompt = 0, answer = 0;
};

// Token ids spread over the vocabulary, the same for every run.
inline std::vector<int> promptIds(int count, int vocab) {
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) ids.push_back(static_cast<int>((i * 7919LL + 13) % vocab));
  return ids;
}

// Seconds of the whole description; its phases into `phases`, its prompt length into
// `promptTokens`.
inline double describeClip(lm::Gemma4VisionLanguageModel& model, int pictures, int answer, int* promptTokens,
                           ClipPhases* phases) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  std::vector<media::RgbaImage> frames;
  for (int i = 0; i < pictures; ++i) {
    auto image = media::RgbaImage::filled(448, 448, 0, 0, 0);
    for (int y = 0; y < 448; ++y) {
      for (int x = 0; x < 448; ++x) {
        auto* px = image.at(x, y);
        px[0] = static_cast<std::uint8_t>(x + i * 20);
        px[1] = static_cast<std::uint8_t>(y * 3 + i);
        px[2] = static_cast<std::uint8_t>((x ^ y) + i * 7);
      }
    }
    frames.push_back(std::move(image));
  }
  const auto& tokens = model.mediaTokens();
  const auto start = Clock::now();
  std::vector<lm::ProcessedImage> processed;
  for (const auto& f : frames) processed.push_back(model.imageProcessor().process(f));
  std::vector<const lm::ProcessedImage*> pointers;
  std::vector<std::int32_t> prompt{2};
  const auto text = promptIds(40, 200000);
  for (int i = 0; i < 6; ++i) prompt.push_back(text[i]);
  for (const auto& p : processed) {
    pointers.push_back(&p);
    for (int i = 0; i < 4; ++i) prompt.push_back(text[i + 6]);
    prompt.push_back(tokens.beginImage);
    prompt.insert(prompt.end(), p.softTokens, tokens.image);
    prompt.push_back(tokens.endImage);
  }
  for (int i = 10; i < 40; ++i) prompt.push_back(text[i]);
  *promptTokens = static_cast<int>(prompt.size());
  auto features = model.encodeImages(pointers);
  mlx::core::eval(features);
  const auto seen = Clock::now();
  model.attachPrompt(prompt, features);
  lm::GenerateParameters p;
  p.temperature = 0;
  p.maxTokens = answer;
  p.prefillStepSize = 2048;
  lm::TokenIterator it(model, std::vector<int>(prompt.begin(), prompt.end()), p);
  it.next();
  const auto prefilled = Clock::now();
  while (it.next()) {
  }
  const auto end = Clock::now();
  *phases = {seconds(start, seen), seconds(seen, prefilled), seconds(prefilled, end)};
  model.detachPrompt();
  return seconds(start, end);
}

}  // namespace vantorel::bench
