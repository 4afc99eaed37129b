#include "catalogkit/models/prompts.h"

#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogkit/data/video_asset.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

using Json = nlohmann::json;

struct Accessor {
  const char* name;
  const char* file;  // the authoring copy under src/catalogkit/models/prompt_texts/
  const std::string& (*read)();
};

const Accessor kAccessors[] = {
    {"vlmChronologicalPrompt", "vlm_chronological_prompt", &Prompts::vlmChronologicalPrompt},
    {"formatterPrompt", "formatter_prompt", &Prompts::formatterPrompt},
    {"vlmStructuredPrompt", "vlm_structured_prompt", &Prompts::vlmStructuredPrompt},
    {"folderPlannerSystemPrompt", "folder_planner_system_prompt",
     &Prompts::folderPlannerSystemPrompt},
    {"folderPlannerUserPromptTemplate", "folder_planner_user_prompt_template",
     &Prompts::folderPlannerUserPromptTemplate},
    {"rerankerSystemPrompt", "reranker_system_prompt", &Prompts::rerankerSystemPrompt},
    {"directorSystemPrompt", "director_system_prompt", &Prompts::directorSystemPrompt},
    {"summarizerSystemPrompt", "summarizer_system_prompt", &Prompts::summarizerSystemPrompt},
    {"intentSystemPrompt", "intent_system_prompt", &Prompts::intentSystemPrompt},
    {"clarifierPrompt", "clarifier_prompt", &Prompts::clarifierPrompt},
    {"queryExtractionSystemPrompt", "query_extraction_system_prompt",
     &Prompts::queryExtractionSystemPrompt},
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// Lines [first, last] (1-based, inclusive) joined with line feeds.
std::string block(const std::vector<std::string>& all, std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t i = first; i <= last; ++i) {
    if (i > first) out += '\n';
    out += all.at(i - 1);
  }
  return out;
}

TEST(Prompts, FixedLinesStandWordForWord) {
  const Json fixture = Json::parse(
      readFile(std::string(VANTOREL_SOURCE_DIR) + "/tests/catalogkit/models/data/prompt_fixed_lines.json"));
  for (const Accessor& accessor : kAccessors) {
    SCOPED_TRACE(accessor.name);
    const Json& expected = fixture.at(accessor.name);
    const auto got = lines(accessor.read());
    ASSERT_EQ(got.size(), expected.at("lineCount").get<std::size_t>());
    for (const auto& [number, line] : expected.at("lines").items()) {
      EXPECT_EQ(got.at(std::stoul(number) - 1), line.get<std::string>()) << "line " << number;
    }
  }
}

TEST(Prompts, TextsFollowTheLayoutRules) {
  for (const Accessor& accessor : kAccessors) {
    SCOPED_TRACE(accessor.name);
    const std::string& text = accessor.read();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (const std::string& line : lines(text)) {
      EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
    }
    // The stored constant decodes to the reviewed authoring copy.
    EXPECT_EQ(text, readFile(std::string(VANTOREL_SOURCE_DIR) + "/src/catalogkit/models/prompt_texts/" +
                             accessor.file + ".txt"));
    // Reading again gives the very same text.
    EXPECT_EQ(&accessor.read(), &accessor.read());
  }
}

TEST(Prompts, FullyGivenTextsHaveTheirCharacterCounts) {
  const std::pair<const std::string& (*)(), std::size_t> rows[] = {
      {&Prompts::rerankerSystemPrompt, 917},    {&Prompts::clarifierPrompt, 305},
      {&Prompts::intentSystemPrompt, 359},      {&Prompts::summarizerSystemPrompt, 391},
      {&Prompts::folderPlannerUserPromptTemplate, 572},
      {&Prompts::folderPlannerSystemPrompt, 1343},
  };
  for (const auto& [read, characters] : rows) {
    EXPECT_EQ(text::graphemeCount(read()), characters) << read().substr(0, 40);
  }
}

TEST(Prompts, PlaceholdersAndTheirReaders) {
  const std::string& formatter = Prompts::formatterPrompt();
  const std::string timecode = "{{SAFE_END_TIMECODE}}";
  const std::size_t at = formatter.find(timecode);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(formatter.find(timecode, at + 1), std::string::npos);  // exactly once
  // It stands in instruction 5, before instruction 6.
  EXPECT_LT(formatter.find("\n5. Times Format and Consistency:"), at);
  EXPECT_GT(formatter.find("\n6. Overall Description:"), at);

  const std::string& user = Prompts::folderPlannerUserPromptTemplate();
  const std::string details = "\n- {{DETAILS}}";
  ASSERT_GE(user.size(), details.size());
  EXPECT_EQ(user.substr(user.size() - details.size()), details);

  // Plain substitution leaves no placeholder behind.
  std::string filled = user;
  filled.replace(filled.find("{{DETAILS}}"), 11, "Summary: A red car.\n- Duration: 00:12");
  EXPECT_EQ(filled.find("{{"), std::string::npos);
  EXPECT_TRUE(filled.ends_with("- Summary: A red car.\n- Duration: 00:12"));

  // No other text carries a placeholder.
  for (const Accessor& accessor : kAccessors) {
    const std::string name = accessor.name;
    if (name == "formatterPrompt" || name == "folderPlannerUserPromptTemplate") continue;
    EXPECT_EQ(accessor.read().find("{{"), std::string::npos) << name;
  }
}

