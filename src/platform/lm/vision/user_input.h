#pragma once

#include "platform/lm/model_container.h"
#include "platform/lm/sampling.h"
#include "platform/lm/vision/gemma4_vlm.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::lm {

// What a caller hands the vision-language model: chat messages whose user content is a list of
// parts ({"type": "text", "text"}, {"type": "image", "image_url", ...}, {"type": "video",
// "video", "fps"}), and the pictures and videos those parts stand for, in the parts' order.
struct UserInput {
  struct Video {
    std::filesystem::path file;
    double fps = 0;  // sampling rate; 0 or less: the video processor's default of 2
  };

  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  std::vector<std::filesystem::path> images;
  std::vector<Video> videos;
  nlohmann::ordered_json tools = nullptr;
  // Further template variables, such as {"enable_thinking": false}.
  nlohmann::ordered_json additionalContext = nlohmann::ordered_json::object();

  // Takes the pictures and videos from the parts themselves ("image_url" or "image", "video"
  // with "fps"); plain paths and file URLs are both accepted.
  static UserInput fromMessages(nlohmann::ordered_json messages);
};

// A prompt ready to generate from: its tokens, with the model's soft tokens attached.
struct PreparedVisionInput {
  std::vector<int> tokens;
  std::string promptText;             // the rendered template with every placeholder expanded
  std::vector<int> imageSoftTokens;   // per picture
  std::vector<int> videoFrames;       // per video: frames sampled
  int videoSoftTokensPerFrame = 0;
};

// A decoded video sampled at a rate: the frames and their times in seconds.
struct SampledVideo {
  std::vector<media::RgbaImage> frames;
  std::vector<double> times;
};

// Samples `file` at `fps` frames per second from 0 over its duration, keeping at most
// `maxFrames` spread evenly. Fails with an LmError naming the file when it cannot be opened,
// has no video track or yields no frame.
SampledVideo sampleVideo(const std::filesystem::path& file, double fps, int maxFrames);

// A file URL ("file:///a%20b.jpg") or a plain path, as a path.
std::filesystem::path pathFromUrlOrPath(const std::string& text);

// Renders the messages through the model's chat template (opening the model's turn), expands
// each picture placeholder to <|image> + one placeholder per soft token + <image|> and each video
// placeholder to one "mm:ss <|image>...<image|>" group per sampled frame, tokenises, encodes the
// pictures and frames and attaches their soft tokens to the model. The context's model must be a
// Gemma4VisionLanguageModel. Fails with an LmError for an unreadable picture or video, a video
// without a video track, or placeholders that do not match the pictures and videos given.
PreparedVisionInput prepareVisionInput(ModelContext& context, const UserInput& input);

// The sampling settings a checkpoint's generation_config.json carries.
struct GenerationDefaults {
  std::optional<float> temperature;
  std::optional<int> topK;
  std::optional<float> topP;

  static GenerationDefaults load(const std::filesystem::path& directory);
  // Each setting the file holds replaces the caller's; the others stay.
  GenerateParameters applied(GenerateParameters parameters) const;
};

// Loads a Gemma 4 vision-language folder (model, processors, tokenizer and chat template) into a
// container.
std::shared_ptr<ModelContainer> loadVisionLanguageContainer(const std::filesystem::path& directory);

}  // namespace vantorel::lm
