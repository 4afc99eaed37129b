#pragma once

#include "platform/lm/tokenizer/added_vocabulary.h"
#include "platform/lm/tokenizer/bpe_model.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vantorel::lm {

class Normalizer;
class PreTokenizer;
class TokenDecoder;

// A text tokenizer as a model folder describes it: tokenizer.json (normalizer, pre-tokenizer,
// BPE model, added tokens, post-processor, decoder) and tokenizer_config.json (special token
// texts, the chat template). Immutable once loaded; every operation may run on any thread.
class Tokenizer {
 public:
  enum class SpecialTokens { Add, Omit };       // encode: run the post-processor's template
  enum class SpecialTokenText { Keep, Skip };   // decode: keep or drop special tokens

  // Reads tokenizer.json, and tokenizer_config.json and chat_template.jinja when present, from
  // `folder`. Throws LmError naming the file and key at fault.
  static std::shared_ptr<const Tokenizer> load(const std::filesystem::path& folder);

  // The same from parsed files; `config` may be null. `origin` names the source in errors.
  static std::shared_ptr<const Tokenizer> fromJson(const nlohmann::json& tokenizerJson, const nlohmann::json& config,
                                                   std::optional<std::string> chatTemplate);

  ~Tokenizer();

  std::vector<std::int32_t> encode(std::string_view text, SpecialTokens special = SpecialTokens::Add) const;
  std::string decode(std::span<const std::int32_t> ids, SpecialTokenText special = SpecialTokenText::Keep) const;

  std::optional<std::int32_t> tokenToId(std::string_view token) const;
  std::optional<std::string> idToToken(std::int32_t id) const;
  bool isSpecial(std::int32_t id) const { return specialIds_.contains(id); }
  std::size_t vocabSize() const;

  const std::optional<std::string>& bosToken() const { return bosToken_; }
  const std::optional<std::string>& eosToken() const { return eosToken_; }
  const std::optional<std::string>& unknownToken() const { return unknownToken_; }
  const std::optional<std::string>& padToken() const { return padToken_; }
  std::optional<std::int32_t> bosTokenId() const;
  std::optional<std::int32_t> eosTokenId() const;

  // The chat template the folder ships (chat_template.jinja, else tokenizer_config.json's
  // "chat_template"), or nothing.
  const std::optional<std::string>& chatTemplate() const { return chatTemplate_; }

 private:
  Tokenizer();

  struct Piece {
    std::int32_t tokenId;  // a special token of the template, or -1 for the sequence itself
  };

  std::unique_ptr<Normalizer> normalizer_;
  std::unique_ptr<PreTokenizer> preTokenizer_;
  std::unique_ptr<TokenDecoder> decoder_;
  std::optional<BpeModel> model_;
  AddedVocabulary added_;
  StringMap<std::int32_t> addedByContent_;
  std::vector<std::pair<std::int32_t, std::string>> addedById_;  // sorted by id
  std::unordered_set<std::int32_t> specialIds_;
  std::vector<Piece> template_;  // single-sequence post-processing template; empty: none
  std::optional<std::string> bosToken_, eosToken_, unknownToken_, padToken_;
  std::optional<std::string> chatTemplate_;
};

}  // namespace vantorel::lm
