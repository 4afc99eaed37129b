/*
 * Holds the parts of the event reader that need no template: the size errors, the UTF-8 check and
 * repair, and the setters through which processLine() fills the pending event.
 */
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

std::string EventStreamReader::tooLargeMessage(const char* what) {
  // Picks the article: "an event" but "a line".
  const bool vowel = std::string_view("aeiou").find(what[0]) != std::string_view::npos;
  return std::string("The agent's event stream sent ") + (vowel ? "an " : "a ") + what + " longer than 8 MiB.";
}

void EventStreamReader::tooLarge(const char* what) { throw EventStreamTooLarge(tooLargeMessage(what)); }

bool EventStreamReader::isValidUtf8(std::string_view text) { return text::isValidUtf8(text); }

std::string EventStreamReader::repaired(std::string_view text) {
  return text::fromCodePoints(text::codePoints(text));
}

void EventStreamReader::appendData(std::string_view text) {
  if (text.starts_with(' ')) text.remove_prefix(1);
  // The extra 1 is the line feed added below. The data never exceeds kMaxBytes, so the subtraction
  // cannot wrap.
  if (text.size() + 1 > kMaxBytes - event_.data.size()) tooLarge("event");
  event_.data.append(text).push_back('\n');
  // Set for an empty text too, so a bare "data:" line still makes an event.
  hasData_ = true;
}

void EventStreamReader::setName(std::string_view text) { event_.name.assign(trimSpacesAndTabs(text)); }

}  // namespace vantorel::cloud
