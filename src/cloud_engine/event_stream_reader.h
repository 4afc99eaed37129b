#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::cloud {

// Thrown when one line, or one event's data, passes kMaxBytes: a reply without line ends or
// with one endless event would otherwise grow without bound.
class EventStreamTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Cuts an agent reply's bytes into server-sent events, one byte at a time. Only a line feed
// ends a line (a carriage return right before it is dropped); "data:" lines lose one leading
// space and join with "\n"; "event:" names the event (trimmed of spaces and tabs); a blank line
// dispatches; a data text "[DONE]" yields nothing. Invalid UTF-8 reads as U+FFFD. One reader per
// step, used by one thread.
class EventStreamReader {
 public:
  struct Event {
    std::string name;
    std::string data;
    friend bool operator==(const Event&, const Event&) = default;
  };

  static constexpr std::size_t kMaxBytes = 8u << 20;

  // The event this byte completes, if any. Throws EventStreamTooLarge.
  std::optional<Event> feed(std::uint8_t byte) {
    if (byte != '\n') {
      if (lineBuffer_.size() >= kMaxBytes) tooLarge("line");
      lineBuffer_.push_back(byte);
      return std::nullopt;
    }
    return endLine();
  }
  // A run of bytes, with the same result as feeding them one by one: `onEvent` gets each event
  // they complete, in order, as a const reference valid during the call (its data's storage is
  // kept for the next event). Line ends are found with memchr; a line that lies whole in the
  // run is read where it lies, without a copy.
  template <typename OnEvent>
  void feed(const std::uint8_t* data, std::size_t size, OnEvent&& onEvent) {
    while (size > 0) {
      const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
      const std::size_t piece = end ? static_cast<std::size_t>(end - data) : size;
      if (piece > kMaxBytes - lineBuffer_.size()) tooLarge("line");
      if (!end) {
        lineBuffer_.insert(lineBuffer_.end(), data, data + piece);
        return;
      }
      std::optional<Event> event;
      if (lineBuffer_.empty()) {
        event = endLine(data, piece);
      } else {
        lineBuffer_.insert(lineBuffer_.end(), data, data + piece);
        event = endLine();
      }
      if (event) {
        onEvent(static_cast<const Event&>(*event));
        if (data_.capacity() < event->data.capacity()) {
          data_ = std::move(event->data);
          data_.clear();
        }
      }
      data += piece + 1;
      size -= piece + 1;
    }
  }
  // Once, when the body has ended: the pending line and event, if any.
  std::optional<Event> finish();

 private:
  std::optional<Event> endLine();
  std::optional<Event> endLine(const std::uint8_t* line, std::size_t size);
  std::optional<Event> processLine(std::string_view line);
  std::optional<Event> dispatch();
  [[noreturn]] static void tooLarge(const char* what);

  std::vector<std::uint8_t> lineBuffer_;  // its storage is kept from line to line
  std::string eventName_ = "message";
  std::string data_;  // the data lines so far, each followed by "\n"
  bool hasData_ = false;
  std::size_t dataBytes_ = 0;
};

}  // namespace vantorel::cloud
