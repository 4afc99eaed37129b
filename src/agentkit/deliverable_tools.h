/*
 * Declares the shapes a model may send to end a turn, and how each one is described and checked.
 * Each payload type, and the item type nested in it, lists its members in a static fields() tuple
 * that ties a key to a member pointer and a text for the model. A tool struct binds one payload to
 * a tool name, a description and a validate() that returns nothing, so a rejected payload can only
 * show as a throw. The tools whose items carry a ref also hold a shared validator, which accepts
 * everything until another is put in its place.
 */
#pragma once

// The typed deliverables that end a turn: a script, a storyboard and a content plan. Each checks
// its payload's structure and then, for the script and the storyboard, that its footage refs
// resolve; a failure tells the model exactly what to fix.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/tool_model.h"

namespace vantorel::agent {

// Checks clip and scene refs against the catalog. invalidRefs may throw when the refs cannot be
// checked (the deliverable then fails, so unchecked refs never pass); availableRefs never fails.
class DeliverableValidating {
 public:
  virtual ~DeliverableValidating() = default;
  // An empty result means every ref passed. The method is const because the tools hold a pointer
  // to a const validator, so an implementation that caches its lookups needs mutable members.
  virtual std::vector<std::string> invalidRefs(const std::vector<std::string>& refs) const = 0;
  virtual std::vector<std::string> availableRefs() const = 0;
};

// With this default in a tool, a ref such as "nosuch" passes just like a known one, and there are
// no refs to suggest.
class AcceptAllRefs final : public DeliverableValidating {
 public:
  std::vector<std::string> invalidRefs(const std::vector<std::string>&) const override { return {}; }
  std::vector<std::string> availableRefs() const override { return {}; }
};

class DeliverableStructureError : public std::runtime_error {
 public:
  DeliverableStructureError(std::string tool, std::vector<std::string> problems);
  std::string tool;
  std::vector<std::string> problems;
  // Compares the tool and the problems but not the what() text. Order counts: {"a", "b"} and {"b",
  // "a"} are unequal.
  friend bool operator==(const DeliverableStructureError& a, const DeliverableStructureError& b) {
    return a.tool == b.tool && a.problems == b.problems;
  }
};

// Carries the usable refs next to the bad ones, so whoever catches it can suggest replacements
// without asking the validator again.
class DeliverableRefError : public std::runtime_error {
 public:
  DeliverableRefError(std::vector<std::string> invalidRefs, std::vector<std::string> availableRefs);
  std::vector<std::string> invalidRefs;
  std::vector<std::string> availableRefs;
  friend bool operator==(const DeliverableRefError& a, const DeliverableRefError& b) {
    return a.invalidRefs == b.invalidRefs && a.availableRefs == b.availableRefs;
  }
};

// The section kinds, in the schema's order.
inline constexpr std::string_view kScriptSectionKinds[] = {"hook", "vo", "on_screen", "cta"};

struct ScriptPayload {
  struct Section {
    // A plain string, so the struct itself can hold any text; the restriction to the listed kinds
    // is stated in the schema below.
    std::string kind;
    std::string text;
    std::optional<std::string> ref;
    static auto fields() {
      return std::make_tuple(
          field("kind", &Section::kind, "Section type: hook, vo (voiceover line), on_screen (on-screen text), cta.",
                [](JSONSchema& s) {
                  // The type list is dropped so that the enum values alone describe this field.
                  s.types.clear();
                  // Filled from kScriptSectionKinds, so a kind added there reaches the schema by
                  // itself, while the description above spells the kinds out by hand and has to be
                  // edited too.
                  s.enumValues.emplace(std::begin(kScriptSectionKinds), std::end(kScriptSectionKinds));
                }),
          field("text", &Section::text, "The section's spoken or displayed text"),
          field("ref", &Section::ref,
                "Optional clip stem or scene ref (STEM:MM:SS-MM:SS) from a tool result. Default: none."));
    }
    friend bool operator==(const Section&, const Section&) = default;
  };
  std::string format;
  std::vector<Section> sections;
  static auto fields() {
    return std::make_tuple(field("format", &ScriptPayload::format, "Script format, e.g. talking-head, voiceover, skit, tutorial"),
                           field("sections", &ScriptPayload::sections, "Ordered script sections (hook first)."));
  }
  friend bool operator==(const ScriptPayload&, const ScriptPayload&) = default;
};

struct StoryboardPayload {
  struct Shot {
    std::string framing;
    std::string motion;
    std::string description;
    std::optional<std::string> ref;
    // Absent and 0 are different values here, and the type sets no lower or upper bound.
    std::optional<double> duration_seconds;
    static auto fields() {
      return std::make_tuple(
          field("framing", &Shot::framing, "Shot framing, e.g. wide, medium, close-up, POV"),
          field("motion", &Shot::motion, "Camera motion, e.g. static, pan left, push-in, handheld"),
          field("description", &Shot::description, "What's on screen in this shot"),
          field("ref", &Shot::ref, "Optional clip stem or scene ref (STEM:MM:SS-MM:SS) from a tool result. Default: none."),
          field("duration_seconds", &Shot::duration_seconds, "Intended shot length in seconds. Default: none."));
    }
    // Memberwise, with durations compared exactly: 0.1 + 0.2 does not equal 0.3, and a NaN makes a
    // shot unequal even to itself.
    friend bool operator==(const Shot&, const Shot&) = default;
  };
  std::vector<Shot> shots;
  static auto fields() { return std::make_tuple(field("shots", &StoryboardPayload::shots, "Ordered storyboard shots.")); }
  friend bool operator==(const StoryboardPayload&, const StoryboardPayload&) = default;
};

struct ContentPlanPayload {
  struct Idea {
    std::string hook;
    std::string angle;
    std::string format_note;
    static auto fields() {
      return std::make_tuple(field("hook", &Idea::hook, "The opening hook for this idea"),
                             field("angle", &Idea::angle, "The story angle or premise"),
                             field("format_note", &Idea::format_note,
                                   "Format guidance, e.g. 20s fast-cut POV, talking-head with b-roll"));
    }
    friend bool operator==(const Idea&, const Idea&) = default;
  };
  std::string platform;
  std::vector<Idea> ideas;
  static auto fields() {
    return std::make_tuple(field("platform", &ContentPlanPayload::platform, "Target platform, e.g. TikTok, YouTube, Reels"),
                           field("ideas", &ContentPlanPayload::ideas, "Content ideas, strongest first."));
  }
  friend bool operator==(const ContentPlanPayload&, const ContentPlanPayload&) = default;
};

struct DeliverScriptTool {
  using Payload = ScriptPayload;
  static constexpr std::string_view name = "deliver_script";
  static ToolDescription description();
  // Each default-constructed tool makes its own validator, while copies of a tool share one.
  std::shared_ptr<const DeliverableValidating> refValidator = std::make_shared<AcceptAllRefs>();
  void validate(const Payload& payload) const;
};

struct DeliverStoryboardTool {
  using Payload = StoryboardPayload;
  static constexpr std::string_view name = "deliver_storyboard";
  static ToolDescription description();
  std::shared_ptr<const DeliverableValidating> refValidator = std::make_shared<AcceptAllRefs>();
  void validate(const Payload& payload) const;
};

// Has no validator because an idea has no ref field; giving Idea a ref would call for one here, as
// in the other two tools.
struct DeliverContentPlanTool {
  using Payload = ContentPlanPayload;
  static constexpr std::string_view name = "deliver_content_plan";
  static ToolDescription description();
  void validate(const Payload& payload) const;
};

}  // namespace vantorel::agent
