#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vantorel::lm {

// The pre-tokenization step of a tokenizer.json pipeline ("pre_tokenizer"): splits normalized
// text into the words the model tokenizes one by one (regex splits, the byte-level alphabet,
// sequences of these).
class PreTokenizer {
 public:
  virtual ~PreTokenizer();
  // Replaces every piece by the pieces it splits into, in order.
  virtual void preTokenize(std::vector<std::string>& pieces) const = 0;

  // The pre-tokenizer a tokenizer.json "pre_tokenizer" value describes; null for a JSON null.
  // Throws LmError naming the unsupported type or behaviour.
  static std::unique_ptr<PreTokenizer> fromJson(const nlohmann::json& value);
};

}  // namespace vantorel::lm
