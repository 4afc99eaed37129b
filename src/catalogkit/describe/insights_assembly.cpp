#include <cmath>
#include <set>
#include <unordered_set>

#include "catalogkit/describe/format_timecode.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/json.h"
#include "platform/foundation/text.h"
#include "platform/lm/model_container.h"

namespace vantorel::catalogkit {

namespace {

constexpr std::size_t kMaxTags = 24;

constexpr std::string_view kClassifierPrompt =
    "You classify a single video clip into exactly ONE editorial category from its description. Respond ONLY as "
    "JSON: {\"category\": \"<A-Roll | B-Roll | Interview | BehindTheScenes | Miscellaneous>\"}.\n"
    "- A-Roll: the primary on-camera subject or main action \u2014 a person speaking/performing to camera, the hero "
    "action the clip is about.\n"
    "- B-Roll: supplemental or atmospheric footage \u2014 scenery, landscapes, cutaways, establishing/aerial shots, "
    "ambient detail, product or vehicle showcases, animals, signage.\n"
    "- Interview: a talking-head Q&A or sit-down interview.\n"
    "- BehindTheScenes: visible production apparatus \u2014 crew, camera rigs, lighting stands, monitors, "
    "set/making-of. Do NOT pick this merely because the description mentions \"lighting\" or \"bright\"; only when "
    "actual production gear or crew is the subject.\n"
    "- Miscellaneous: none of the above clearly applies.\n"
    "Judge by what the footage IS, not by incidental vocabulary.";

using WordSet = std::unordered_set<std::string_view>;

const WordSet& negationWords() {
  static const WordSet words{"no",    "not",   "without", "lack",  "lacks",   "lacking", "absent", "devoid", "none",
                             "nothing", "neither", "nor",  "cannot", "empty", "missing", "zero",   "minimal"};
  return words;
}

const WordSet& stopWords() {
  static const WordSet words{
      "the",       "and",        "are",         "for",        "was",         "has",         "have",      "with",
      "that",      "this",       "from",        "not",        "but",         "can",         "all",       "one",
      "its",       "very",       "you",         "also",       "been",        "they",        "she",       "him",
      "her",       "his",        "our",         "your",       "their",       "will",        "into",      "than",
      "more",      "when",       "then",        "each",       "any",         "some",        "both",      "new",
      "use",       "used",       "using",       "make",       "made",        "like",        "just",      "over",
      "show",      "shows",      "see",         "seen",       "while",       "here",        "there",     "where",
      "what",      "who",        "how",         "why",        "about",       "entirely",    "information", "means",
      "consists",  "completely", "discernible", "duration",   "provides",    "various",     "significant", "overall",
      "appears",   "suggesting", "either",      "deliberate", "uniformly",   "captured",    "moments",   "throughout",
      "primarily", "featuring",  "including",   "consisting", "video",       "clip",        "footage",   "scene",
      "scenes",    "frame",      "frames",      "visual",     "content",     "subject",     "subjects",  "setting",
      "details",   "detail",     "across"};
  return words;
}

bool isWordCharacter(char32_t c) { return text::isLetter(c) || text::isMark(c) || text::isNumber(c); }

bool keepsAsKeyword(const std::string& word) {
  const std::vector<std::string> characters = text::graphemes(word);
  if (characters.size() < 3 || characters.size() > 32) return false;
  bool letter = false;
  for (const std::string& c : characters) letter = letter || text::isLetterCharacter(c);
  if (!letter) return false;
  if (std::set<std::string>(characters.begin(), characters.end()).size() < 2) return false;
  return !stopWords().contains(word);
}

struct CategoryOnlyResponse {
  std::optional<std::string> category;
  static CategoryOnlyResponse fromJson(const nlohmann::json& value) {
    json::requireObject(value);
    const auto it = value.find("category");
    if (it == value.end() || it->is_null()) return {};
    if (!it->is_string()) {
      throw json::JsonError(json::JsonError::Code::wrongType, "category",
                            std::string("expected text, found ") + json::typeName(*it));
    }
    return {it->get<std::string>()};
  }
};

}  // namespace

JSONSchema MLXDescriptionService::categorySchema() {
  std::vector<std::string> raw;
  for (const VideoAsset::Category c : allCategories()) raw.emplace_back(toRaw(c));
  JSONSchema category = JSONSchema::stringEnum(std::move(raw));
  category.describe("Editorial role of the footage.");
  JSONSchema schema = JSONSchema::object({{"category", category}}, {"category"});
  schema.additionalProperties = false;
  schema.describe("Single editorial category for the clip.");
  return schema;
}

std::optional<VideoAsset::Category> MLXDescriptionService::classifyCategory(
    const std::string& description, const std::shared_ptr<lm::ModelContainer>& container, std::stop_token stop) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(description);
  if (text::graphemeCount(trimmed) < 8) return std::nullopt;
  lm::UserInput input;
  input.messages = {{{"role", "system"}, {"content", std::string(kClassifierPrompt)}},
                    {{"role", "user"}, {"content", trimmed}}};
  lm::GenerateParameters parameters;
  parameters.maxTokens = 24;
  parameters.temperature = 0;
  parameters.topP = 0.2f;
  parameters.topK = 0;
  parameters.minP = 0;
  parameters.repetitionPenalty = std::nullopt;
  parameters.repetitionContextSize = 64;
  parameters.prefillStepSize = 512;
  try {
    CategoryOnlyResponse response;
    {
      const InferenceGate::Permit permit = inferenceGate_.acquire(stop);
      const GeneratedText generated = generator().generateConstrained(*container, input, parameters, categorySchema(), stop);
      throwIfCancelled(stop);
      response = CategoryOnlyResponse::fromJson(nlohmann::json::parse(generated.text));
    }
    const std::optional<VideoAsset::Category> category = categoryFromFreeText(response.category);
    logger_->info([&] {
      return std::string("[Category] constrained classify \u2192 ") + (category ? std::string(toRaw(*category)) : "nil");
    });
    return category;
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception& e) {
    logger_->warning([&] { return std::string("[Category] constrained classify failed: ") + e.what(); });
    return std::nullopt;
  }
}

