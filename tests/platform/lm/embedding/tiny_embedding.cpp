#include "embedding/tiny_embedding.h"

#include "tiny_model.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace vantorel::lm::testing {

namespace {

nlohmann::json tokenizerJson() {
  nlohmann::json vocab = nlohmann::json::object();
  int id = 3;
  for (int b : {'\t', '\n', ' '}) vocab[byteLevelSymbol(b)] = id++;
  for (int b = '!'; b <= '~'; ++b) vocab[byteLevelSymbol(b)] = id++;
  // A few merged words, so that a text is not only single bytes.
  const std::vector<std::pair<std::string, std::string>> merges{{"r", "e"}, {"re", "d"}, {"c", "a"}, {"ca", "r"}};
  for (const auto& [a, b] : merges) vocab[a + b] = id++;
  vocab["<|endoftext|>"] = TinyEmbeddingTokens::endOfText;
  nlohmann::json mergeList = nlohmann::json::array();
  for (const auto& [a, b] : merges) mergeList.push_back(a + " " + b);
  const nlohmann::json endOfText = {{"id", TinyEmbeddingTokens::endOfText}, {"content", "<|endoftext|>"},
                                    {"single_word", false}, {"lstrip", false}, {"rstrip", false},
                                    {"normalized", false}, {"special", true}};
  return {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", {endOfText}},
      {"normalizer", nullptr},
      {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single",
         {{{"Sequence", {{"id", "A"}, {"type_id", 0}}}}, {{"SpecialToken", {{"id", "<|endoftext|>"}, {"type_id", 0}}}}}},
        {"pair",
         {{{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
          {{"SpecialToken", {{"id", "<|endoftext|>"}, {"type_id", 0}}}},
          {{"Sequence", {{"id", "B"}, {"type_id", 1}}}},
          {{"SpecialToken", {{"id", "<|endoftext|>"}, {"type_id", 1}}}}}},
        {"special_tokens",
         {{"<|endoftext|>",
           {{"id", "<|endoftext|>"}, {"ids", {TinyEmbeddingTokens::endOfText}}, {"tokens", {"<|endoftext|>"}}}}}}}},
      {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}}},
      {"model", {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", nullptr}, {"continuing_subword_prefix", nullptr},
                 {"end_of_word_suffix", nullptr}, {"fuse_unk", false}, {"byte_fallback", false},
                 {"ignore_merges", false}, {"vocab", vocab}, {"merges", mergeList}}},
  };
}

}  // namespace

void writePooling(const fs::path& dir, const std::string& mode, bool normalizeModule, int dims) {
  fs::create_directories(dir / "1_Pooling");
  nlohmann::json pooling = {{"word_embedding_dimension", dims},
                            {"pooling_mode_cls_token", false},
                            {"pooling_mode_mean_tokens", false},
                            {"pooling_mode_max_tokens", false},
                            {"pooling_mode_mean_sqrt_len_tokens", false},
                            {"pooling_mode_weightedmean_tokens", false},
                            {"pooling_mode_lasttoken", false},
                            {"include_prompt", true}};
  if (!mode.empty()) pooling[mode] = true;
  writeJson(dir / "1_Pooling" / "config.json", pooling);
  nlohmann::json modules = nlohmann::json::array(
      {{{"idx", 0}, {"name", "0"}, {"path", ""}, {"type", "sentence_transformers.models.Transformer"}},
       {{"idx", 1}, {"name", "1"}, {"path", "1_Pooling"}, {"type", "sentence_transformers.models.Pooling"}}});
  if (normalizeModule) {
    modules.push_back({{"idx", 2}, {"name", "2"}, {"path", "2_Normalize"},
                       {"type", "sentence_transformers.models.Normalize"}});
  }
  writeJson(dir / "modules.json", modules);
}

void writeTinyEmbeddingModel(const fs::path& directory, TinyModelOptions options) {
  options.family = Family::qwen3;
  options.tiedEmbeddings = false;
  writeTinyModel(directory, options);
  writePooling(directory, "pooling_mode_lasttoken", true, options.hiddenSize);
  writeJson(directory / "tokenizer.json", tokenizerJson());
  writeJson(directory / "tokenizer_config.json",
            {{"eos_token", "<|endoftext|>"}, {"pad_token", "<|endoftext|>"}, {"model_max_length", 512}});
}

}  // namespace vantorel::lm::testing
