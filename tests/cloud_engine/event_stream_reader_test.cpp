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

// The byte feed reads every line the general way; a run reads a data line followed at once by
// its blank line as one event, and an ASCII line without decoding it. Each body below sits on
// an edge of those shortcuts, and must read the same whole, in every cut and in random runs.
TEST(EventStreamReader, RunsReadAsTheByteFeedDoes) {
  const std::string bodies[] = {
      "data: x\n\n",
      "data:x\n\ndata:  y\n\n",
      "data: x\r\n\n",          // the CR before LF is dropped: the general way
      "data: x\n\r\n",          // a blank line with a CR
      "data: x\n",                // its blank line in a later run, or never
      "data: [DONE]\n\ndata:[DONE]\n\ndata: [DONE] \n\n",
      "event: usage\ndata: 1\n\ndata: 2\n\n",  // a name set before the data line
      "event: usage\n\ndata: 1\n\n",
      "data: a\ndata: b\n\n",     // a second data line joins the first
      "data: a\xff" "b\n\n",      // invalid UTF-8: U+FFFD
      "data: \xc3\xa9t\xc3\xa9\n\n",  // valid non-ASCII
      "data: \xe2\x82\n\n",      // a sequence cut short
      "data:\n\n",
      "data\n\n",
      "Data: x\n\n",
      ": ping\n\ndata: z\n\n\n\n",
      "id: 1\ndata: {\"text\":\"hi\"}\n\n",
  };
  for (const auto& body : bodies) {
    const std::vector<Event> expected = read(body);
    EXPECT_EQ(read(body, {body.size()}), expected) << body;
    for (std::size_t cut = 1; cut < body.size(); ++cut) {
      EXPECT_EQ(read(body, {cut, body.size()}), expected) << body << " cut at " << cut;
    }
  }
  // Random bodies of the pieces the shortcuts look at, in random runs.
  const std::string pieces[] = {"data:", "data: ", "event: usage", ": c", "x", "[DONE]", "\r",
                                "\n", "\n\n", "\xff", "\xc3\xa9", " "};
  std::mt19937 random(2024);  // fixed seed: reproducible
  for (int round = 0; round < 2000; ++round) {
    std::string body;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) body += pieces[random() % std::size(pieces)];
    std::vector<std::size_t> chunks;
    for (int i = 0; i < 6; ++i) chunks.push_back(2 + random() % 40);
    EXPECT_EQ(read(body, chunks), read(body)) << body;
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
    std::string message;
    try {
      for (; lines < 16; ++lines)
        for (char c : line) reader.feed(static_cast<std::uint8_t>(c));
    } catch (const EventStreamTooLarge& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "The agent's event stream sent an event longer than 8 MiB.");
    EXPECT_EQ(lines, 7);  // the eighth megabyte of data passes the cap
  }
}

}  // namespace
}  // namespace vantorel::cloud
