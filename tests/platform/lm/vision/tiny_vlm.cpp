#include "tiny_vlm.h"

#include "../oracle.h"
#include "../tiny_model.h"

#include <mlx/io.h>
#include <mlx/ops.h>
#include <mlx/random.h>
#include <mlx/transforms.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;
namespace mx = mlx::core;

namespace vantorel::lm::testing {

namespace {

constexpr int kVisionHeadDim = 16;
constexpr int kPatch = 16;
constexpr int kPositions = 64;

nlohmann::json tokenizerJson() {
  nlohmann::json vocab = nlohmann::json::object();
  int id = 3;
  for (int b : {'\t', '\n', ' '}) vocab[byteLevelSymbol(b)] = id++;
  for (int b = '!'; b <= '~'; ++b) vocab[byteLevelSymbol(b)] = id++;
  const std::vector<std::pair<int, std::string>> specials{
      {TinyVlmTokens::pad, "<pad>"}, {TinyVlmTokens::eos, "<eos>"}, {TinyVlmTokens::bos, "<bos>"},
      {105, "<|turn>"}, {TinyVlmTokens::endOfTurn, "<turn|>"}, {107, "<|channel>"}, {108, "<channel|>"},
      {109, "<|think|>"}, {TinyVlmTokens::image, "<|image|>"}, {TinyVlmTokens::video, "<|video|>"},
      {TinyVlmTokens::beginImage, "<|image>"}, {TinyVlmTokens::endImage, "<image|>"},
      {TinyVlmTokens::audio, "<|audio|>"}};
  nlohmann::json added = nlohmann::json::array();
  for (const auto& [tid, content] : specials) {
    vocab[content] = tid;
    added.push_back({{"id", tid}, {"content", content}, {"single_word", false}, {"lstrip", false},
                     {"rstrip", false}, {"normalized", false}, {"special", true}});
  }
  return {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", added},
      {"normalizer", nullptr},
      {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single", {{{"SpecialToken", {{"id", "<bos>"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}}},
        {"pair", {{{"Sequence", {{"id", "A"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "B"}, {"type_id", 1}}}}}},
        {"special_tokens", {{"<bos>", {{"id", "<bos>"}, {"ids", {TinyVlmTokens::bos}}, {"tokens", {"<bos>"}}}}}}}},
      {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}}},
      {"model", {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", nullptr}, {"continuing_subword_prefix", nullptr},
                 {"end_of_word_suffix", nullptr}, {"fuse_unk", false}, {"byte_fallback", false},
                 {"ignore_merges", false}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}},
  };
}

// Dimension 0 of every (tied) embedding gets a large shared value, so it leads the residual
// stream with one sign at every position, plus a rank for the favoured tokens. The final norm
// keeps only that dimension, so the logits are that dimension of the embeddings times one
// positive factor: the same order at every position.
void favour(std::unordered_map<std::string, mx::array>& weights, const std::vector<int>& tokens, int width) {
  const std::string m = "language_model.model.";
  auto& embed = weights.at(m + "embed_tokens.weight");
  const int vocab = embed.shape(0);
  std::vector<float> lead(static_cast<std::size_t>(vocab), 4.f);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    lead.at(static_cast<std::size_t>(tokens[i])) += 3.f * static_cast<float>(tokens.size() - i);
  }
  // The small random value already in that dimension still orders the unfavoured tokens.
  const auto full = mx::astype(embed, mx::float32);
  const auto first = mx::add(mx::array(lead.data(), {vocab, 1}, mx::float32), mx::slice(full, {0, 0}, {vocab, 1}));
  embed = mx::astype(mx::concatenate({first, mx::slice(full, {0, 1}, {vocab, width})}, 1), embed.dtype());
  std::vector<float> keep(static_cast<std::size_t>(width), 0.f);
  keep[0] = 1.f;
  auto& norm = weights.at(m + "norm.weight");
  norm = mx::astype(mx::array(keep.data(), {width}, mx::float32), norm.dtype());
}

}  // namespace

