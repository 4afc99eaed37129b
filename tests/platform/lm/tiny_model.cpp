#include "tiny_model.h"

#include <mlx/io.h>
#include <mlx/ops.h>
#include <mlx/random.h>
#include <mlx/transforms.h>

#include <fstream>
#include <random>

namespace fs = std::filesystem;
namespace mx = mlx::core;

namespace vantorel::lm::testing {

namespace {

struct Writer {
  const TinyModelOptions& options;
  mx::array key;
  std::unordered_map<std::string, mx::array> out;

  mx::array next() {
    auto [a, b] = mx::random::split(key);
    key = b;
    return a;
  }
  mx::array normal(mx::Shape shape, float scale) {
    return mx::random::normal(shape, mx::float32, 0.f, scale, next());
  }
  void norm(const std::string& name, int size) {
    out.insert_or_assign(name, mx::astype(mx::add(mx::ones({size}), normal({size}, 0.1f)), options.dtype));
  }
  // A linear weight [out, in] (or an embedding table), quantized when its rows allow it.
  void matrix(const std::string& prefix, int rows, int cols, float scale) {
    auto w = mx::astype(normal({rows, cols}, scale), options.dtype);
    const auto spec = layerSpec(prefix);
    if (spec && cols % spec->groupSize == 0) {
      auto q = mx::quantize(w, spec->groupSize, spec->bits, spec->mode);
      if (options.dequantizeAfterQuantizing) {
        std::optional<mx::array> biases;
        if (q.size() > 2) biases = q[2];
        out.insert_or_assign(prefix + ".weight",
                             mx::dequantize(q[0], q[1], biases, spec->groupSize, spec->bits,
                                            spec->mode, std::nullopt, mx::float32));
        return;
      }
      out.insert_or_assign(prefix + ".weight", q[0]);
      out.insert_or_assign(prefix + ".scales", q[1]);
      if (q.size() > 2) out.insert_or_assign(prefix + ".biases", q[2]);
      return;
    }
    out.insert_or_assign(prefix + ".weight", w);
  }
  std::optional<QuantizationSpec> layerSpec(const std::string& prefix) const {
    if (!options.quantization) return std::nullopt;
    auto it = options.overrides.find(prefix);
    if (it != options.overrides.end()) return it->second;
    return options.quantization;
  }
};

int layerCount(const TinyModelOptions& o) {
  if (o.layers > 0) return o.layers;
  return o.family == Family::qwen3 ? 2 : 5;
}

std::vector<std::string> gemmaLayerTypes(int layers) {
  // sliding, sliding, full, ..., and the last layer full as in the published models.
  std::vector<std::string> types;
  for (int i = 0; i < layers; ++i) {
    types.push_back((i % 3 == 2 || i == layers - 1) ? "full_attention" : "sliding_attention");
  }
  return types;
}

// The last two layers (one of each kind in the default five) share keys and values.
int gemmaKvShared(int layers) { return layers >= 5 ? 2 : 0; }
constexpr int kGemmaPerLayer = 16;

}  // namespace

nlohmann::json tinyConfig(const TinyModelOptions& o) {
  const int layers = layerCount(o);
  const int kVocab = o.vocabSize;
  nlohmann::json config;
  if (o.family == Family::qwen3) {
    config = {
        {"architectures", {"Qwen3ForCausalLM"}},
        {"model_type", "qwen3"},
        {"hidden_size", o.hiddenSize},
        {"num_hidden_layers", layers},
        {"intermediate_size", o.hiddenSize * 2},
        {"num_attention_heads", 4},
        {"num_key_value_heads", 2},
        {"head_dim", o.hiddenSize / 4},
        {"rms_norm_eps", 1e-6},
        {"vocab_size", kVocab},
        {"max_position_embeddings", 4096},
        {"rope_theta", 1000000.0},
        {"rope_scaling", nullptr},
        {"tie_word_embeddings", o.tiedEmbeddings},
        {"eos_token_id", 2},
        {"bos_token_id", 1},
        {"torch_dtype", o.dtype == mx::bfloat16 ? "bfloat16" : "float32"},
    };
  } else {
    nlohmann::json text = {
        {"model_type", "gemma4_text"},
        {"hidden_size", o.hiddenSize},
        {"num_hidden_layers", layers},
        {"intermediate_size", o.hiddenSize * 2},
        {"num_attention_heads", 4},
        {"num_key_value_heads", 2},
        {"num_global_key_value_heads", 2},
        {"head_dim", 16},
        {"global_head_dim", 32},
        {"rms_norm_eps", 1e-6},
        {"vocab_size", kVocab},
        {"vocab_size_per_layer_input", kVocab},
        {"num_kv_shared_layers", gemmaKvShared(layers)},
        {"hidden_size_per_layer_input", kGemmaPerLayer},
        {"sliding_window", o.slidingWindow},
        {"layer_types", gemmaLayerTypes(layers)},
        {"rope_parameters",
         {{"full_attention",
           {{"partial_rotary_factor", 0.25}, {"rope_theta", 1000000.0}, {"rope_type", "proportional"}}},
          {"sliding_attention", {{"rope_theta", 10000.0}, {"rope_type", "default"}}}}},
        {"max_position_embeddings", 131072},
        {"attention_k_eq_v", false},
        {"final_logit_softcapping", 30.0},
        {"use_double_wide_mlp", true},
        {"enable_moe_block", false},
        {"tie_word_embeddings", true},
        {"hidden_activation", "gelu_pytorch_tanh"},
    };
    config = {
        {"architectures", {"Gemma4ForConditionalGeneration"}},
        {"model_type", "gemma4"},
        {"text_config", text},
        {"vocab_size", kVocab},
        {"tie_word_embeddings", true},
        {"eos_token_id", {1, 106 % kVocab}},
    };
  }
  if (o.quantization && !o.dequantizeAfterQuantizing) {
    nlohmann::json q = {{"group_size", o.quantization->groupSize},
                        {"bits", o.quantization->bits},
                        {"mode", o.quantization->mode}};
    for (const auto& [prefix, spec] : o.overrides) {
      if (spec) {
        q[prefix] = {{"group_size", spec->groupSize}, {"bits", spec->bits}, {"mode", spec->mode}};
      } else {
        q[prefix] = false;
      }
    }
    config["quantization"] = q;
    config["quantization_config"] = q;
  }
  return config;
}

void writeJson(const fs::path& file, const nlohmann::json& json) {
  std::ofstream out(file);
  out << json.dump(2);
}

void writeTinyModel(const fs::path& directory, const TinyModelOptions& o) {
  fs::create_directories(directory);
  Writer w{o, mx::random::key(o.seed), {}};
  const int kVocab = o.vocabSize;
  const int H = o.hiddenSize;
  const int layers = layerCount(o);
  if (o.family == Family::qwen3) {
    const int headDim = H / 4;
    w.matrix("model.embed_tokens", kVocab, H, 0.5f);
    for (int i = 0; i < layers; ++i) {
      const std::string p = "model.layers." + std::to_string(i);
      w.matrix(p + ".self_attn.q_proj", 4 * headDim, H, 0.15f);
      w.matrix(p + ".self_attn.k_proj", 2 * headDim, H, 0.15f);
      w.matrix(p + ".self_attn.v_proj", 2 * headDim, H, 0.15f);
      w.matrix(p + ".self_attn.o_proj", H, 4 * headDim, 0.15f);
      w.norm(p + ".self_attn.q_norm.weight", headDim);
      w.norm(p + ".self_attn.k_norm.weight", headDim);
      w.matrix(p + ".mlp.gate_proj", 2 * H, H, 0.15f);
      w.matrix(p + ".mlp.up_proj", 2 * H, H, 0.15f);
      w.matrix(p + ".mlp.down_proj", H, 2 * H, 0.15f);
      w.norm(p + ".input_layernorm.weight", H);
      w.norm(p + ".post_attention_layernorm.weight", H);
    }
    w.norm("model.norm.weight", H);
    if (!o.tiedEmbeddings) w.matrix("lm_head", kVocab, H, 0.15f);
  } else {
    const std::string m = "language_model.model.";
    const auto types = gemmaLayerTypes(layers);
    const int firstShared = layers - gemmaKvShared(layers);
    w.matrix(m + "embed_tokens", kVocab, H, 0.1f);
    w.matrix(m + "embed_tokens_per_layer", kVocab, layers * kGemmaPerLayer, 0.5f);
    w.matrix(m + "per_layer_model_projection", layers * kGemmaPerLayer, H, 0.15f);
    w.norm(m + "per_layer_projection_norm.weight", kGemmaPerLayer);
    for (int i = 0; i < layers; ++i) {
      const std::string p = m + "layers." + std::to_string(i);
      const int d = types[i] == "full_attention" ? 32 : 16;
      const int inter = (i >= firstShared ? 2 : 1) * 2 * H;
      w.matrix(p + ".self_attn.q_proj", 4 * d, H, 0.15f);
      if (i < firstShared) {
        w.matrix(p + ".self_attn.k_proj", 2 * d, H, 0.15f);
        w.matrix(p + ".self_attn.v_proj", 2 * d, H, 0.15f);
        w.norm(p + ".self_attn.k_norm.weight", d);
      }
      w.matrix(p + ".self_attn.o_proj", H, 4 * d, 0.15f);
      w.norm(p + ".self_attn.q_norm.weight", d);
      w.matrix(p + ".mlp.gate_proj", inter, H, 0.15f);
      w.matrix(p + ".mlp.up_proj", inter, H, 0.15f);
      w.matrix(p + ".mlp.down_proj", H, inter, 0.15f);
      for (const char* n : {"input_layernorm", "post_attention_layernorm",
                            "pre_feedforward_layernorm", "post_feedforward_layernorm",
                            "post_per_layer_input_norm"}) {
        w.norm(p + "." + n + ".weight", H);
      }
      w.matrix(p + ".per_layer_input_gate", kGemmaPerLayer, H, 0.15f);
      w.matrix(p + ".per_layer_projection", H, kGemmaPerLayer, 0.15f);
      w.out.insert_or_assign(p + ".layer_scalar", mx::array({0.8f}));
    }
    w.norm(m + "norm.weight", H);
  }
  for (auto& [name, a] : w.out) mx::eval(a);

  writeJson(directory / "config.json", tinyConfig(o));
  writeJson(directory / "generation_config.json",
            {{"eos_token_id", o.family == Family::qwen3 ? nlohmann::json{2, 3}
                                                        : nlohmann::json{1, 106 % o.vocabSize}}});
  const std::unordered_map<std::string, std::string> metadata{{"format", "mlx"}};
  if (!o.sharded) {
    mx::save_safetensors((directory / "model.safetensors").string(), w.out, metadata);
    return;
  }
  std::unordered_map<std::string, mx::array> shards[2];
  nlohmann::json map = nlohmann::json::object();
  int i = 0;
  for (auto& [name, a] : w.out) {
    const int s = (i++) % 2;
    shards[s].insert_or_assign(name, a);
    map[name] = "model-0000" + std::to_string(s + 1) + "-of-00002.safetensors";
  }
  for (int s = 0; s < 2; ++s) {
    mx::save_safetensors(
        (directory / ("model-0000" + std::to_string(s + 1) + "-of-00002.safetensors")).string(),
        shards[s], metadata);
  }
  writeJson(directory / "model.safetensors.index.json",
            {{"metadata", {{"total_size", 0}}}, {"weight_map", map}});
}

TempFolder::TempFolder() {
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          ("vantorel-lm-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string byteLevelSymbol(int b) {
  int code = b;
  if (b == ' ') code = 0x120;
  else if (b == '\n') code = 0x10A;
  else if (b == '\t') code = 0x109;
  std::string s;
  if (code < 0x80) {
    s += static_cast<char>(code);
  } else {
    s += static_cast<char>(0xC0 | (code >> 6));
    s += static_cast<char>(0x80 | (code & 0x3F));
  }
  return s;
}

}  // namespace vantorel::lm::testing
