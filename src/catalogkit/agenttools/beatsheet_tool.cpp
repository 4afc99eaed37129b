/*
 * Checks a finished beatsheet against the catalog and turns every problem into text that tells the
 * model how to correct its next call. Validation runs in three stages, structure, grounding and
 * references, and each stage gathers all of its problems before throwing its own error type, so a
 * later stage runs only when the earlier ones pass. Grounding and references work from one
 * snapshot of stems, clip ids and scene starts taken from the store. A smaller validator reuses
 * that snapshot to check plain lists of refs for other deliverables.
 */
#include "catalogkit/agenttools/beatsheet_tool.h"

#include <cmath>
#include <unordered_map>

#include "catalogkit/agenttools/clip_ref_format.h"
#include "platform/foundation/text.h"
#include "platform/foundation/text_join.h"

namespace vantorel::catalogkit {
namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";  // —

bool blank(std::string_view s) { return text::trimWhitespaceAndNewlines(s).empty(); }
// A ref of only whitespace counts as absent: it does not ground a beat and is not looked up in the
// catalog.
bool present(const std::optional<std::string>& s) { return s && !blank(*s); }

// Starts with a space because it is appended to a finished sentence, and is empty when there is
// nothing to list.
std::string availableTail(const std::vector<std::string>& available) {
  if (available.empty()) return {};
  return " Available clip_refs from this conversation's results: " + text::joined(available, ", ") +
         ". Set clip_ref on each footage beat to one of these.";
}

std::string structureText(const std::vector<std::string>& problems) {
  return "Invalid beatsheet: " + text::joined(problems, "; ") + ". Fix these fields and call deliver_beatsheet again.";
}

std::string groundingText(const std::vector<std::string>& problems, const std::vector<std::string>& available) {
  return "Ungrounded beatsheet: " + text::joined(problems, "; ") +
         ". clip_ref/scene_ref are structured fields \xE2\x80\x94 copy refs from footage tool results "
         "(search_footage/get_scenes) into those fields and call deliver_beatsheet again, "
         "or state in the brief that this beatsheet is conceptual (footage not shot yet)." +
         availableTail(available);
}

std::string validationText(const std::vector<std::string>& invalid, const std::vector<std::string>& available) {
  return "Invalid refs \xE2\x80\x94 these do not resolve against the catalog: " + text::joined(invalid, ", ") +
         ". Use exact clip stems / scene refs from search_footage or get_scenes results, or omit the ref." +
         availableTail(available);
}

// Stems are compared as the catalog stores them: NFC, malformed bytes as U+FFFD.
std::string normalizedKey(std::string_view s) { return text::toNfc(validUtf8Text(s)); }

// Anything else, such as a space, hyphen or dot, ends a word in mentionedStem. Marks are included
// so that a letter followed by a combining accent is not split.
bool isWordCodePoint(char32_t c) {
  return c == U'_' || text::isAlphabetic(c) || text::isMark(c) || text::isNumber(c);
}

}  // namespace

agent::UIPayload BeatsheetPayload::jsonData(std::string kind, const BeatsheetPayload& payload) {
  return agent::UIPayload::make(std::move(kind), payload);
}

// --- Snapshot

