#include "platform/lm/vision/user_input.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/model_config.h"
#include "platform/lm/tokenizer/tokenizer.h"
#include "platform/media/image_generator.h"
#include "platform/media/media_asset.h"
#include "platform/media/media_error.h"

#include <mlx/ops.h>

#include <cmath>
#include <cstdio>

namespace fs = std::filesystem;
namespace mx = mlx::core;

namespace vantorel::lm {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string timestamp(double seconds) {
  const int whole = static_cast<int>(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", whole / 60, whole % 60);
  return text;
}

std::string repeat(const std::string& piece, int count) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Replaces each occurrence of `placeholder` with the next of `replacements`; the count must match.
std::string expand(const std::string& text, const std::string& placeholder,
                   const std::vector<std::string>& replacements, const char* what) {
  std::string out;
  size_t from = 0, used = 0;
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
    if (used == replacements.size()) break;
    out.append(text, from, at - from);
    out += replacements[used++];
    from = at + placeholder.size();
  }
  size_t more = 0;
  for (size_t at = text.find(placeholder, from); at != std::string::npos; at = text.find(placeholder, at + 1)) ++more;
  if (used != replacements.size() || more != 0) {
    throw LmError(std::string("the prompt has ") + std::to_string(used + more) + " " + what +
                  " placeholders but " + std::to_string(replacements.size()) + " " + what + "s were given");
  }
  out.append(text, from, std::string::npos);
  return out;
}

// Pictures reach the model only through the message parts. Text that spells a media token
// (an earlier answer quoting one, a file name) would otherwise become a placeholder with no
// picture behind it, and fail the prompt or shift every picture after it.
void dropMediaTokenTexts(std::string& text, const std::vector<std::string>& tokens) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& token : tokens) {
      for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.erase(at, token.size());
        changed = true;
      }
    }
  }
}

nlohmann::ordered_json withoutMediaTokenTexts(nlohmann::ordered_json messages, const std::vector<std::string>& tokens) {
  if (!messages.is_array()) return messages;
  for (auto& message : messages) {
    if (!message.is_object()) continue;
    auto content = message.find("content");
    if (content == message.end()) continue;
    if (content->is_string()) {
      dropMediaTokenTexts(content->get_ref<std::string&>(), tokens);
    } else if (content->is_array()) {
      for (auto& part : *content) {
        if (!part.is_object()) continue;
        auto text = part.find("text");
        if (text != part.end() && text->is_string()) dropMediaTokenTexts(text->get_ref<std::string&>(), tokens);
      }
    }
  }
  return messages;
}

std::string tokenText(const Tokenizer& tokenizer, std::int32_t id, const char* role) {
  auto text = tokenizer.idToToken(id);
  if (!text) throw LmError(std::string("the tokenizer has no ") + role + " token (id " + std::to_string(id) + ")");
  return *text;
}

}  // namespace

fs::path pathFromUrlOrPath(const std::string& text) {
  const std::string scheme = "file://";
  if (text.rfind(scheme, 0) != 0) return fs::path(text);
  std::string rest = text.substr(scheme.size());
  // "file://localhost/..." names the same host.
  if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(std::string("localhost").size());
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
      i += 2;
    } else {
      decoded += rest[i];
    }
  }
  return fs::path(decoded);
}

UserInput UserInput::fromMessages(nlohmann::ordered_json messages) {
  UserInput input;
  for (const auto& message : messages) {
    const auto it = message.find("content");
    if (it == message.end() || !it->is_array()) continue;
    for (const auto& part : *it) {
      const std::string type = part.value("type", "");
      if (type == "image") {
        const std::string source = part.contains("image_url") ? part["image_url"].get<std::string>()
                                                              : part.value("image", "");
        input.images.push_back(pathFromUrlOrPath(source));
      } else if (type == "video") {
        input.videos.push_back({pathFromUrlOrPath(part.value("video", "")), part.value("fps", 0.0)});
      }
    }
  }
  input.messages = std::move(messages);
  return input;
}

