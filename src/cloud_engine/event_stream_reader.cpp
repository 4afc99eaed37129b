#include "cloud_engine/event_stream_reader.h"

#include <string_view>

#include "platform/foundation/text.h"

namespace vantorel::cloud {

namespace {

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
  auto event = endLine(lineBuffer_.data(), lineBuffer_.size());
  lineBuffer_.clear();
  return event;
}

std::optional<EventStreamReader::Event> EventStreamReader::endLine(const std::uint8_t* line, std::size_t size) {
  if (size > 0 && line[size - 1] == '\r') --size;
  const std::string_view raw(reinterpret_cast<const char*>(line), size);
  if (text::isValidUtf8(raw)) return processLine(raw);
  return processLine(text::fromCodePoints(text::codePoints(raw)));
}

std::optional<EventStreamReader::Event> EventStreamReader::processLine(std::string_view line) {
  if (line.empty()) return dispatch();
  if (line.starts_with("data:")) {
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    dataBytes_ += line.size() + 1;
    if (dataBytes_ > kMaxBytes) tooLarge("event");
    data_.append(line).push_back('\n');
    hasData_ = true;
  } else if (line.starts_with("event:")) {
    eventName_ = std::string(trimSpacesAndTabs(line.substr(6)));
  }
  return std::nullopt;
}

std::optional<EventStreamReader::Event> EventStreamReader::dispatch() {
  if (!hasData_) {
    eventName_ = "message";
    return std::nullopt;
  }
  data_.pop_back();  // the last line's "\n"
  Event event{std::move(eventName_), std::move(data_)};
  eventName_ = "message";
  data_.clear();
  hasData_ = false;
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