CatalogRefSnapshot CatalogRefSnapshot::load(const CatalogStore& store) {
  // Built in three passes: stems and ids from the light clip list, scene starts from the section
  // rows, then full records for stems that still have no starts. Everything is keyed by stem, and
  // clips that share a stem share one entry.
  CatalogRefSnapshot snapshot;
  const std::vector<VideoAsset> clips = store.allAssetsLightweight();
  std::unordered_map<Uuid, std::string> stemByID;
  stemByID.reserve(clips.size());
  for (const VideoAsset& clip : clips) {
    std::string stem = ClipRefFormat::stem(clip);
    snapshot.lowerIdsByStem[stem].push_back(clip.id().toLowerString());
    // The stem is copied here and moved into the set on the next line; swapping the two would
    // store an empty stem for the id.
    stemByID.emplace(clip.id(), stem);
    snapshot.stems.insert(std::move(stem));
  }
  for (const CatalogStore::VideoSection& section : store.allSections()) {
    const auto it = stemByID.find(section.videoId);
    // Sections whose video is not in the clip list are dropped.
    if (it != stemByID.end()) snapshot.sceneStartsByStem[it->second].push_back(section.start);
  }
  for (const VideoAsset& clip : clips) {
    const std::string stem = ClipRefFormat::stem(clip);
    // Full records are read one file at a time, so stems already covered by section rows skip that
    // cost.
    if (snapshot.sceneStartsByStem.contains(stem)) continue;
    std::optional<VideoAsset> full;
    try {
      full = store.assetForFilePath(CatalogStore::filePathOfUrl(clip.url));
    } catch (const std::exception&) {
      continue;  // this clip simply has no scene starts
    }
    if (!full || full->insights.scenes.empty()) continue;
    // The entry is created only once there are scenes to add, so a stem present in the map always
    // has at least one start.
    std::vector<double>& starts = snapshot.sceneStartsByStem[stem];
    for (const auto& scene : full->insights.scenes) starts.push_back(scene.start);
  }
  return snapshot;
}

std::vector<std::string> CatalogRefSnapshot::availableClipRefs(const std::set<std::string, std::less<>>& stems) {
  std::vector<std::string> eligible;
  for (const std::string& stem : stems) {
    // Stems under three graphemes are not offered, the same limit mentionedStem applies.
    if (text::graphemeCount(stem) >= 3) eligible.push_back(stem);
  }
  // The set is already in ascending byte order.
  if (eligible.size() <= 20) return eligible;
  // With 25 eligible stems the result has 21 entries: the first 20 and "+5 more via
  // search_footage". The last entry is a hint, not a ref.
  const std::size_t left = eligible.size() - 20;
  eligible.resize(20);
  eligible.push_back("+" + std::to_string(left) + " more via search_footage");
  return eligible;
}

// Reduces a reference to its bare stem by taking off the time part and then the id suffix, and
// returns the stem as the snapshot stores it. A time is not checked here; validate does that for
// scene refs. The stem lookup itself does no case folding, while the id suffix is compared in
// lower case.
std::optional<std::string> CatalogRefSnapshot::resolvedKey(std::string_view reference) const {
  const auto parsed = ClipRefFormat::parse(reference);
  const auto split = ClipRefFormat::splitDisambiguator(parsed ? std::string_view(parsed->stemPart) : reference);
  std::string key = normalizedKey(split.base);
  if (!stems.contains(key)) return std::nullopt;
  if (split.idPrefix) {
    // A suffix must start the id of a clip of that stem, or the chat would show another clip.
    const std::string wanted = text::toLower(*split.idPrefix);
    const auto ids = lowerIdsByStem.find(key);
    if (ids == lowerIdsByStem.end()) return std::nullopt;
    bool found = false;
    // One matching id is enough, so a suffix that fits several clips of the stem is accepted.
    for (const std::string& id : ids->second) found = found || id.starts_with(wanted);
    if (!found) return std::nullopt;
  }
  return key;
}

// --- Errors

BeatsheetStructureError::BeatsheetStructureError(std::vector<std::string> problems)
    : std::runtime_error(structureText(problems)), problems(std::move(problems)) {}

// The base class is initialised first, so the message is built before the parameters are moved
// into the members. Inside the initialisers the bare names mean the parameters.
BeatsheetGroundingError::BeatsheetGroundingError(std::vector<std::string> problems,
                                                 std::vector<std::string> availableClipRefs)
    : std::runtime_error(groundingText(problems, availableClipRefs)),
      problems(std::move(problems)),
      availableClipRefs(std::move(availableClipRefs)) {}

BeatsheetValidationError::BeatsheetValidationError(std::vector<std::string> invalidRefs,
                                                   std::vector<std::string> availableClipRefs)
    : std::runtime_error(validationText(invalidRefs, availableClipRefs)),
      invalidRefs(std::move(invalidRefs)),
      availableClipRefs(std::move(availableClipRefs)) {}

// --- The tool

