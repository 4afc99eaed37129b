#include "catalogkit/cloud/search_stream_reader.h"

#include "catalogkit/cloud/api_client.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

void SearchStreamReader::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n' && afterCR_) {  // the LF of a CR LF, wherever the read split them
      afterCR_ = false;
      continue;
    }
    afterCR_ = c == '\r';
    if (c == '\r' || c == '\n') {
      endLine();
      continue;
    }
    if (line_.size() >= kMaxLineBytes) {
      throw CloudError(CloudError::ServerError{502, "The search stream sent a line longer than 8 MiB"});
    }
    line_.push_back(c);
  }
}

void SearchStreamReader::finish() {
  if (!line_.empty()) endLine();
}

void SearchStreamReader::endLine() {
  const std::string line = std::move(line_);
  line_.clear();
  if (line.empty()) {
    eventName_ = "message";
    return;
  }
  const std::string_view view(line);
  if (view.starts_with("event: ")) {
    eventName_ = text::trimWhitespaceAndNewlines(view.substr(7));
    return;
  }
  if (!view.starts_with("data: ")) return;
  const std::string payload(view.substr(6));
  if (payload == "[DONE]" || eventName_ == "usage") return;
  if (eventName_ == "error") {
    if (payload.find("PROHIBITED_CONTENT") != std::string::npos ||
        payload.find("SAFETY") != std::string::npos ||
        payload.find("RECITATION") != std::string::npos) {
      throw CloudError(CloudError::ContentBlocked{payload});
    }
    throw CloudError(CloudError::ServerError{502, payload});
  }
  onPiece_(payload);
}

}  // namespace vantorel::catalogkit
