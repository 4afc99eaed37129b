/*
 * Checks the payloads of the tools that hand over a finished script, storyboard or content plan,
 * and words the errors for whoever made the call. Each validate() first gathers the structural
 * problems and throws them as one error. Scripts and storyboards then have their refs checked
 * against the catalog through the validator, so a ref error is raised only for a payload whose
 * structure has passed. Nothing is changed in the payload, and a return without an exception means
 * it was accepted.
 */
#include "agentkit/deliverable_tools.h"

#include <cmath>

#include "platform/foundation/text.h"
#include "platform/foundation/text_join.h"

namespace vantorel::agent {
namespace {

// Text made only of spaces and line breaks counts as empty, so it cannot fill a required field.
bool blank(std::string_view s) { return text::trimWhitespaceAndNewlines(s).empty(); }

std::string structureText(const std::string& tool, const std::vector<std::string>& problems) {
  return "Invalid " + tool + " payload: " + text::joined(problems, "; ") + ". Fix these fields and call " + tool + " again.";
}

std::string refText(const std::vector<std::string>& invalid, const std::vector<std::string>& available) {
  std::string out = "Invalid refs \xE2\x80\x94 these do not resolve against the catalog: " + text::joined(invalid, ", ") +
                    ". Use exact clip stems / scene refs from footage tool results, or omit the ref.";
  // With nothing available the sentence is left out, as it would otherwise introduce an empty
  // list.
  if (!available.empty()) out += " Available refs from this catalog: " + text::joined(available, ", ") + ".";
  return out;
}

// An empty list means the payload passed, so callers can hand over their list without testing it
// first.
void throwIfProblems(std::string_view tool, std::vector<std::string> problems) {
  if (!problems.empty()) throw DeliverableStructureError(std::string(tool), std::move(problems));
}

// Present refs, trimmed; blank ones count as absent and never reach the validator.
void checkRefs(const std::vector<std::optional<std::string>>& refs, const DeliverableValidating& validator) {
  std::vector<std::string> collected;
  for (const auto& ref : refs) {
    if (!ref) continue;
    std::string trimmed = text::trimWhitespaceAndNewlines(*ref);
    if (!trimmed.empty()) collected.push_back(std::move(trimmed));
  }
  // A payload whose refs are all absent or blank ends here, without a call to the validator.
  if (collected.empty()) return;
  std::vector<std::string> invalid = validator.invalidRefs(collected);
  if (invalid.empty()) return;
  // The catalog's refs are fetched only once a ref has failed, to list the choices in the message.
  throw DeliverableRefError(std::move(invalid), validator.availableRefs());
}

}  // namespace

// The base class is initialised before the members, so the message is built while both arguments
// are still intact. Moving them into the base initialiser would leave the members empty.
DeliverableStructureError::DeliverableStructureError(std::string tool, std::vector<std::string> problems)
    : std::runtime_error(structureText(tool, problems)), tool(std::move(tool)), problems(std::move(problems)) {}

// The same order matters here: refText() reads both lists before they are moved into the members.
DeliverableRefError::DeliverableRefError(std::vector<std::string> invalidRefs, std::vector<std::string> availableRefs)
    : std::runtime_error(refText(invalidRefs, availableRefs)),
      invalidRefs(std::move(invalidRefs)),
      availableRefs(std::move(availableRefs)) {}

ToolDescription DeliverScriptTool::description() {
  return {"Deliver the final script (hook, VO lines, on-screen text, CTA). Call once, when the content is decided; this "
          "ends the turn.",
          "answering questions about scripting or mid-research \xE2\x80\x94 only for delivering the finished script the "
          "user asked for."};
}

void DeliverScriptTool::validate(const Payload& p) const {
  // Problems are collected rather than thrown one by one, so a single error shows all that needs
  // fixing: a blank format and a blank text in the second section give "format is empty; section 2
  // has an empty text".
  std::vector<std::string> problems;
  if (blank(p.format)) problems.emplace_back("format is empty");
  if (p.sections.empty()) {
    problems.emplace_back("sections is empty \xE2\x80\x94 provide 1-30 sections");
  } else {
    // Exactly 30 sections pass. A longer list is still checked entry by entry, so its other
    // problems appear in the same error.
    if (p.sections.size() > 30) {
      problems.push_back("too many sections (" + std::to_string(p.sections.size()) + ") \xE2\x80\x94 maximum is 30");
    }
    for (std::size_t i = 0; i < p.sections.size(); ++i) {
      // Messages count from 1, so index 0 is reported as section 1.
      const std::string n = std::to_string(i + 1);
      if (blank(p.sections[i].kind)) problems.push_back("section " + n + " has an empty kind");
      if (blank(p.sections[i].text)) problems.push_back("section " + n + " has an empty text");
    }
  }
  throwIfProblems(name, std::move(problems));
  std::vector<std::optional<std::string>> refs;
  for (const auto& s : p.sections) refs.push_back(s.ref);
  // refValidator must be set even when no section has a ref, because it is dereferenced for the
  // call itself.
  checkRefs(refs, *refValidator);
}

ToolDescription DeliverStoryboardTool::description() {
  return {"Deliver the final storyboard (framing, motion, description per shot). Call once, when the shots are decided; "
          "this ends the turn.",
          "answering questions about shots or mid-research \xE2\x80\x94 only for delivering the finished storyboard the "
          "user asked for."};
}

void DeliverStoryboardTool::validate(const Payload& p) const {
  std::vector<std::string> problems;
  if (p.shots.empty()) {
    problems.emplace_back("shots is empty \xE2\x80\x94 provide 1-30 shots");
  } else {
    if (p.shots.size() > 30) {
      problems.push_back("too many shots (" + std::to_string(p.shots.size()) + ") \xE2\x80\x94 maximum is 30");
    }
    for (std::size_t i = 0; i < p.shots.size(); ++i) {
      const auto& shot = p.shots[i];
      const std::string n = std::to_string(i + 1);
      if (blank(shot.framing)) problems.push_back("shot " + n + " has an empty framing");
      if (blank(shot.motion)) problems.push_back("shot " + n + " has an empty motion");
      if (blank(shot.description)) problems.push_back("shot " + n + " has an empty description");
      // An absent duration is accepted. The comparison alone refuses 0, negative values and NaN;
      // the finiteness test is what refuses positive infinity.
      if (shot.duration_seconds && !(std::isfinite(*shot.duration_seconds) && *shot.duration_seconds > 0)) {
        problems.push_back("shot " + n + " duration_seconds must be a finite value > 0");
      }
    }
  }
  // Must come before the refs are collected, so that the validator sees only refs of well-formed
  // shots.
  throwIfProblems(name, std::move(problems));
  std::vector<std::optional<std::string>> refs;
  for (const auto& s : p.shots) refs.push_back(s.ref);
  checkRefs(refs, *refValidator);
}

ToolDescription DeliverContentPlanTool::description() {
  return {"Deliver a content plan (hooks, angles, format notes) for a platform. Call once, when the ideas are decided; "
          "this ends the turn.",
          "answering a single idea question \xE2\x80\x94 a one-line suggestion is a plain answer, not a plan."};
}

void DeliverContentPlanTool::validate(const Payload& p) const {
  std::vector<std::string> problems;
  if (blank(p.platform)) problems.emplace_back("platform is empty");
  if (p.ideas.empty()) {
    problems.emplace_back("ideas is empty \xE2\x80\x94 provide 1-12 ideas");
  } else {
    if (p.ideas.size() > 12) {
      problems.push_back("too many ideas (" + std::to_string(p.ideas.size()) + ") \xE2\x80\x94 maximum is 12");
    }
    for (std::size_t i = 0; i < p.ideas.size(); ++i) {
      const auto& idea = p.ideas[i];
      const std::string n = std::to_string(i + 1);
      if (blank(idea.hook)) problems.push_back("idea " + n + " has an empty hook");
      if (blank(idea.angle)) problems.push_back("idea " + n + " has an empty angle");
      if (blank(idea.format_note)) problems.push_back("idea " + n + " has an empty format_note");
    }
  }
  // The last check for a plan: no refs are collected from its ideas, so no validator is involved.
  throwIfProblems(name, std::move(problems));
}

}  // namespace vantorel::agent
