#include "platform/lm/tokenizer/normalizer.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/tokenizer/icu_regex.h"

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <vector>

namespace vantorel::lm {

Normalizer::~Normalizer() = default;

namespace {

bool isAscii(const std::string& s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

class UnicodeForm final : public Normalizer {
 public:
  explicit UnicodeForm(const std::string& type) {
    UErrorCode status = U_ZERO_ERROR;
    if (type == "NFC") form_ = icu::Normalizer2::getNFCInstance(status);
    else if (type == "NFD") form_ = icu::Normalizer2::getNFDInstance(status);
    else if (type == "NFKC") form_ = icu::Normalizer2::getNFKCInstance(status);
    else form_ = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) throw LmError("tokenizer.json: Unicode normalizer " + type + " is unavailable.");
  }

  std::string normalize(std::string text) const override {
    // ASCII is unchanged by every normalization form.
    if (isAscii(text)) return text;
    UErrorCode status = U_ZERO_ERROR;
    const auto in = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (form_->isNormalized(in, status) && U_SUCCESS(status)) return text;
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = form_->normalize(in, status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
  }

 private:
  const icu::Normalizer2* form_ = nullptr;
};

class Replace final : public Normalizer {
 public:
  explicit Replace(const nlohmann::json& v) {
    const auto& pattern = v.at("pattern");
    content_ = v.at("content").get<std::string>();
    if (pattern.contains("String")) {
      literal_ = pattern.at("String").get<std::string>();
      if (literal_.empty()) throw LmError("tokenizer.json: a Replace normalizer has an empty pattern.");
    } else {
      regex_ = std::make_unique<IcuRegex>(pattern.at("Regex").get<std::string>(), IcuRegex::Syntax::Regex,
                                          "tokenizer.json normalizer Replace");
    }
  }

  std::string normalize(std::string text) const override {
    if (!regex_) {
      std::string out;
      out.reserve(text.size() + text.size() / 4);
      std::size_t from = 0;
      for (std::size_t at = text.find(literal_); at != std::string::npos; at = text.find(literal_, from)) {
        out.append(text, from, at - from);
        out += content_;
        from = at + literal_.size();
      }
      if (from == 0) return text;
      out.append(text, from, std::string::npos);
      return out;
    }
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    regex_->findAll(text, matches);
    if (matches.empty()) return text;
    std::string out;
    std::size_t from = 0;
    for (const auto& [b, e] : matches) {
      out.append(text, from, b - from);
      out += content_;
      from = e;
    }
    out.append(text, from, std::string::npos);
    return out;
  }

 private:
  std::string literal_;
  std::unique_ptr<IcuRegex> regex_;
  std::string content_;
};

class Prepend final : public Normalizer {
 public:
  explicit Prepend(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string normalize(std::string text) const override {
    if (text.empty()) return text;
    return prefix_ + text;
  }

 private:
  std::string prefix_;
};

class Sequence final : public Normalizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<Normalizer>> steps) : steps_(std::move(steps)) {}
  std::string normalize(std::string text) const override {
    for (const auto& s : steps_) text = s->normalize(std::move(text));
    return text;
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> steps_;
};

}  // namespace

std::unique_ptr<Normalizer> Normalizer::fromJson(const nlohmann::json& value) {
  if (value.is_null()) return nullptr;
  const std::string type = value.at("type").get<std::string>();
  if (type == "NFC" || type == "NFD" || type == "NFKC" || type == "NFKD") return std::make_unique<UnicodeForm>(type);
  if (type == "Replace") return std::make_unique<Replace>(value);
  if (type == "Prepend") return std::make_unique<Prepend>(value.at("prepend").get<std::string>());
  if (type == "Sequence") {
    std::vector<std::unique_ptr<Normalizer>> steps;
    for (const auto& s : value.at("normalizers")) {
      if (auto n = fromJson(s)) steps.push_back(std::move(n));
    }
    return std::make_unique<Sequence>(std::move(steps));
  }
  throw LmError("tokenizer.json: the normalizer type \"" + type + "\" is not supported.");
}

}  // namespace vantorel::lm
