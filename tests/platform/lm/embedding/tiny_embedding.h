#pragma once

// Tiny text-embedding checkpoints: the tiny Qwen3 decoder with the sentence-transformers
// pooling files beside it and, for texts, a byte-level tokenizer that appends the end token
// as the Qwen3 embedding releases do.
#include <filesystem>
#include <string>

#include "tiny_model.h"

namespace vantorel::lm::testing {

struct TinyEmbeddingTokens {
  static constexpr int endOfText = 2;  // "<|endoftext|>", the config's eos_token_id
};

// "1_Pooling/config.json" with `mode` set (none when empty) and "modules.json", which ends in a
// Normalize module when `normalizeModule`.
void writePooling(const std::filesystem::path& directory, const std::string& mode, bool normalizeModule, int dims = 64);

// A Qwen3 model of `model`'s sizes (the tiny one by default; untied head), last-token pooling
// with a Normalize module, and tokenizer.json.
void writeTinyEmbeddingModel(const std::filesystem::path& directory, TinyModelOptions model = {});

}  // namespace vantorel::lm::testing
