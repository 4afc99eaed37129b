/*
 * Covers how a tool type becomes an AnyAgentTool and what its arguments go through on the way to
 * its code. The argument text is decoded by the members listed in fields(); for an answer tool,
 * validate() then judges the payload, which also goes back as the UI payload. Sample tools with
 * and without declared classes serve as input, and the remaining tests cover the registry's order
 * and limits, the JSON form of a spec and the consent rule.
 */
#include "agentkit/tool_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace vantorel::agent {
namespace {

struct AskParams {
  std::string question;
  std::optional<std::string> platform;
  static auto fields() {
    return std::make_tuple(field("question", &AskParams::question, "What to find out."),
                           field("platform", &AskParams::platform, "Where to look."));
  }
};

// Counts its runs, so a test can tell whether decoding stopped a call before it.
struct AskTool {
  using Params = AskParams;
  static constexpr std::string_view name = "ask";
  static ToolDescription description() { return {"Asks.", ""}; }
  static constexpr ToolPermission permission = ToolPermission::external;
  static constexpr ToolConcurrency concurrency = ToolConcurrency::exclusive;
  // Shared by the copies of the tool, so the test can read the count after its tool was copied
  // into an AnyAgentTool.
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  ToolResponse run(const Params& p, const ToolContext&, std::stop_token) const {
    ++*runs;
    return ToolResponse{"asked " + p.question + (p.platform ? " on " + *p.platform : ""), std::nullopt, false, true};
  }
};

// Declares neither permission nor concurrency, so it shows the defaults: readOnly and shared. An
// empty tuple from fields() means no parameters.
struct PlainTool {
  struct Params {
    static auto fields() { return std::tuple<>(); }
  };
  static constexpr std::string_view name = "plain";
  static ToolDescription description() { return {"Plain.", "never"}; }
  ToolResponse run(const Params&, const ToolContext&, std::stop_token) const { return {"plain", {}, false, false}; }
};

struct Beat {
  std::string label;
  std::int64_t seconds = 0;
  static auto fields() {
    return std::make_tuple(field("label", &Beat::label, "Name."), field("seconds", &Beat::seconds, "Length."));
  }
};

struct Outline {
  std::string title;
  std::vector<Beat> beats;
  std::optional<std::string> ref;
  static auto fields() {
    return std::make_tuple(field("title", &Outline::title, "Title."), field("beats", &Outline::beats, "Beats."),
                           field("ref", &Outline::ref, "Clip."));
  }
};

struct DeliverOutline {
  using Payload = Outline;
  static constexpr std::string_view name = "deliver_outline";
  static ToolDescription description() { return {"Delivers.", ""}; }
  void validate(const Outline& o) const {
    if (o.beats.empty()) throw std::runtime_error("deliver_outline needs at least one beat.");
  }
};

const ToolContext kContext{AgentThreadID{"t"}, Uuid()};

// The clause is added after one space and nothing is trimmed, so an empty summary gives a text
// that starts with a space.
TEST(ToolDescription, RenderedAddsTheWhenNotToUseClauseOnlyWhenThereIsOne) {
  EXPECT_EQ((ToolDescription{"Find clips.", ""}).rendered(), "Find clips.");
  EXPECT_EQ((ToolDescription{"Find clips.", "you know the id"}).rendered(), "Find clips. Do NOT use when: you know the id");
  EXPECT_EQ((ToolDescription{"", "always"}).rendered(), " Do NOT use when: always");
  EXPECT_EQ((ToolDescription{" a ", " b "}).rendered(), " a  Do NOT use when:  b ");
}

TEST(AnyAgentTool, ErasingAnOrdinaryToolKeepsItsClassesAndSchema) {
  const AnyAgentTool tool{AskTool{}};
  EXPECT_EQ(tool.spec.schemaVersion, 1);
  EXPECT_EQ(tool.spec.name, "ask");
  EXPECT_EQ(tool.spec.permission, ToolPermission::external);
  EXPECT_EQ(tool.spec.concurrency, ToolConcurrency::exclusive);
  EXPECT_FALSE(tool.spec.isAnswerTool);
  EXPECT_EQ(tool.visibilityTier, ToolVisibilityTier::core);
  EXPECT_EQ(tool.contextual().visibilityTier, ToolVisibilityTier::contextual);
  // Properties stand in the order of fields(), and `required` names question but not the optional
  // platform. The comparison is on the exact text, so a change of key order fails it too.
  EXPECT_EQ(tool.spec.parameters.toJsonText(),
            R"({"type":"object","properties":{"question":{"type":"string","description":"What to find out."},)"
            R"("platform":{"type":"string","description":"Where to look."}},"required":["question"]})");
  const AnyAgentTool plain{PlainTool{}};
  EXPECT_EQ(plain.spec.permission, ToolPermission::readOnly);
  EXPECT_EQ(plain.spec.concurrency, ToolConcurrency::shared);
}

TEST(AnyAgentTool, ArgumentsThatDoNotDecodeNeverReachTheRun) {
  AskTool spy;
  const AnyAgentTool tool{spy};
  // `platform` alone lacks the required question, so run() must throw before the tool's own code
  // counts anything.
  try {
    tool.run(R"({"platform":"web"})", kContext, {});
    ADD_FAILURE() << "ran";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(e.key(), "question");
  }
  EXPECT_EQ(spy.runs->load(), 0);
  // A key that the parameters do not have is ignored, not refused.
  const ToolResponse r = tool.run(R"({"question":"why","extra":1})", kContext, {});
  EXPECT_EQ(r.modelText, "asked why");
  EXPECT_TRUE(r.untrustedEnvelope);
  EXPECT_EQ(spy.runs->load(), 1);
}

// For a missing key the path leads to the object that lacks it and key() names it: a beat without
// seconds gives the path beats, Index 0 and the key seconds. For the other kinds the path ends at
// the value itself and key() is empty. Array positions count from zero. The number 1.5 is a type
// mismatch for an integer, while 1e30 is whole but too large for 64 bits and counts as corrupted
// data, as does text that is not complete JSON.
TEST(DecodingError, CasesAndCodingPathsOfArgumentsThatDoNotFit) {
  const struct {
    const char* text;
    DecodingError::Kind kind;
    std::vector<std::string> path;
    const char* key;
  } cases[] = {
      {R"({"beats":[]})", DecodingError::Kind::keyNotFound, {}, "title"},
      {R"({"title":null,"beats":[]})", DecodingError::Kind::valueNotFound, {"title"}, ""},
      {R"({"title":3,"beats":[]})", DecodingError::Kind::typeMismatch, {"title"}, ""},
      {R"({"title":"x","beats":[{"label":"a","seconds":1},{"label":"b","seconds":"2"}]})",
       DecodingError::Kind::typeMismatch, {"beats", "Index 1", "seconds"}, ""},
      {R"({"title":"x","beats":[{"label":"a"}]})", DecodingError::Kind::keyNotFound, {"beats", "Index 0"}, "seconds"},
      {R"({"title":"x","beats":[null]})", DecodingError::Kind::valueNotFound, {"beats", "Index 0"}, ""},
      {R"({"title":"x","beats":[{"label":"a","seconds":1.5}]})", DecodingError::Kind::typeMismatch,
       {"beats", "Index 0", "seconds"}, ""},
      {R"({"title":"x","beats":[{"label":"a","seconds":1e30}]})", DecodingError::Kind::dataCorrupted,
       {"beats", "Index 0", "seconds"}, ""},
      {R"([1])", DecodingError::Kind::typeMismatch, {}, ""},
      {R"({"title":)", DecodingError::Kind::dataCorrupted, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      decodeArguments<Outline>(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(e.codingPath(), c.path) << e.what();
      EXPECT_EQ(e.key(), c.key);
    }
  }
}

TEST(AnyAgentTool, AnAnswerToolValidatesAndEndsTheTurnWithItsPayload) {
  const AnyAgentTool tool = AnyAgentTool::fromAnswerTool(DeliverOutline{});
  EXPECT_EQ(tool.spec.permission, ToolPermission::readOnly);
  EXPECT_EQ(tool.spec.concurrency, ToolConcurrency::exclusive);
  EXPECT_TRUE(tool.spec.isAnswerTool);
  EXPECT_EQ(tool.spec.schemaVersion, 1);
  try {
    // Decodes, since an empty array is a valid list, and is then refused by validate(), whose
    // message arrives unchanged.
    tool.run(R"({"title":"x","beats":[]})", kContext, {});
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "deliver_outline needs at least one beat.");
  }
  // With no title and no beats this would fail both checks; DecodingError shows that decoding
  // comes before validate().
  EXPECT_THROW(tool.run(R"({"beats":[]})", kContext, {}), DecodingError);
  const ToolResponse r = tool.run(R"({"beats":[{"seconds":3,"label":"Hook"}],"title":"T"})", kContext, {});
  EXPECT_EQ(r.modelText, "Deliverable deliver_outline accepted.");
  EXPECT_TRUE(r.stopTurn);
  EXPECT_FALSE(r.untrustedEnvelope);
  ASSERT_TRUE(r.uiPayload);
  EXPECT_EQ(r.uiPayload->kind, "deliver_outline");
  // The payload is written anew from the decoded struct: the input had beats before title and
  // seconds before label, but the output follows fields(), and the unset ref is left out.
  EXPECT_EQ(r.uiPayload->data, R"({"title":"T","beats":[{"label":"Hook","seconds":3}]})");
}

AnyAgentTool named(std::string name, std::string summary) {
  return AnyAgentTool(AgentToolSpec(std::move(name), {std::move(summary), ""}, JSONSchema::object({}),
                                    ToolPermission::readOnly, ToolConcurrency::shared, false),
                      [](std::string_view, const ToolContext&, std::stop_token) { return ToolResponse{}; });
}

// The three entries a, b, a leave two tools: a stays first but is now the one with summary A2.
// Names are matched by exact case, so "A" is not found.
TEST(ToolRegistry, ARepeatedNameKeepsItsFirstPlaceAndTheLastTool) {
  const ToolRegistry registry({named("a", "A"), named("b", "B"), named("a", "A2")});
  EXPECT_EQ(registry.order, (std::vector<std::string>{"a", "b"}));
  ASSERT_NE(registry.tool("a"), nullptr);
  EXPECT_EQ(registry.tool("a")->spec.description.summary, "A2");
  EXPECT_EQ(registry.tool("A"), nullptr);
  const auto tools = registry.orderedTools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].spec.description.summary, "A2");
  EXPECT_EQ(tools[1].spec.description.summary, "B");

  // No limit gives all specs, 0 gives none, and a limit above the count is no error.
  const struct {
    std::optional<std::size_t> limit;
    std::vector<std::string> names;
  } cases[] = {{std::nullopt, {"a", "b"}}, {0, {}}, {1, {"a"}}, {2, {"a", "b"}}, {9, {"a", "b"}}};
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& s : registry.subset(c.limit)) names.push_back(s.name);
    EXPECT_EQ(names, c.names) << (c.limit ? static_cast<long>(*c.limit) : -1);
  }
}