void writeTinyVlm(const fs::path& directory, const TinyVlmOptions& options) {
  const int kVisionWidth = options.visionWidth;
  const int kVisionLayers = options.visionLayers;
  const int kVisionHeads = options.visionHeads;
  const int kVisionInner = 2 * options.visionWidth;
  const int kTextWidth = options.textWidth;
  TinyModelOptions text;
  text.layers = options.textLayers;
  text.family = Family::gemma4;
  text.hiddenSize = kTextWidth;
  text.slidingWindow = options.slidingWindow;
  if (options.quantized) text.quantization = QuantizationSpec{32, 8, "affine"};
  writeTinyModel(directory, text);

  // Named members, not a structured binding: clang 14 cannot capture a binding in a lambda.
  auto loaded = mx::load_safetensors((directory / "model.safetensors").string());
  auto& weights = loaded.first;
  const auto& metadata = loaded.second;
  auto key = mx::random::key(99);
  auto normal = [&](mx::Shape shape, float scale) {
    auto [a, b] = mx::random::split(key);
    key = b;
    return mx::random::normal(shape, mx::float32, 0.f, scale, a);
  };
  auto put = [&](const std::string& name, mx::array a) { weights.insert_or_assign(name, a); };
  auto linear = [&](const std::string& prefix, int out, int in, float scale) {
    put(prefix + ".linear.weight", normal({out, in}, scale));
    put(prefix + ".input_min", mx::array(-3.f));
    put(prefix + ".input_max", mx::array(3.f));
    put(prefix + ".output_min", mx::array(-2.5f));
    put(prefix + ".output_max", mx::array(2.5f));
  };
  auto norm = [&](const std::string& name, int size) { put(name, mx::add(mx::ones({size}), normal({size}, 0.1f))); };
  const std::string v = "vision_tower.";
  put(v + "patch_embedder.input_proj.weight", normal({kVisionWidth, 3 * kPatch * kPatch}, 0.05f));
  put(v + "patch_embedder.position_embedding_table", normal({2, kPositions, kVisionWidth}, 0.3f));
  for (int i = 0; i < kVisionLayers; ++i) {
    const std::string p = v + "encoder.layers." + std::to_string(i);
    const int attn = kVisionHeads * kVisionHeadDim;
    linear(p + ".self_attn.q_proj", attn, kVisionWidth, 0.2f);
    linear(p + ".self_attn.k_proj", attn, kVisionWidth, 0.2f);
    linear(p + ".self_attn.v_proj", attn, kVisionWidth, 0.2f);
    linear(p + ".self_attn.o_proj", kVisionWidth, attn, 0.2f);
    linear(p + ".mlp.gate_proj", kVisionInner, kVisionWidth, 0.2f);
    linear(p + ".mlp.up_proj", kVisionInner, kVisionWidth, 0.2f);
    linear(p + ".mlp.down_proj", kVisionWidth, kVisionInner, 0.2f);
    norm(p + ".self_attn.q_norm.weight", kVisionHeadDim);
    norm(p + ".self_attn.k_norm.weight", kVisionHeadDim);
    for (const char* n : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                          "post_feedforward_layernorm"}) {
      norm(p + "." + n + ".weight", kVisionWidth);
    }
  }
  put(v + "std_bias", normal({kVisionWidth}, 0.1f));
  put(v + "std_scale", mx::add(mx::ones({kVisionWidth}), normal({kVisionWidth}, 0.1f)));
  put("embed_vision.embedding_projection.weight", normal({kTextWidth, kVisionWidth}, 0.2f));
  if (!options.favouredTokens.empty() && options.quantized) {
    throw std::invalid_argument("favoured tokens need full-precision embeddings");
  }
  if (!options.favouredTokens.empty()) favour(weights, options.favouredTokens, kTextWidth);
  for (auto& [name, a] : weights) mx::eval(a);
  mx::save_safetensors((directory / "model.safetensors").string(), weights, metadata);

  auto config = nlohmann::json::parse(std::ifstream(directory / "config.json"));
  config["image_token_id"] = TinyVlmTokens::image;
  config["video_token_id"] = TinyVlmTokens::video;
  config["audio_token_id"] = TinyVlmTokens::audio;
  config["boi_token_id"] = TinyVlmTokens::beginImage;
  config["eoi_token_id"] = TinyVlmTokens::endImage;
  config["boa_token_id"] = 255;
  config["eoa_token_id"] = 249;
  config["vision_soft_tokens_per_image"] = options.imageSoftTokens;
  config["audio_config"] = nullptr;
  config["vision_config"] = {
      {"model_type", "gemma4_vision"}, {"hidden_size", kVisionWidth}, {"intermediate_size", kVisionInner},
      {"num_hidden_layers", kVisionLayers}, {"num_attention_heads", kVisionHeads},
      {"num_key_value_heads", kVisionHeads}, {"head_dim", kVisionHeadDim}, {"global_head_dim", kVisionHeadDim},
      {"hidden_activation", "gelu_pytorch_tanh"}, {"rms_norm_eps", 1e-6}, {"patch_size", kPatch},
      {"pooling_kernel_size", 3}, {"position_embedding_size", kPositions}, {"default_output_length", options.imageSoftTokens},
      {"rope_parameters", {{"rope_theta", 100.0}, {"rope_type", "default"}}}, {"standardize", true},
      {"use_clipped_linears", true}};
  config["text_config"]["use_bidirectional_attention"] = nullptr;
  writeJson(directory / "config.json", config);
  writeJson(directory / "generation_config.json",
            {{"bos_token_id", TinyVlmTokens::bos}, {"pad_token_id", 0},
             {"eos_token_id", {TinyVlmTokens::eos, TinyVlmTokens::endOfTurn}}, {"do_sample", true},
             {"temperature", 1.0}, {"top_k", 64}, {"top_p", 0.95}});
  writeJson(directory / "processor_config.json",
            {{"image_processor",
              {{"image_processor_type", "Gemma4ImageProcessor"}, {"do_convert_rgb", true}, {"do_normalize", false},
               {"do_rescale", true}, {"do_resize", true}, {"image_mean", {0.0, 0.0, 0.0}}, {"image_std", {1.0, 1.0, 1.0}},
               {"image_seq_length", options.imageSoftTokens}, {"max_soft_tokens", options.imageSoftTokens},
               {"patch_size", kPatch}, {"pooling_kernel_size", 3}, {"resample", 3}, {"rescale_factor", 1.0 / 255.0}}},
             {"image_seq_length", options.imageSoftTokens},
             {"processor_class", "Gemma4Processor"},
             {"video_processor",
              {{"video_processor_type", "Gemma4VideoProcessor"}, {"do_normalize", true}, {"do_rescale", true},
               {"do_resize", true}, {"image_mean", {0.0, 0.0, 0.0}}, {"image_std", {1.0, 1.0, 1.0}},
               {"max_soft_tokens", options.videoSoftTokens}, {"num_frames", options.videoFrames},
               {"patch_size", kPatch}, {"pooling_kernel_size", 3}, {"resample", 3}, {"rescale_factor", 1.0 / 255.0}}}});
  writeJson(directory / "tokenizer.json", tokenizerJson());
  writeJson(directory / "tokenizer_config.json",
            {{"add_bos_token", true}, {"add_eos_token", false}, {"bos_token", "<bos>"}, {"eos_token", "<eos>"},
             {"pad_token", "<pad>"}, {"image_token", "<|image|>"}, {"boi_token", "<|image>"}, {"eoi_token", "<image|>"},
             {"video_token", "<|video|>"}, {"audio_token", "<|audio|>"}});
  std::ifstream tmpl(dataDir() / "templates" / "gemma4.jinja");
  std::stringstream text2;
  text2 << tmpl.rdbuf();
  writeFile(directory / "chat_template.jinja", text2.str());
}

}  // namespace vantorel::lm::testing
