#include "platform/lm/tokenizer/streaming_detokenizer.h"

#include "platform/lm/tokenizer/tokenizer.h"
#include "platform/lm/tokenizer/utf8.h"

#include <span>

namespace vantorel::lm {

StreamingDetokenizer::StreamingDetokenizer(std::shared_ptr<const Tokenizer> tokenizer)
    : tokenizer_(std::move(tokenizer)) {}

std::string StreamingDetokenizer::decodeWindow(std::size_t from) const {
  return tokenizer_->decode(std::span<const std::int32_t>(tokens_).subspan(from));
}

std::string StreamingDetokenizer::push(std::int32_t token) {
  tokens_.push_back(token);
  const std::string prefix =
      tokenizer_->decode(std::span<const std::int32_t>(tokens_).subspan(prefixOffset_, readOffset_ - prefixOffset_));
  const std::string text = decodeWindow(prefixOffset_);
  // A trailing U+FFFD is a character whose remaining bytes are still to come.
  if (text.size() <= prefix.size() || text.ends_with(utf8::kReplacementCharacter)) return {};
  std::string chunk = text.substr(prefix.size());
  prefixOffset_ = readOffset_;
  readOffset_ = tokens_.size();
  return chunk;
}

std::string StreamingDetokenizer::finish() {
  const std::string prefix =
      tokenizer_->decode(std::span<const std::int32_t>(tokens_).subspan(prefixOffset_, readOffset_ - prefixOffset_));
  const std::string text = decodeWindow(prefixOffset_);
  prefixOffset_ = readOffset_ = tokens_.size();
  if (text.size() <= prefix.size()) return {};
  return text.substr(prefix.size());
}

}  // namespace vantorel::lm
