#include "cloud_engine/event_stream_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace vantorel::cloud {
namespace {

using Event = EventStreamReader::Event;

// Every event of `body`, fed in chunks of the given sizes (cycled), then finished.
std::vector<Event> read(std::string_view body, const std::vector<std::size_t>& chunks = {1}) {
  EventStreamReader reader;
  std::vector<Event> out;
  std::size_t at = 0, c = 0;
  while (at < body.size()) {
    const std::size_t n = std::min(chunks[c++ % chunks.size()], body.size() - at);
    if (n == 1) {
      if (auto e = reader.feed(static_cast<std::uint8_t>(body[at]))) out.push_back(*e);
    } else {
      reader.feed(reinterpret_cast<const std::uint8_t*>(body.data() + at), n,
                  [&](Event e) { out.push_back(std::move(e)); });
    }
    at += n;
  }
  if (auto e = reader.finish()) out.push_back(*e);
  return out;
}

TEST(EventStreamReader, Table) {
  const struct {
    const char* name;
    std::string body;
    std::vector<Event> events;
  } rows[] = {
      {"CR LF line ends", "data: x\r\n\r\n", {{"message", "x"}}},
      {"only one space is removed", "data:  x\n\n", {{"message", " x"}}},
      {"no space", "data:x\n\n", {{"message", "x"}}},
      {"multi-line data", "data: a\ndata: b\n\n", {{"message", "a\nb"}}},
      {"named event, then the name resets",
       "event: usage\ndata: 1\n\ndata: 2\n\n",
       {{"usage", "1"}, {"message", "2"}}},
      {"name trimmed of spaces and tabs", "event:\t tool_call \t\ndata: {}\n\n", {{"tool_call", "{}"}}},
      {"[DONE] yields nothing", "data: [DONE]\n\ndata: y\n\n", {{"message", "y"}}},
      {"comment and other fields ignored", ": ping\nid: 4\nretry: 10\ndata: z\n\n", {{"message", "z"}}},
      {"event line then blank resets the name", "event: usage\n\ndata: w\n\n", {{"message", "w"}}},
      {"no final line feed", "event: usage\ndata: {\"tokens_in\":1}", {{"usage", "{\"tokens_in\":1}"}}},
      {"no final blank line", "data: last\n", {{"message", "last"}}},
      {"a lone CR stays in the line", "data: a\rb\n\n", {{"message", "a\rb"}}},
      {"only the CR before LF is dropped", "data: a\r\r\n\n", {{"message", "a\r"}}},
      {"invalid UTF-8 as U+FFFD", "data: a\xff" "b\n\n", {{"message", "a\xef\xbf\xbd" "b"}}},
      {"Data: is not data", "Data: x\n\n", {}},
      {"empty data line counts", "data:\n\n", {{"message", ""}}},
      {"event then blank then nothing", "data: e\n\n\n\n", {{"message", "e"}}},
      {"an empty body", "", {}},
  };
  std::mt19937 random(12345);  // fixed seed: the chunkings are reproducible
  for (const auto& row : rows) {
    EXPECT_EQ(read(row.body), row.events) << row.name;
    for (int round = 0; round < 5; ++round) {
      std::vector<std::size_t> chunks;
      for (int i = 0; i < 8; ++i) chunks.push_back(1 + random() % 7);
      EXPECT_EQ(read(row.body, chunks), row.events) << row.name << " chunked";
    }
  }
}

TEST(EventStreamReader, AnEndlessLineOrEventIsCapped) {
  {
    EventStreamReader reader;
    bool thrown = false;
    try {
      for (std::size_t i = 0; i <= EventStreamReader::kMaxBytes; ++i) reader.feed('a');
    } catch (const EventStreamTooLarge& e) {
      thrown = true;
      EXPECT_NE(std::string(e.what()).find("8 MiB"), std::string::npos);
    }
    EXPECT_TRUE(thrown);
  }
  {
    EventStreamReader reader;
    const std::string run(EventStreamReader::kMaxBytes + 1, 'a');
    EXPECT_THROW(reader.feed(reinterpret_cast<const std::uint8_t*>(run.data()), run.size(),
                             [](const Event&) {}),
                 EventStreamTooLarge);
  }
  {
    EventStreamReader reader;
    const std::string line = "data: " + std::string(1 << 20, 'b') + "\n";
    int lines = 0;
    EXPECT_THROW(
        {
          for (; lines < 16; ++lines)
            for (char c : line) reader.feed(static_cast<std::uint8_t>(c));
        },
        EventStreamTooLarge);
    EXPECT_EQ(lines, 7);  // the eighth megabyte of data passes the cap
  }
}

}  // namespace
}  // namespace vantorel::cloud
