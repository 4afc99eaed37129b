#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud_engine/ascii_scan.h"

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
  // An event as a run of bytes hands it over: its texts lie in the run or in the reader, valid
  // during the call only.
  struct EventView {
    std::string_view name;
    std::string_view data;
    operator Event() const { return Event{std::string(name), std::string(data)}; }  // NOLINT
  };

  static constexpr std::size_t kMaxBytes = 8u << 20;
  // The text of EventStreamTooLarge for a "line" or an "event".
  static std::string tooLargeMessage(const char* what);

  // The event this byte completes, if any. Throws EventStreamTooLarge.
  std::optional<Event> feed(std::uint8_t byte) {
    if (byte != '\n') {
      if (lineBuffer_.size() >= kMaxBytes) tooLarge("line");
      lineBuffer_.push_back(byte);
      return std::nullopt;
    }
    std::optional<Event> out;
    // Only dispatch() hands these events over, and its event is the reader's own.
    auto take = [&](EventView) { out.emplace(std::move(event_)); };
    endBufferedLine(take);
    return out;
  }
  // A run of bytes, with the same result as feeding them one by one: `onEvent` gets each event
  // they complete, in order, as an EventView. Line ends are found a block at a time; a line
  // that lies whole in the run is read where it lies, without a copy, and so is the data of an
  // event that lies whole in it.
  template <typename OnEvent>
  void feed(const std::uint8_t* data, std::size_t size, OnEvent&& onEvent) {
    while (size > 0) {
      const auto* end = findLineFeed(data, size);
      const std::size_t piece = end ? static_cast<std::size_t>(end - data) : size;
      if (piece > kMaxBytes - lineBuffer_.size()) tooLarge("line");
      if (!end) {
        lineBuffer_.insert(lineBuffer_.end(), data, data + piece);
        return;
      }
      if (lineBuffer_.empty()) {
        if (readWholeEvent(data, piece, size, onEvent)) {
          data += piece + 2;
          size -= piece + 2;
          continue;
        }
        endLine(data, piece, onEvent);
      } else {
        lineBuffer_.insert(lineBuffer_.end(), data, data + piece);
        endBufferedLine(onEvent);
      }
      data += piece + 1;
      size -= piece + 1;
    }
  }
  // Once, when the body has ended: the pending line and event, if any.
  std::optional<Event> finish() {
    std::optional<Event> out;
    // Only dispatch() hands these events over, and its event is the reader's own.
    auto take = [&](EventView) { out.emplace(std::move(event_)); };
    if (!lineBuffer_.empty()) {
      endBufferedLine(take);
      if (out) return out;
    }
    dispatch(take);
    return out;
  }

 private:
  template <typename OnEvent>
  void endBufferedLine(OnEvent& onEvent) {
    // Emptied on every way out, onEvent's throw too; its storage stays for the next line.
    struct Clear {
      std::vector<std::uint8_t>& buffer;
      ~Clear() { buffer.clear(); }
    } clear{lineBuffer_};
    endLine(lineBuffer_.data(), lineBuffer_.size(), onEvent);
  }
  // The common event: one data line, starting the event, whose blank line follows at once in
  // the run. It reads as the data line then the blank line would, without a second line scan
  // or the join of data lines; anything else is left to the line by line path (false).
  template <typename OnEvent>
  bool readWholeEvent(const std::uint8_t* line, std::size_t size, std::size_t available,
                      OnEvent& onEvent) {
    if (hasData_ || size + 1 >= available || line[size + 1] != '\n') return false;
    std::string_view text(reinterpret_cast<const char*>(line), size);
    if (!text.starts_with("data:") || text.ends_with('\r')) return false;
    if (!isAscii(text) && !isValidUtf8(text)) return false;
    text.remove_prefix(5);
    if (text.starts_with(' ')) text.remove_prefix(1);
    if (text.size() + 1 > kMaxBytes) tooLarge("event");
    struct Reset {
      EventStreamReader& reader;
      ~Reset() { reader.resetEvent(); }
    } reset{*this};
    if (!sameText(text, "[DONE]")) onEvent(EventView{event_.name, text});
    return true;
  }
  template <typename OnEvent>
  void endLine(const std::uint8_t* line, std::size_t size, OnEvent& onEvent) {
    if (size > 0 && line[size - 1] == '\r') --size;
    const std::string_view raw(reinterpret_cast<const char*>(line), size);
    if (isAscii(raw) || isValidUtf8(raw)) {
      processLine(raw, onEvent);
    } else {
      processLine(repaired(raw), onEvent);
    }
  }
  template <typename OnEvent>
  void processLine(std::string_view line, OnEvent& onEvent) {
    if (line.empty()) {
      dispatch(onEvent);
    } else if (line.starts_with("data:")) {
      appendData(line.substr(5));
    } else if (line.starts_with("event:")) {
      setName(line.substr(6));
    }
  }
  // The pending event goes to onEvent (unless its data is "[DONE]"); either way the next event
  // starts empty and named "message".
  template <typename OnEvent>
  void dispatch(OnEvent& onEvent) {
    if (!hasData_) {
      resetName();
      return;
    }
    struct Reset {
      EventStreamReader& reader;
      ~Reset() { reader.resetEvent(); }
    } reset{*this};
    event_.data.pop_back();  // the last line's "\n"
    if (!sameText(event_.data, "[DONE]")) onEvent(EventView{event_.name, event_.data});
  }

  void appendData(std::string_view text);
  void setName(std::string_view text);
  void resetName() {
    if (!sameText(event_.name, "message")) event_.name.assign("message");
  }
  void resetEvent() {
    resetName();
    event_.data.clear();
    hasData_ = false;
  }
  static bool isValidUtf8(std::string_view text);
  static std::string repaired(std::string_view text);  // invalid sequences as U+FFFD
  [[noreturn]] static void tooLarge(const char* what);

  std::vector<std::uint8_t> lineBuffer_;  // its storage is kept from line to line
  // The event being read: its name, and the data lines so far, each followed by "\n". Its
  // storage is kept from event to event.
  Event event_{"message", {}};
  bool hasData_ = false;
};

}  // namespace vantorel::cloud
