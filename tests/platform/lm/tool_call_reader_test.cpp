// Tool calls read back from generated text, in the syntax each family's published chat template
// renders for an assistant message with tool calls.
#include "platform/lm/tool_call_reader.h"

#include "oracle.h"
#include "platform/lm/chat_template/chat_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace vantorel::lm {
namespace {

using nlohmann::ordered_json;
using testing::dataDir;

// Binary mode keeps the template's bytes as they are on disk. A file that cannot be opened gives
// an empty string rather than an error, so a wrong name shows up later, in the expectations.
std::string readTemplate(const char* name) {
  std::ifstream in(dataDir() / "templates" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a reader produced over a whole run. The text pieces are joined, so where a call stood
// between them is not kept; the tests compare text and calls separately.
struct Read {
  std::string text;
  std::vector<ToolCall> calls;
};

// Feeds `text` in pieces of `step` bytes.
Read readAll(ToolCallFormat format, const std::string& text, std::size_t step) {
  // One reader serves the whole run, because a marker or a call may start in one piece and end in
  // a later one.
  ToolCallReader reader(format);
  Read out;
  // Each item holds either plain text or a finished call. Both push and finish return such lists,
  // so both results pass through here in order.
  const auto take = [&](std::vector<ToolCallReader::Item> items) {
    for (auto& item : items) {
      if (auto* t = std::get_if<std::string>(&item)) {
        out.text += *t;
      } else {
        out.calls.push_back(std::get<ToolCall>(std::move(item)));
      }
    }
  };
  // substr cuts the last piece to what is left: 10 bytes in steps of 7 give pieces of 7 and 3. The
  // step must be above zero or the loop would not advance.
  for (std::size_t at = 0; at < text.size(); at += step) take(reader.push(std::string_view(text).substr(at, step)));
  // Text the reader still holds back, such as a call that was never closed, comes out only here.
  // Without this call the unterminated rows below would lose their ends.
  take(reader.finish());
  return out;
}

// Builds the message the templates take as input. The arguments stay a JSON object and are not
// turned into a string first.
ordered_json assistantWithCalls(const std::vector<ToolCall>& calls) {
  // Starting from an explicit array makes push_back append each call as an element, and leaves an
  // empty list as [] instead of null.
  ordered_json list = ordered_json::array();
  for (const auto& call : calls) {
    list.push_back({{"type", "function"}, {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
  }
  return {{"role", "assistant"}, {"content", ""}, {"tool_calls", list}};
}

// Object keys compare without regard to order: the Gemma template writes them sorted.
void expectSameCalls(const std::vector<ToolCall>& got, const std::vector<ToolCall>& want, const std::string& label) {
  // The assertion leaves only this helper, so the calling test goes on with its next case. It also
  // keeps the indexing below within both vectors.
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << label;
    // Converting to nlohmann::json sorts the object keys at every level, while the order inside
    // arrays still counts. Numbers compare by value, so 3 and 3.0 are equal.
    EXPECT_EQ(nlohmann::json(got[i].arguments), nlohmann::json(want[i].arguments)) << label;
  }
}

TEST(ToolCallReader, FormatOfThePublishedTemplates) {
  // The format is found from the template's text alone. A template without a known call syntax
  // gives nullopt, as the last line expects.
  EXPECT_EQ(toolCallFormatOf(readTemplate("qwen3.jinja")), ToolCallFormat::json);
  EXPECT_EQ(toolCallFormatOf(readTemplate("gemma4.jinja")), ToolCallFormat::gemma4);
  EXPECT_EQ(toolCallFormatOf(readTemplate("gemma3.jinja")), std::nullopt);
}

TEST(ToolCallReader, ReadsBackWhatEachTemplateRenders) {
  const ToolCall search{"search_additional", {{"query", "slow pan over a harbour at dusk"}}};
  // Mixes the value kinds a syntax must carry: objects in a list, whole, fractional and negative
  // numbers, booleans and text outside ASCII. The explicit array() keeps the braces from being
  // taken as an object.
  const ToolCall nested{"plan_edit",
                        {{"beats", ordered_json::array({{{"label", "Hook"}, {"seconds", 3}}, {{"label", "Payoff"}, {"seconds", 2.5}}})},
                         {"options", {{"vertical", true}, {"music", false}, {"tags", {"surf", "café 🌅", "日本"}}}},
                         {"count", -4}}};
  const ToolCall unicode{"note", {{"text", "Ünïcødé — “quoted” \u2028 line"}}};
  // An explicit object is needed, since empty braces would make the arguments null.
  const ToolCall empty{"list_all", ordered_json::object()};
  const struct {
    const char* label;
    std::vector<ToolCall> calls;
  } rows[] = {
      {"one call", {search}},
      {"two calls", {search, nested}},
      {"nested arguments", {nested}},
      {"unicode", {unicode}},
      {"no arguments", {empty}},
  };
  const struct {
    const char* file;
    ToolCallFormat format;
  } families[] = {{"qwen3.jinja", ToolCallFormat::json}, {"gemma4.jinja", ToolCallFormat::gemma4}};
  for (const auto& family : families) {
    const ChatTemplate chatTemplate(readTemplate(family.file));
    for (const auto& r : rows) {
      const ordered_json messages = {{{"role", "user"}, {"content", "Plan a reel."}}, assistantWithCalls(r.calls)};
      // The whole conversation is read back, not just the assistant's turn. No tools are passed,
      // because the Qwen template would then print its own instruction with a sample <tool_call>,
      // which stays text and would fail the marker check below.
      const std::string rendered =
          chatTemplate.render({{"messages", messages}, {"add_generation_prompt", false}, {"bos_token", "<bos>"}});
      // Pieces of one byte split every marker and every multi-byte character. Pieces of seven
      // still cut the 11 bytes of <tool_call>, and the last size hands over everything at once.
      for (const std::size_t step : {std::size_t{1}, std::size_t{7}, rendered.size()}) {
        const std::string label = std::string(family.file) + ", " + r.label + ", pieces of " + std::to_string(step);
        const Read read = readAll(family.format, rendered, step);
        expectSameCalls(read.calls, r.calls, label);
        // An opening marker left in the text means that a call was passed through unread or only
        // partly removed.
        EXPECT_EQ(read.text.find(family.format == ToolCallFormat::json ? "<tool_call>" : "<|tool_call>"),
                  std::string::npos)
            << label << "\n" << read.text;
        EXPECT_THAT(read.text, ::testing::HasSubstr("Plan a reel.")) << label;
      }
    }
  }
}

// The reference jinja2 package renders the published templates; what it writes for calls reads
// back as the calls, in every piece size.
TEST(ToolCallReader, ReadsBackWhatTheReferenceRendererWrites) {
  const std::vector<ToolCall> calls = {
      {"search_additional", {{"query", "gulls over the pier at dusk"}}},
      {"plan_edit", {{"beats", ordered_json::array({{{"label", "Hook"}, {"seconds", 3}}})},
                     {"options", {{"vertical", true}, {"tags", {"café 🌅", "日本"}}}}}},
  };
  const struct {
    const char* file;
    ToolCallFormat format;
  } families[] = {{"qwen3.jinja", ToolCallFormat::json}, {"gemma4.jinja", ToolCallFormat::gemma4}};
  testing::TempDir dir;
  ordered_json cases = ordered_json::array();
  for (const auto& family : families) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
      // Takes the first calls of the list: a count of 1 gives the search alone, 2 gives both.
      const std::vector<ToolCall> some(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(count));
      const ordered_json messages = {{{"role", "user"}, {"content", "Plan a reel."}}, assistantWithCalls(some)};
      // The order of the cases matters, as the results are matched by index: 0 and 1 are Qwen with
      // one and two calls, 2 and 3 are Gemma with one and two.
      cases.push_back({{"template", (dataDir() / "templates" / family.file).string()},
                       {"context", {{"messages", messages}, {"add_generation_prompt", false}, {"bos_token", "<bos>"}}}});
    }
  }
  testing::writeFile(dir.path() / "cases.json", cases.dump());
  const auto rendered = testing::runOracle("jinja_oracle.py", {(dir.path() / "cases.json").string()});
  // Two families times two counts.
  ASSERT_EQ(rendered.size(), 4u);
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    ASSERT_TRUE(rendered[i].contains("text")) << rendered[i].dump();
    // Undoes the nesting of the loops above. Result 3 gives family 3 / 2 = 1, Gemma, and 3 % 2 + 1
    // = 2 calls.
    const auto& family = families[i / 2];
    const std::vector<ToolCall> want(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(i % 2 + 1));
    const std::string text = rendered[i]["text"].get<std::string>();
    for (const std::size_t step : {std::size_t{1}, std::size_t{5}, text.size()}) {
      expectSameCalls(readAll(family.format, text, step).calls, want,
                      std::string(family.file) + " " + std::to_string(want.size()) + " call(s), pieces of " +
                          std::to_string(step));
    }
  }
}

TEST(ToolCallReader, MalformedCallsStayText) {
  // The brackets are balanced, so the depth of 100 is what has to make the reader refuse this
  // value.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // Each row breaks one rule of its syntax. In the open quote row the closing marker falls inside
  // the unclosed text, so it does not end the call.
  const struct {
    const char* label;
    ToolCallFormat format;
    std::string text;
  } rows[] = {
      {"unterminated", ToolCallFormat::json, "Sure <tool_call>\n{\"name\": \"f\", \"arguments\": {}}"},
      {"arguments a list", ToolCallFormat::json, "<tool_call>{\"name\": \"f\", \"arguments\": [1]}</tool_call>"},
      {"no arguments", ToolCallFormat::json, "<tool_call>{\"name\": \"f\"}</tool_call>"},
      {"no name", ToolCallFormat::json, "<tool_call>{\"arguments\": {}}</tool_call>"},
      {"a name of another type", ToolCallFormat::json, "<tool_call>{\"name\": 3, \"arguments\": {}}</tool_call>"},
      {"not JSON", ToolCallFormat::json, "<tool_call>\n{\"name\": \"f\", \"arguments\": {\"a\": }\n</tool_call> after"},
      {"the template's own instruction", ToolCallFormat::json,
       "<tool_call>\n{\"name\": <function-name>, \"arguments\": <args-json-object>}\n</tool_call>"},
      {"invalid UTF-8", ToolCallFormat::json, "<tool_call>{\"name\": \"\xff\", \"arguments\": {}}</tool_call>"},
      {"gemma unterminated", ToolCallFormat::gemma4, "<|tool_call>call:f{a:1}"},
      {"gemma no name", ToolCallFormat::gemma4, "<|tool_call>call:{a:1}<tool_call|>"},
      {"gemma no call prefix", ToolCallFormat::gemma4, "<|tool_call>f{a:1}<tool_call|>"},
      {"gemma open quote", ToolCallFormat::gemma4, "<|tool_call>call:f{a:<|\"|>x}<tool_call|>"},
      {"gemma text left over", ToolCallFormat::gemma4, "<|tool_call>call:f{a:1}x<tool_call|>"},
      {"gemma arguments a list", ToolCallFormat::gemma4, "<|tool_call>call:f[1]<tool_call|>"},
      {"gemma bare word", ToolCallFormat::gemma4, "<|tool_call>call:f{a:maybe}<tool_call|>"},
      {"gemma too deep", ToolCallFormat::gemma4, "<|tool_call>call:f{a:" + deep + "}<tool_call|>"},
      {"gemma a space in the name", ToolCallFormat::gemma4, "<|tool_call>call:f g{}<tool_call|>"},
  };
  for (const auto& r : rows) {
    for (const std::size_t step : {std::size_t{1}, r.text.size()}) {
      const Read read = readAll(r.format, r.text, step);
      EXPECT_TRUE(read.calls.empty()) << r.label;
      // A refused call comes back byte for byte, markers, line breaks and the invalid \xff byte
      // included.
      EXPECT_EQ(read.text, r.text) << r.label;
    }
  }
}

TEST(ToolCallReader, TextAroundCallsAndMarkersThatAreNot) {
  // Here `plain` is `text` with the valid calls cut out. In the first row <tool_x> shares six
  // bytes with the marker and must be released once the x differs, while the final <tool_call
  // lacks its > and waits for finish. Arguments given as a JSON string are parsed into an object,
  // None reads as null and 1e3 as 1000.
  const struct {
    const char* label;
    ToolCallFormat format;
    std::string text;
    std::string plain;
    std::vector<ToolCall> calls;
  } rows[] = {
      {"a near marker is released", ToolCallFormat::json, "a <tool_x> b <tool_call", "a <tool_x> b <tool_call", {}},
      {"text on both sides", ToolCallFormat::json,
       "Looking.<tool_call>{\"name\":\"f\",\"arguments\":{\"q\":\"x\"}}</tool_call>Done.", "Looking.Done.",
       {ToolCall{"f", {{"q", "x"}}}}},
      {"an argument text holding an object", ToolCallFormat::json,
       "<tool_call>{\"name\":\"f\",\"arguments\":\"{\\\"q\\\": 1}\"}</tool_call>", "", {ToolCall{"f", {{"q", 1}}}}},
      {"a closing marker inside a gemma text", ToolCallFormat::gemma4,
       "<|tool_call>call:f{q:<|\"|>a<tool_call|>b<|\"|>}<tool_call|>ok", "ok", {ToolCall{"f", {{"q", "a<tool_call|>b"}}}}},
      {"gemma quoted keys and null", ToolCallFormat::gemma4, "<|tool_call>call:f{<|\"|>k<|\"|>:None,n:1e3}<tool_call|>", "",
       {ToolCall{"f", {{"k", nullptr}, {"n", 1000.0}}}}},
      {"a call after a malformed one", ToolCallFormat::gemma4,
       "<|tool_call>call:{}<tool_call|><|tool_call>call:g{}<tool_call|>", "<|tool_call>call:{}<tool_call|>",
       {ToolCall{"g", ordered_json::object()}}},
  };
  for (const auto& r : rows) {
    // Pieces of five spread an opening marker over at least three pushes.
    for (const std::size_t step : {std::size_t{1}, std::size_t{5}, r.text.size()}) {
      const Read read = readAll(r.format, r.text, step);
      EXPECT_EQ(read.text, r.plain) << r.label << ", pieces of " << step;
      expectSameCalls(read.calls, r.calls, r.label);
    }
  }
}

}  // namespace
}  // namespace vantorel::lm