std::vector<std::string> MLXDescriptionService::keywordTags(std::string_view input) {
  const std::u32string lowered = text::codePoints(text::toLower(input));
  std::set<std::string> kept;
  bool negated = false;
  std::u32string word;
  auto finishWord = [&] {
    if (word.empty()) return;
    const std::string w = text::fromCodePoints(word);
    word.clear();
    if (negationWords().contains(w)) {
      negated = true;
    } else if (!negated && keepsAsKeyword(w)) {
      kept.insert(w);
    }
  };
  for (const char32_t c : lowered) {
    if (c == U'.' || c == U'!' || c == U'?' || c == U'\n') {
      finishWord();
      negated = false;  // a new sentence
    } else if (isWordCharacter(c)) {
      word.push_back(c);
    } else {
      finishWord();
    }
  }
  finishWord();
  return {kept.begin(), kept.end()};
}

std::vector<std::string> MLXDescriptionService::heuristicTags(const VideoAsset::MediaMetadata& metadata,
                                                              const std::string& summary) {
  std::set<std::string> rules;
  if (const auto d = metadata.duration) {
    if (*d < 30) rules.insert("short-form");
    if (*d > 120) rules.insert("long-form");
  }
  if (const auto fps = metadata.frameRate) {
    if (*fps >= 59) rules.insert("slow-motion-ready");
    if (*fps < 24) rules.insert("time-lapse");
  }
  if (const auto r = metadata.resolution) {
    if (r->width >= 3840 || r->height >= 2160) {
      rules.insert("4k");
    } else if (r->width >= 1920 || r->height >= 1080) {
      rules.insert("hd");
    }
  }
  // Every rule tag stays (the frame-rate tag is what finds slow-motion footage); keywords fill
  // the remaining places in their sorted order.
  std::set<std::string> tags = rules;
  for (std::string& keyword : keywordTags(summary)) {
    if (tags.size() >= kMaxTags) break;
    tags.insert(std::move(keyword));
  }
  return {tags.begin(), tags.end()};
}

