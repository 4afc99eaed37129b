#include "platform/lm/chat_template/chat_template.h"

#include "../oracle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace vantorel::lm {
namespace {

using nlohmann::ordered_json;
using testing::dataDir;
using ::testing::HasSubstr;

std::string readTemplate(const char* name) {
  std::ifstream in(dataDir() / "templates" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ChatTemplate, Qwen3PromptWithThinkingOffEndsInAnEmptyThinkBlock) {
  const ChatTemplate qwen(readTemplate("qwen3.jinja"));
  const ordered_json messages = {{{"role", "system"}, {"content", "You are the editing assistant."}},
                                 {{"role", "user"}, {"content", "Which clips show the beach? 🌅"}}};
  const std::string prefix =
      "<|im_start|>system\nYou are the editing assistant.<|im_end|>\n"
      "<|im_start|>user\nWhich clips show the beach? 🌅<|im_end|>\n"
      "<|im_start|>assistant\n";
  EXPECT_EQ(qwen.render({{"messages", messages}, {"add_generation_prompt", true}, {"enable_thinking", false}}),
            prefix + "<think>\n\n</think>\n\n");
  EXPECT_EQ(qwen.render({{"messages", messages}, {"add_generation_prompt", true}, {"enable_thinking", true}}), prefix);
  EXPECT_EQ(qwen.render({{"messages", messages}, {"add_generation_prompt", true}}), prefix);
}

TEST(ChatTemplate, Qwen3ToolCallAndResultTurns) {
  const ChatTemplate qwen(readTemplate("qwen3.jinja"));
  const ordered_json messages = {
      {{"role", "user"}, {"content", "Find sunsets."}},
      {{"role", "assistant"},
       {"content", ""},
       {"tool_calls", {{{"function", {{"name", "search_footage"}, {"arguments", {{"query", "sunset"}, {"limit", 2}}}}}}}}},
      {{"role", "tool"}, {"content", "[\"c1\"]"}},
  };
  EXPECT_EQ(qwen.render({{"messages", messages}, {"add_generation_prompt", false}}),
            "<|im_start|>user\nFind sunsets.<|im_end|>\n"
            "<|im_start|>assistant\n<tool_call>\n{\"name\": \"search_footage\", \"arguments\": "
            "{\"query\": \"sunset\", \"limit\": 2}}\n</tool_call><|im_end|>\n"
            "<|im_start|>user\n<tool_response>\n[\"c1\"]\n</tool_response><|im_end|>\n");
}

TEST(ChatTemplate, RaiseExceptionCarriesTheTemplatesText) {
  const ChatTemplate gemma(readTemplate("gemma3.jinja"));
  const ordered_json messages = {{{"role", "user"}, {"content", "a"}}, {{"role", "user"}, {"content", "b"}}};
  try {
    gemma.render({{"messages", messages}, {"bos_token", "<bos>"}});
    FAIL() << "rendered";
  } catch (const ChatTemplateError& e) {
    EXPECT_STREQ(e.what(), "Conversation roles must alternate user/assistant/user/assistant/...");
  }
}

TEST(ChatTemplate, RejectsBrokenTemplatesNamingTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{% if x %}\nopen", "line 1: the template ends inside a block; expected 'endif'"},
      {"a\n{% endfor %}", "line 2: unexpected 'endfor'"},
      {"\n\n{{ x + }}", "line 3: expected an expression"},
      {"{{ 'unclosed }}", "a string is not closed"},
      {"{% include 'other.jinja' %}", "the tag 'include' is not supported"},
      {"{{ x", "a tag is not closed"},
      {"{% for in xs %}{% endfor %}", "expected 'in'"},
  };
  for (const auto& [source, message] : cases) {
    SCOPED_TRACE(source);
    try {
      ChatTemplate t(source);
      t.render({});
      ADD_FAILURE() << "accepted";
    } catch (const ChatTemplateError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

TEST(ChatTemplate, RuntimeErrorsAreErrorsNotCrashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{{ missing.attribute }}", "'missing' is undefined"},
      {"{{ 1 + 'a' }}", "unsupported operand types for +: int and str"},
      {"{{ x | no_such_filter }}", "no filter named 'no_such_filter'"},
      {"{{ x is no_such_test }}", "no test named 'no_such_test'"},
      {"{{ 1 / 0 }}", "division by zero"},
      {"{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}", "calls itself too deeply"},
      {"{{ nothing() }}", "'nothing' is undefined; it cannot be called"},
      {"{% set ns.x = 1 %}", "'ns' is not a namespace"},
  };
  for (const auto& [source, message] : cases) {
    SCOPED_TRACE(source);
    try {
      ChatTemplate(source).render({{"x", 1}});
      ADD_FAILURE() << "rendered";
    } catch (const ChatTemplateError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

}  // namespace
}  // namespace vantorel::lm
