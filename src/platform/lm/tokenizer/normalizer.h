#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace vantorel::lm {

// The text normalization step of a tokenizer.json pipeline ("normalizer"): Unicode
// normalization forms, string or pattern replacement, and sequences of these.
class Normalizer {
 public:
  virtual ~Normalizer();
  virtual std::string normalize(std::string text) const = 0;

  // The normalizer a tokenizer.json "normalizer" value describes; null for a JSON null.
  // Throws LmError naming the unsupported type.
  static std::unique_ptr<Normalizer> fromJson(const nlohmann::json& value);
};

}  // namespace vantorel::lm
