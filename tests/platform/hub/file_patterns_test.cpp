#include "platform/hub/file_patterns.h"

#include <gtest/gtest.h>

#include "platform/hub/repo_id.h"

namespace vantorel::hub {
namespace {

struct PatternCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// The public hub tools filter with Python's fnmatch: "*" crosses "/", sets, "?".
TEST(FilePatternsTest, MatchesLikeTheHubTools) {
  const PatternCase cases[] = {
      {"*.json", "config.json", true},
      {"*.json", "sub/dir/config.json", true},
      {"*.json", "config.json.bak", false},
      {"*.safetensors", "model-00001-of-00003.safetensors", true},
      {"*.safetensors", "model.safetensors.index.json", false},
      {"model-????" "?-of-*.safetensors", "model-00002-of-00003.safetensors", true},
      {"tokenizer*", "tokenizer_config.json", true},
      {"[ab]*.txt", "b.txt", true},
      {"[!ab]*.txt", "b.txt", false},
      {"[a-c]x", "cx", true},
      {"[a-c]x", "dx", false},
      {"[", "[", true},
      {"onnx/", "onnx/model.onnx", true},
      {"onnx/", "onnx2/model.onnx", false},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"Config.json", "config.json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesPattern(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
  const std::vector<std::string> names = {"a.json", "b.bin", "c.safetensors", "d.json"};
  EXPECT_EQ(filterByPatterns(names, {"*.safetensors", "*.json"}),
            (std::vector<std::string>{"a.json", "c.safetensors", "d.json"}));
  EXPECT_EQ(filterByPatterns(names, {}), names);
}

TEST(FilePatternsTest, SafeRelativePathRefusesEscapes) {
  const std::pair<const char*, bool> cases[] = {
      {"config.json", true},
      {"sub/dir/model.safetensors", true},
      {"..", false},
      {"../config.json", false},
      {"a/../../b", false},
      {"a/./b", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {"", false},
      {"a\\..\\b", false},
      {"..hidden", true},
  };
  for (const auto& [name, ok] : cases) {
    EXPECT_EQ(safeRelativePath(name).has_value(), ok) << name;
  }
  EXPECT_FALSE(safeRelativePath(std::string("a\0b", 3)).has_value());
}

TEST(RepoIdTest, ParsesNamespaceAndName) {
  const std::pair<const char*, bool> cases[] = {
      {"mlx-community/Qwen3-0.6B-4bit", true},
      {"google/gemma-3-1b-it", true},
      {"a/b", true},
      {"llama", false},
      {"a/b/c", false},
      {"/b", false},
      {"a/", false},
      {"a/../b", false},
      {"a/b--c", false},
      {"a/-b", false},
      {"a/b.git", false},
      {"a b/c", false},
      {"org/name.", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(RepoId::parse(text).has_value(), ok) << text;
  const auto id = RepoId::parse("mlx-community/Qwen3-0.6B-4bit");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->cacheFolderName(), "models--mlx-community--Qwen3-0.6B-4bit");
  EXPECT_EQ(id->text(), "mlx-community/Qwen3-0.6B-4bit");
  EXPECT_TRUE(isCommitHash("0123456789abcdef0123456789abcdef01234567"));
  EXPECT_FALSE(isCommitHash("0123456789ABCDEF0123456789abcdef01234567"));
  EXPECT_FALSE(isCommitHash("main"));
}

}  // namespace
}  // namespace vantorel::hub
