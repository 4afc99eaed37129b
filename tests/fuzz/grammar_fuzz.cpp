// A JSON schema from a tool definition: read, compiled to a grammar and walked by a matcher
// over a small vocabulary. At every step the mask agrees with acceptToken for every token, the
// stop token is allowed exactly where the value is complete, and a finished value is JSON.
//
// Input: the schema text, a NUL byte, then one byte per step choosing among the allowed tokens.
#include "fuzz_target.h"

#include "platform/foundation/json_schema.h"
#include "platform/lm/grammar/grammar.h"
#include "platform/lm/grammar/grammar_matcher.h"
#include "platform/lm/grammar/token_vocabulary.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace {

namespace g = vantorel::lm::grammar;

// Single bytes, UTF-8 pieces (whole and split), and the multi-byte tokens JSON output is made of.
// The last id is the stop token; one id beyond the tokens is never allowed.
std::shared_ptr<const g::TokenVocabulary> vocabulary() {
  static const auto vocab = [] {
    std::vector<std::optional<std::string>> tokens;
    for (int c = 0x20; c < 0x7F; ++c) tokens.emplace_back(std::string(1, static_cast<char>(c)));
    for (const char* t : {"\n", "\t", "{\"", "\":", "\",\"", "\"}", "\":\"", "[]", "{}", "true",
                          "false", "null", "0.", "1e", "-0", "00", "123", "e+", "E-", "\\u00",
                          "\\\"", "\\n", "name", "\"name\"", "type", "  ", "\xC3\xA9", "\xE6\x97\xA5",
                          "\xE6", "\x97\xA5", "\xF0\x9F", "\x8C\x85", "\xFF", "\x80", "\" ", ", "}) {
      tokens.emplace_back(t);
    }
    tokens.emplace_back(std::nullopt);  // the stop token
    const auto stop = static_cast<std::int32_t>(tokens.size() - 1);
    return std::make_shared<const g::TokenVocabulary>(std::move(tokens), static_cast<int>(stop + 2),
                                                      std::set<std::int32_t>{stop});
  }();
  return vocab;
}

// JSON's syntax puts no bound on an exponent, but the oracle refuses a number beyond the range of
// a double ("1e230000"); exponent digits become 0 so that the oracle judges syntax alone.
std::string boundedExponents(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    out += c;
    if (inString) {
      if (c == '\\' && i + 1 < json.size()) out += json[++i];
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == 'e' || c == 'E') {
      std::size_t j = i + 1;
      if (j < json.size() && (json[j] == '+' || json[j] == '-')) out += json[j++];
      std::size_t digits = j;
      while (digits < json.size() && json[digits] >= '0' && json[digits] <= '9') ++digits;
      if (digits > j) out += '0';
      i = digits - 1;
    }
  }
  return out;
}

}  // namespace

VANTOREL_FUZZ_TARGET(grammar) {
  if (size > 8 * 1024) return 0;
  const std::string_view input = vantorel::fuzz::text(data, size);
  const std::size_t split = input.find('\0');
  const std::string_view schemaText = input.substr(0, split);
  const std::string_view choices = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  std::shared_ptr<const g::Grammar> grammar;
  try {
    grammar = g::Grammar::fromSchema(vantorel::JSONSchema::fromJsonText(schemaText));
  } catch (const vantorel::JSONSchemaError&) {
    return 0;
  } catch (const vantorel::lm::LmError&) {
    return 0;
  }
  const auto vocab = vocabulary();
  const auto stop = *vocab->stopTokenIds().begin();
  g::GrammarMatcher matcher(std::make_shared<const g::CompiledGrammar>(grammar, vocab));
  std::string output;
  for (std::size_t step = 0; step < 48 && !matcher.isTerminated(); ++step) {
    const g::TokenMask mask = matcher.nextTokenMask();
    FUZZ_CHECK(g::maskAllows(mask, stop) == matcher.isAccepting());
    std::vector<std::int32_t> allowed;
    for (std::int32_t id = 0; id < vocab->vocabularySize(); ++id) {
      g::GrammarMatcher probe = matcher;
      const bool accepted = probe.acceptToken(id);
      FUZZ_CHECK(accepted == g::maskAllows(mask, id));
      if (accepted) allowed.push_back(id);
    }
    if (allowed.empty()) break;
    const auto pick = allowed[(step < choices.size() ? static_cast<unsigned char>(choices[step]) : 0) % allowed.size()];
    FUZZ_CHECK(matcher.acceptToken(pick));
    if (pick != stop) output += *vocab->bytes(pick);
  }
  if (matcher.isTerminated()) FUZZ_CHECK(nlohmann::json::accept(boundedExponents(output)));
  return 0;
}