TEST(Prompts, DirectorPersonaAndItsBeatsBlock) {
  const auto all = lines(Prompts::directorSystemPrompt());
  EXPECT_NE(all.front().find("\"Montavo\""), std::string::npos);
  // The last block before the safety section is the beats JSON between fence lines.
  std::size_t safety = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == "SAFETY / COMPLIANCE") safety = i + 1;
  }
  ASSERT_GT(safety, 7u);
  EXPECT_EQ(all[safety - 2], "");
  EXPECT_EQ(all[safety - 3], "```");
  std::size_t open = safety - 3;
  while (open > 0 && all[open - 1] != "```json") --open;
  ASSERT_GT(open, 0u);
  const Json beats = Json::parse(block(all, open + 1, safety - 3));
  ASSERT_EQ(beats.at("beats").size(), 2u);
  EXPECT_EQ(beats["beats"][1]["type"], "scene");
  // The safety section's last item runs over four lines, continued with two spaces.
  for (std::size_t i = all.size() - 3; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].starts_with("  ") && !all[i].starts_with("   ")) << all[i];
  }
  EXPECT_TRUE(all[all.size() - 4].starts_with("- "));
}

// The category lists differ by prompt; each must name categories the readers know.
TEST(Prompts, CategoryListsPerPrompt) {
  const auto formatter = lines(Prompts::formatterPrompt());
  EXPECT_EQ(formatter.at(6),
            "\"category\": \"<one of: A-Roll | B-Roll | Interview | BehindTheScenes | "
            "Miscellaneous>\",");
  for (const char* raw : {"A-Roll", "B-Roll", "Interview", "BehindTheScenes", "Miscellaneous"}) {
    EXPECT_TRUE(categoryFromRaw(raw)) << raw;
    EXPECT_NE(Prompts::queryExtractionSystemPrompt().find(std::string("\"") + raw + "\""),
              std::string::npos)
        << raw;
  }
  EXPECT_EQ(Prompts::queryExtractionSystemPrompt().find("\"Establishing\""), std::string::npos);
  EXPECT_NE(Prompts::folderPlannerUserPromptTemplate().find(
                "one of A-Roll, B-Roll, Establishing, Interviews, BehindTheScenes, Miscellaneous"),
            std::string::npos);
}

// The worked examples are read back by parsers, so they must be what those parsers accept.
TEST(Prompts, WorkedExamplesAreValidJson) {
  {
    const auto all = lines(Prompts::formatterPrompt());
    ASSERT_EQ(all.at(59), "### Output Example:");
    ASSERT_EQ(all.at(61), "```json");
    ASSERT_EQ(all.back(), "```");
    const Json example = Json::parse(block(all, 63, all.size() - 1));
    EXPECT_EQ(example.at("category"), "B-Roll");
    ASSERT_EQ(example.at("segments").size(), 2u);
    EXPECT_EQ(example["segments"][0]["start"], "00:00:00");
    EXPECT_EQ(example["segments"][0]["end"], "00:00:10");
    EXPECT_EQ(example["segments"][0]["title"], "Beach Sunset Overview");
    EXPECT_EQ(example["segments"][1]["start"], "00:00:11");
    EXPECT_EQ(example["segments"][1]["end"], "00:00:20");
    EXPECT_EQ(example["segments"][1]["title"], "Waves and Shore Detail");
  }
  {
    const auto all = lines(Prompts::vlmStructuredPrompt());
    std::size_t open = 22;  // 0-based index of line 23
    ASSERT_EQ(all.at(open), "```");
    ASSERT_EQ(all.at(29), "```");
    const Json example = Json::parse(block(all, open + 2, 29));
    ASSERT_EQ(example.at("segments").size(), 1u);
    EXPECT_EQ(example["segments"][0]["startSeconds"], 0.0);
    EXPECT_EQ(example["segments"][0]["endSeconds"], 45.0);
    EXPECT_EQ(example["segments"][0]["title"], "Walking in Park");
  }
}

TEST(Prompts, QueryExtractionExamplesKeepTheFormat) {
  const auto all = lines(Prompts::queryExtractionSystemPrompt());
  const std::vector<std::string> keys = {"query",       "intent",      "reuse_context",
                                         "negative_terms", "paraphrases", "sub_queries",
                                         "filters"};
  std::vector<std::string> intents;
  for (std::size_t i = 19; i < all.size(); ++i) {
    const std::string& line = all[i];
    if (!line.starts_with("{")) {
      EXPECT_TRUE(line.empty() || line.starts_with("User: \"") || line.starts_with("History: ["))
          << line;
      continue;
    }
    EXPECT_TRUE(all[i - 1].starts_with("User: \"")) << line;
    const Json out = Json::parse(line);
    // Keys in the order of the format line: compare against the text itself.
    std::size_t position = 0;
    for (const std::string& key : keys) {
      const std::size_t at = line.find("\"" + key + "\":", position);
      ASSERT_NE(at, std::string::npos) << key << " in " << line;
      position = at;
    }
    EXPECT_EQ(out.size(), keys.size());
    EXPECT_TRUE(out.at("filters").is_null());
    EXPECT_EQ(out.at("paraphrases").size(), out["intent"] == "clarify" ? 0u : 2u);
    intents.push_back(out.at("intent").get<std::string>());
  }
  EXPECT_EQ(intents, (std::vector<std::string>{"retrieve", "clarify", "director", "director",
                                               "director", "director", "director", "director"}));
}

TEST(Prompts, ConcurrentFirstReadsDecodeEachTextOnce) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::vector<const std::string*>> seen(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (const Accessor& accessor : kAccessors) seen[t].push_back(&accessor.read());
      });
    }
  }
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(Prompts::decodeCount(), std::size(kAccessors));
}

}  // namespace
}  // namespace vantorel::catalogkit
