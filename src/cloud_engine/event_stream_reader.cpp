#include "cloud_engine/event_stream_reader.h"

#include <string_view>

#include "platform/foundation/text.h"

namespace vantorel::cloud {

namespace {

std::string decodeUtf8(const std::vector<std::uint8_t>& bytes) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text::isValidUtf8(raw)) return std::string(raw);
  return text::fromCodePoints(text::codePoints(raw));
}

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void EventStreamReader::tooLarge(const char* what) {
  throw EventStreamTooLarge(std::string("The agent's event stream sent a ") + what +
                            " longer than 8 MiB.");
}

std::optional<EventStreamReader::Event> EventStreamReader::endLine() {
  if (!lineBuffer_.empty() && lineBuffer_.back() == '\r') lineBuffer_.pop_back();
  const std::string line = decodeUtf8(lineBuffer_);
  lineBuffer_.clear();
  return processLine(line);
}

std::optional<EventStreamReader::Event> EventStreamReader::processLine(const std::string& line) {
  if (line.empty()) return dispatch();
  std::string_view view(line);
  if (view.starts_with("data:")) {
    view.remove_prefix(5);
    if (view.starts_with(' ')) view.remove_prefix(1);
    dataBytes_ += view.size() + 1;
    if (dataBytes_ > kMaxBytes) tooLarge("event");
    dataLines_.emplace_back(view);
  } else if (view.starts_with("event:")) {
    eventName_ = std::string(trimSpacesAndTabs(view.substr(6)));
  }
  return std::nullopt;
}

std::optional<EventStreamReader::Event> EventStreamReader::dispatch() {
  if (dataLines_.empty()) {
    eventName_ = "message";
    return std::nullopt;
  }
  std::string data;
  data.reserve(dataBytes_);
  for (std::size_t i = 0; i < dataLines_.size(); ++i) {
    if (i > 0) data.push_back('\n');
    data += dataLines_[i];
  }
  Event event{std::move(eventName_), std::move(data)};
  eventName_ = "message";
  dataLines_.clear();
  dataBytes_ = 0;
  if (event.data == "[DONE]") return std::nullopt;
  return event;
}

std::optional<EventStreamReader::Event> EventStreamReader::finish() {
  if (!lineBuffer_.empty()) {
    if (auto event = endLine()) return event;
  }
  return dispatch();
}

}  // namespace vantorel::cloud