agent::ToolDescription DeliverBeatsheetTool::description() {
  return {"Deliver the final beatsheet for an edit. Call once, when the beats are decided; this ends the turn.",
          "answering questions or mid-research " + std::string(kDash) +
              " only for delivering the finished beatsheet the user asked for."};
}

// A phrase counts anywhere in the brief, in any case: "Storyboard only, for Monday" matches. A
// match lifts the demand that every beat has a ref, but refs that are given are still checked.
bool DeliverBeatsheetTool::isConceptualBrief(std::string_view brief) {
  static constexpr std::string_view kPhrases[] = {
      "conceptual",  "concept only",    "no footage",    "not shot",        "not filmed",
      "not yet shot", "not yet filmed", "to be shot",    "to be filmed",    "will shoot",
      "will film",   "footage to come", "pre-production", "storyboard only"};
  const std::string lowered = text::toLower(brief);
  for (std::string_view phrase : kPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// Looks for a stem as a whole word, ignoring case, and returns it in its stored spelling. With the
// stem "GX010286", the text "open on gx010286, slowly" yields the word "GX010286" and a match,
// while "GX0102867" does not match because the longer word is compared as a whole.
std::optional<std::string> DeliverBeatsheetTool::mentionedStem(std::string_view description,
                                                               const std::set<std::string, std::less<>>& stems) {
  std::map<std::string, std::string, std::less<>> byUpper;
  for (const std::string& stem : stems) {
    // When two stems differ only in case, emplace keeps the first in byte order.
    if (text::graphemeCount(stem) >= 3) byUpper.emplace(text::toUpper(stem), stem);
  }
  if (byUpper.empty()) return std::nullopt;
  const std::u32string points = text::codePoints(description);
  std::size_t i = 0;
  while (i < points.size()) {
    if (!isWordCodePoint(points[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < points.size() && isWordCodePoint(points[end])) ++end;
    const std::string word = text::toUpper(text::fromCodePoints(std::u32string_view(points).substr(i, end - i)));
    if (const auto it = byUpper.find(word); it != byUpper.end()) return it->second;
    i = end;
  }
  return std::nullopt;
}

// Returns normally only for a sheet that passes all stages; otherwise it throws
// BeatsheetStructureError, BeatsheetGroundingError or BeatsheetValidationError. Errors from the
// snapshot provider pass through unchanged.
void DeliverBeatsheetTool::validate(const Payload& p) const {
  // 1. Structure, without touching the catalog.
  std::vector<std::string> problems;
  if (blank(p.brief)) problems.emplace_back("brief is empty");
  if (blank(p.platform)) problems.emplace_back("platform is empty");
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(p.target_duration_seconds > 0)) problems.emplace_back("target_duration_seconds must be > 0");
  if (p.beats.empty()) {
    problems.push_back("beats is empty " + std::string(kDash) + " provide 1-20 beats");
  } else if (p.beats.size() > 20) {
    problems.push_back("too many beats (" + std::to_string(p.beats.size()) + ") " + std::string(kDash) +
                       " maximum is 20");
  }
  for (std::size_t i = 0; i < p.beats.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    if (blank(p.beats[i].label)) problems.push_back("beat " + n + " has an empty label");
    if (blank(p.beats[i].description)) problems.push_back("beat " + n + " has an empty description");
  }
  // Thrown before the snapshot is taken, so a malformed sheet costs no catalog read. Past this
  // line the vector is empty, and the grounding stage relies on that when it reuses it.
  if (!problems.empty()) throw BeatsheetStructureError(std::move(problems));

  // 2. Grounding.
  const CatalogRefSnapshot snapshot = snapshotProvider();
  if (!isConceptualBrief(p.brief)) {
    // With no clips, no ref could ever resolve, so one message replaces a complaint for each beat.
    if (snapshot.stems.empty()) {
      throw BeatsheetGroundingError(
          {"the library has no clips to build from " + std::string(kDash) +
           " do NOT invent footage; tell the user to import or describe clips first, or search their library"},
          {});
    }
    for (std::size_t i = 0; i < p.beats.size(); ++i) {
      const auto& beat = p.beats[i];
      // Only the presence of a ref matters here; whether it resolves is left to the third stage.
      if (present(beat.clip_ref) || present(beat.scene_ref)) continue;
      // The quote around the label stays open here, and each branch below begins by closing it.
      std::string problem = "beat " + std::to_string(i + 1) + " \"" + beat.label;
      // Tested before the stem search, so "(Use GX010286)" gets this wording even though the stem
      // would be found too.
      if (text::toLower(beat.description).find("(use ") != std::string::npos) {
        problem += "\" names footage in its description (\"(Use \xE2\x80\xA6)\") but its clip_ref/scene_ref fields are empty";
      } else if (const auto stem = mentionedStem(beat.description, snapshot.stems)) {
        problem += "\" mentions " + *stem + " in its description but its clip_ref/scene_ref fields are empty";
      } else {
        problem += "\" has no clip_ref/scene_ref " + std::string(kDash) +
                   " every beat must reference a real clip you found via search_footage in THIS conversation; if "
                   "there isn't enough distinct footage, use fewer beats; never invent footage or guess a stem";
      }
      problems.push_back(std::move(problem));
    }
    if (!problems.empty()) {
      throw BeatsheetGroundingError(std::move(problems), CatalogRefSnapshot::availableClipRefs(snapshot.stems));
    }
  }

  // 3. References.
  std::vector<std::string> invalid;
  const auto failed = [&](std::string_view fieldName, const std::string& ref, const std::string& label) {
    invalid.push_back(std::string(fieldName) + " \"" + ref + "\" (beat \"" + label + "\")");
  };
  // Runs for conceptual briefs as well. Both refs of a beat are checked, so one beat can add two
  // entries.
  for (const auto& beat : p.beats) {
    if (present(beat.clip_ref)) {
      const std::string ref = text::trimWhitespaceAndNewlines(*beat.clip_ref);
      if (!snapshot.resolvedKey(ref)) failed("clip_ref", ref, beat.label);
    }
    if (present(beat.scene_ref)) {
      const std::string ref = text::trimWhitespaceAndNewlines(*beat.scene_ref);
      const auto parsed = ClipRefFormat::parse(ref);
      const auto key = parsed ? snapshot.resolvedKey(parsed->stemPart) : std::nullopt;
      // A scene ref without a start time is accepted as soon as its stem resolves.
      bool ok = key.has_value();
      if (ok && parsed->start) {
        const auto starts = snapshot.sceneStartsByStem.find(*key);
        // A start time has to prove itself again, so a stem with no known scene starts fails here.
        ok = false;
        if (starts != snapshot.sceneStartsByStem.end()) {
          // The gap must be under three seconds. Against a stored start of 12.0, a ref at 14.5
          // passes with a gap of 2.5, and one at 15.0 fails with a gap of exactly 3.0. The end
          // time is not compared.
          for (double t : starts->second) ok = ok || std::abs(*parsed->start - t) < 3.0;
        }
      }
      if (!ok) failed("scene_ref", ref, beat.label);
    }
  }
  if (!invalid.empty()) {
    throw BeatsheetValidationError(std::move(invalid), CatalogRefSnapshot::availableClipRefs(snapshot.stems));
  }
}

// --- The validator of the other deliverables

std::vector<std::string> CatalogDeliverableRefValidator::invalidRefs(const std::vector<std::string>& refs) const {
  // Returns before calling the provider, so an empty list costs no snapshot.
  if (refs.empty()) return {};
  const CatalogRefSnapshot snapshot = snapshotProvider_();
  std::vector<std::string> invalid;
  for (const std::string& ref : refs) {
    // Refs are returned as they were passed in, in the same order and with duplicates kept. Only
    // the stem and id suffix are judged, not a scene time.
    if (!snapshot.resolvedKey(ref)) invalid.push_back(ref);
  }
  return invalid;
}

std::vector<std::string> CatalogDeliverableRefValidator::availableRefs() const {
  // The list serves only as a hint, so a provider failure gives an empty one; invalidRefs lets the
  // same failure reach its caller.
  try {
    return CatalogRefSnapshot::availableClipRefs(snapshotProvider_().stems);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vantorel::catalogkit