std::string MLXDescriptionService::fallbackInsights(const std::filesystem::path& url,
                                                    const VideoAsset::MediaMetadata& metadata) {
  std::string out = "Video file " + url.filename().string() + " could not be described automatically.";
  if (metadata.duration && std::isfinite(*metadata.duration)) {
    out += " Duration approximately " + formatTimecode(*metadata.duration) + ".";
  }
  if (metadata.resolution) out += " Resolution " + VideoAsset::MediaMetadata::resolutionText(*metadata.resolution) + ".";
  return out;
}

std::vector<MLXDescriptionService::Scene> MLXDescriptionService::singleSceneFallback(const std::string& text,
                                                                                    double duration, double start) {
  Scene scene;
  scene.start = start;
  scene.end = start + std::max(duration, 1.0);
  scene.title = "Single scene";
  scene.description = text::trimWhitespaceAndNewlines(text);
  if (scene.description.empty()) scene.description = "Single continuous scene.";
  return {scene};
}

VideoAsset::AIInsights MLXDescriptionService::assembleInsights(
    const std::string& rawOutput, const std::vector<std::string>& previewImagePaths,
    const VideoAsset::MediaMetadata& metadata, const std::optional<ChunkContext>& chunk, const std::string& label,
    const std::shared_ptr<lm::ModelContainer>& container, const std::filesystem::path& url, std::stop_token stop) {
  const double seconds = chunk ? chunk->timeRange.duration.seconds() : metadata.duration.value_or(0);

  std::optional<FormattedInsights> formatted;
  try {
    formatted = runFormatterPass(rawOutput, chunk, label, url, container, seconds, stop);
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception&) {
    // A failed formatter pass is one that gave nothing: the output is parsed directly below.
  }
  if (!formatted) {
    const std::string json = stripJSONFences(rawOutput);
    auto response = decodeStructuredResponse(json, LLMStructuredResponse::Keys::convertSnakeCase);
    if (!response) response = decodeStructuredResponse(repairJSON(json), LLMStructuredResponse::Keys::convertSnakeCase);
    if (response) formatted = makeInsights(*response, json, chunk, seconds);
  }

  VideoAsset::AIInsights insights;
  bool fallback = false;
  if (formatted) {
    insights.summary = formatted->summary;
    insights.scenes = formatted->scenes;
  } else if (!rawOutput.empty()) {
    insights.summary = rawOutput;
    // A chunk's scene lies on the chunk's stretch of the clip, like its parsed scenes.
    insights.scenes =
        singleSceneFallback(rawOutput, seconds > 0 ? seconds : 5, chunk ? chunk->timeRange.start.seconds() : 0);
    fallback = true;
  } else {
    insights.summary = fallbackInsights(url, metadata);
  }
  insights.tags = heuristicTags(metadata, insights.summary);
  logger_->info([&] {
    return label + "Formatter produced " + std::to_string(insights.scenes.size()) + " scene(s) and summary\n\u21b3 Summary: " +
           insights.summary;
  });
  insights.category = formatted && formatted->category ? formatted->category
                                                      : classifyCategory(insights.summary, container, stop);
  insights.previewImagePaths = previewImagePaths;
  if (fallback) insights.sceneParseFallback = true;
  if (text::trimWhitespaceAndNewlines(insights.summary).empty()) {
    logger_->warning([&] {
      return "[Description] Empty summary for chunk/clip\n[Description] Raw model output:\n[Description] " +
             text::truncateGraphemes(rawOutput, 500);
    });
  }
  return insights;
}

}  // namespace vantorel::catalogkit