TEST(AgentToolSpec, JsonKeepsTheKeyOrderAndEveryKeyIsRequired) {
  const AnyAgentTool tool{AskTool{}};
  const std::string text = tool.spec.toJsonText();
  EXPECT_EQ(text.substr(0, 60), R"({"schemaVersion":1,"name":"ask","description":{"summary":"As)");
  EXPECT_NE(text.find(R"("permission":"external","concurrency":"exclusive","isAnswerTool":false})"), std::string::npos)
      << text;
  const AgentToolSpec back = AgentToolSpec::fromJsonText(text);
  EXPECT_EQ(back.toJsonText(), text);

  // Parses the text afresh on each call, so edits do not add up. A null `value` pointer removes
  // the key, whereas a pointer to `nullValue` sets it to JSON null; both must be refused for
  // `parameters`.
  const auto edited = [&](const char* key, const JSONSchema::Json* value) {
    JSONSchema::Json v = JSONSchema::Json::parse(text);
    if (value) v[key] = *value; else v.erase(key);
    return v.dump();
  };
  // `mutatingLocal` serves twice: as a description it fails, because a string is not the expected
  // object, and as a permission it is accepted. "ReadOnly" fails because the permission names are
  // case-sensitive.
  const JSONSchema::Json readOnlyUpper = "ReadOnly", mutatingLocal = "mutatingLocal", nullValue = nullptr;
  EXPECT_THROW(AgentToolSpec::fromJsonText(edited("isAnswerTool", nullptr)), json::JsonError);
  EXPECT_THROW(AgentToolSpec::fromJsonText(edited("permission", &readOnlyUpper)), json::JsonError);
  EXPECT_THROW(AgentToolSpec::fromJsonText(edited("parameters", nullptr)), json::JsonError);
  EXPECT_THROW(AgentToolSpec::fromJsonText(edited("parameters", &nullValue)), json::JsonError);
  EXPECT_THROW(AgentToolSpec::fromJsonText(edited("description", &mutatingLocal)), json::JsonError);
  EXPECT_EQ(AgentToolSpec::fromJsonText(edited("permission", &mutatingLocal)).permission, ToolPermission::mutatingLocal);
}

// Local mutation needs no consent, unlike plain `mutating`.
TEST(ToolPermission, ConsentIsAskedForMutatingAndExternalTools) {
  EXPECT_FALSE(requiresConsent(ToolPermission::readOnly));
  EXPECT_TRUE(requiresConsent(ToolPermission::mutating));
  EXPECT_FALSE(requiresConsent(ToolPermission::mutatingLocal));
  EXPECT_TRUE(requiresConsent(ToolPermission::external));
}

}  // namespace
}  // namespace vantorel::agent
