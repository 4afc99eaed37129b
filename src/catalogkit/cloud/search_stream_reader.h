#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vantorel::catalogkit {

// Reads the search endpoint's event stream: lines end at CR, LF or CR LF (a CR LF split between
// two reads is one line end); "event: " names the event (trimmed), an empty line resets it to
// "message"; each "data: " payload is a text piece, except "[DONE]" and the payloads of a
// "usage" event; an "error" event's payload ends the stream with CloudError (content blocked
// when it names "PROHIBITED_CONTENT", "SAFETY" or "RECITATION", else server error 502). Other
// lines, and "event:"/"data:" without the space, are ignored.
class SearchStreamReader {
 public:
  using OnPiece = std::function<void(const std::string& piece)>;

  // A line longer than this ends the stream with CloudError server error 502.
  static constexpr std::size_t kMaxLineBytes = 8u << 20;

  explicit SearchStreamReader(OnPiece onPiece) : onPiece_(std::move(onPiece)) {}

  // Throws CloudError for an error event (and whatever onPiece throws).
  void feed(std::string_view bytes);
  // The body ended: the last line, if it had no line end.
  void finish();

 private:
  void endLine();

  OnPiece onPiece_;
  std::string line_;
  bool afterCR_ = false;
  std::string eventName_ = "message";
};

}  // namespace vantorel::catalogkit