SampledVideo sampleVideo(const fs::path& file, double fps, int maxFrames) {
  std::shared_ptr<media::MediaAsset> asset;
  try {
    asset = media::openAsset(file);
  } catch (const media::MediaError& e) {
    throw LmError("the video " + file.string() + " cannot be opened: " + e.what());
  }
  if (asset->tracks(media::MediaType::video).empty()) {
    throw LmError("the video " + file.string() + " has no video track");
  }
  if (!(fps > 0)) fps = 2.0;
  double duration = asset->duration().seconds();
  if (!std::isfinite(duration) || duration <= 0) {
    // A copy: the track list is a temporary.
    const media::MediaTimeRange range = asset->tracks(media::MediaType::video).front().timeRange;
    duration = range.duration.seconds();
  }
  if (!std::isfinite(duration) || duration <= 0) duration = 1.0 / fps;
  std::vector<double> times;
  for (int i = 0;; ++i) {
    const double t = i / fps;
    if (t >= duration && i > 0) break;
    times.push_back(t);
  }
  if (static_cast<int>(times.size()) > maxFrames && maxFrames > 0) {
    std::vector<double> kept;
    const double last = static_cast<double>(times.size() - 1);
    for (int i = 0; i < maxFrames; ++i) {
      const double at = maxFrames == 1 ? 0 : i * last / (maxFrames - 1);
      kept.push_back(times[static_cast<size_t>(std::nearbyint(at))]);
    }
    times = std::move(kept);
  }
  SampledVideo out;
  auto generator = asset->makeImageGenerator();
  generator->setAppliesPreferredTrackTransform(true);
  std::vector<media::MediaTime> requests;
  for (double t : times) requests.push_back(media::MediaTime::fromSeconds(t, 600));
  std::vector<std::optional<media::RgbaImage>> frames(times.size());
  // The times ascend, so the handler sees them in request order.
  size_t next = 0;
  generator->generateImages(requests, [&](media::MediaTime, const media::ImageGenerator::Capture* capture,
                                          std::exception_ptr) {
    if (capture && next < frames.size()) frames[next] = capture->image;
    ++next;
  });
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i]) continue;
    out.frames.push_back(std::move(*frames[i]));
    out.times.push_back(times[i]);
  }
  if (out.frames.empty()) throw LmError("no frame of the video " + file.string() + " could be decoded");
  return out;
}

