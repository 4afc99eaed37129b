#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::lm {

class Tokenizer;

// Turns a stream of generated token ids into text chunks as they arrive. A chunk never ends
// inside a UTF-8 character (a character spread over several byte tokens waits for its last
// byte), and the chunks joined equal the decoding of all tokens at once.
class StreamingDetokenizer {
 public:
  explicit StreamingDetokenizer(std::shared_ptr<const Tokenizer> tokenizer);

  // The new text that the token completes; empty while a character is still incomplete.
  std::string push(std::int32_t token);
  // Whatever is left at the end of the stream (an incomplete character decodes as U+FFFD).
  std::string finish();

 private:
  std::string decodeWindow(std::size_t from) const;

  std::shared_ptr<const Tokenizer> tokenizer_;
  std::vector<std::int32_t> tokens_;
  // Text is decoded from prefixOffset_ so that decoders that treat the first token specially
  // (a leading "▁") see the same context; readOffset_ marks the tokens already emitted.
  std::size_t prefixOffset_ = 0;
  std::size_t readOffset_ = 0;
};

}  // namespace vantorel::lm