PreparedVisionInput prepareVisionInput(ModelContext& context, const UserInput& input) {
  auto* model = dynamic_cast<Gemma4VisionLanguageModel*>(context.model.get());
  if (!model) throw LmError("the model does not take pictures or videos");
  if (!context.tokenizer) throw LmError("the vision-language model has no tokenizer.json");
  const Tokenizer& tokenizer = *context.tokenizer;
  const auto& ids = model->mediaTokens();

  // Pictures and frames first, so that an unreadable file fails before any model work.
  std::vector<ProcessedImage> pictures;
  for (const auto& file : input.images) pictures.push_back(model->imageProcessor().process(loadImage(file)));
  std::vector<std::vector<ProcessedImage>> videoFrames;
  std::vector<std::vector<double>> videoTimes;
  for (const auto& video : input.videos) {
    auto sampled = sampleVideo(video.file, video.fps, model->videoProcessor().settings().numFrames);
    std::vector<ProcessedImage> frames;
    for (const auto& frame : sampled.frames) frames.push_back(model->videoProcessor().process(frame));
    videoFrames.push_back(std::move(frames));
    videoTimes.push_back(std::move(sampled.times));
  }

  const std::string imageToken = tokenText(tokenizer, ids.image, "image");
  const std::string videoToken = tokenText(tokenizer, ids.video, "video");
  const std::string begin = tokenText(tokenizer, ids.beginImage, "begin-image");
  const std::string end = tokenText(tokenizer, ids.endImage, "end-image");
  std::string text =
      tokenizer.renderChatTemplate(withoutMediaTokenTexts(input.messages, {imageToken, videoToken, begin, end}),
                                   input.tools, input.additionalContext, Tokenizer::GenerationPrompt::Add);

  PreparedVisionInput prepared;
  std::vector<std::string> imageGroups;
  for (const auto& p : pictures) {
    imageGroups.push_back(begin + repeat(imageToken, p.softTokens) + end);
    prepared.imageSoftTokens.push_back(p.softTokens);
  }
  std::vector<std::string> videoGroups;
  for (size_t v = 0; v < videoFrames.size(); ++v) {
    std::string group;
    for (size_t f = 0; f < videoFrames[v].size(); ++f) {
      if (f) group += " ";
      group += timestamp(videoTimes[v][f]) + " " + begin + repeat(videoToken, videoFrames[v][f].softTokens) + end;
    }
    videoGroups.push_back(std::move(group));
    prepared.videoFrames.push_back(static_cast<int>(videoFrames[v].size()));
    if (!videoFrames[v].empty()) prepared.videoSoftTokensPerFrame = videoFrames[v].front().softTokens;
  }
  // Soft tokens go in the order the placeholders appear in the rendered template.
  std::vector<const ProcessedImage*> order;
  {
    size_t nextPicture = 0, nextVideo = 0;
    for (size_t at = 0;;) {
      const size_t i = text.find(imageToken, at);
      const size_t v = text.find(videoToken, at);
      if (i == std::string::npos && v == std::string::npos) break;
      if (v == std::string::npos || (i != std::string::npos && i < v)) {
        if (nextPicture < pictures.size()) order.push_back(&pictures[nextPicture]);
        ++nextPicture;
        at = i + imageToken.size();
      } else {
        if (nextVideo < videoFrames.size()) {
          for (const auto& frame : videoFrames[nextVideo]) order.push_back(&frame);
        }
        ++nextVideo;
        at = v + videoToken.size();
      }
    }
  }
  // Video groups hold picture delimiters but no picture placeholder, so images expand safely after.
  text = expand(text, videoToken, videoGroups, "video");
  text = expand(text, imageToken, imageGroups, "image");

  // A template that writes the beginning-of-sequence token itself needs none added.
  const auto bos = tokenizer.bosToken();
  const bool hasBos = bos && text.rfind(*bos, 0) == 0;
  auto tokens = tokenizer.encode(text, hasBos ? Tokenizer::SpecialTokens::Omit : Tokenizer::SpecialTokens::Add);
  prepared.tokens.assign(tokens.begin(), tokens.end());
  prepared.promptText = std::move(text);

  if (order.empty()) {
    model->detachPrompt();
  } else {
    model->attachPrompt(prepared.tokens, model->encodeImages(order));
  }
  return prepared;
}

GenerationDefaults GenerationDefaults::load(const fs::path& directory) {
  GenerationDefaults d;
  const fs::path file = directory / "generation_config.json";
  if (!fs::exists(file)) return d;
  const auto c = ConfigJson::load(file);
  if (auto t = c.optionalDouble("temperature")) d.temperature = static_cast<float>(*t);
  d.topK = c.optionalInt("top_k");
  if (auto p = c.optionalDouble("top_p")) d.topP = static_cast<float>(*p);
  return d;
}

GenerateParameters GenerationDefaults::applied(GenerateParameters parameters) const {
  if (temperature) parameters.temperature = *temperature;
  if (topK) parameters.topK = *topK;
  if (topP) parameters.topP = *topP;
  return parameters;
}

std::shared_ptr<ModelContainer> loadVisionLanguageContainer(const fs::path& directory) {
  ModelContext context;
  context.model = Gemma4VisionLanguageModel::load(directory);
  if (fs::exists(directory / "tokenizer.json")) context.tokenizer = Tokenizer::load(directory);
  return std::make_shared<ModelContainer>(std::move(context));
}

}  // namespace vantorel::lm
