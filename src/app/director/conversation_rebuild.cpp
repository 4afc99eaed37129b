/*
 * Replays a saved thread's agent events into chat messages and turns tool payloads into clips,
 * scene sections, beat references and Markdown. rebuildChatMessages passes the events in thread
 * order to one Rebuild, whose handlers either add a message or attach a tool's results to the
 * message the turn already has. Results that come before such a message wait in the pending fields
 * until an answer takes them or flushPending gives them a message of their own. Scene sections
 * also go into a pool that lasts the whole thread, so a later beat sheet can find them. Payloads
 * that do not decode are dropped, and the replay goes on.
 */
#include "app/director/conversation_rebuild.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "agentkit/deliverable_tools.h"
#include "app/director/agent_error_presentation.h"
#include "catalogkit/data/file_url.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

using text::toLower;
using text::toUpper;
using text::trimWhitespaceAndNewlines;

namespace {

using catalogkit::BeatRef;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;

// Fixed notation with three decimals: 1.5 gives "1.500". The buffer must hold the largest double,
// which has 309 digits before the point.
std::string fixed3(double value) {
  char buffer[400];
  // to_chars is locale-free; a comma locale must not change a key.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  if (result.ec != std::errc()) return "0.000";
  return std::string(buffer, result.ptr);
}

// `from` must not be empty, or the loop would not end. The search resumes behind the inserted
// text, so a replacement that contains `from` is not replaced again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool blank(std::string_view text) { return trimWhitespaceAndNewlines(text).empty(); }

// Whole seconds toward zero; beyond 64 bits (or infinite) the value prints in full without a cast.
std::string wholeSeconds(double seconds) {
  const double truncated = std::trunc(seconds);
  // The bound lies just under 2^63 (about 9.22e18), so the cast below stays within what int64 can
  // hold; casting a larger double would be undefined.
  if (std::isfinite(truncated) && std::fabs(truncated) < 9.0e18) {
    return std::to_string(static_cast<std::int64_t>(truncated));
  }
  if (!std::isfinite(truncated)) return truncated > 0 ? "inf" : "-inf";
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, truncated, std::chars_format::fixed, 0);
  return std::string(buffer, result.ptr);
}

// Turns any decoding exception into "no value", so one malformed payload costs its own card and
// not the whole rebuild.
template <typename T>
std::optional<T> decodePayload(std::string_view data) {
  try {
    return agent::decodeArguments<T>(data);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string backticked(std::string_view ref) { return " \xC2\xB7 `" + std::string(ref) + "`"; }

// Scene lists and legacy cards both build their sections here, so the same clip, range and title
// give the same key and are recognised as one section when merged.
SectionSearchResult makeSection(const VideoAsset& clip, double start, double end, const std::string& title,
                                const std::string& description, double score) {
  VideoAsset::AIInsights::SceneSegment segment;
  segment.start = start;
  segment.end = end;
  segment.title = title;
  segment.description = description;
  return SectionSearchResult(sectionKey(clip.id(), start, end, title), clip, std::move(segment), score);
}

void capSections(std::vector<SectionSearchResult>& sections) {
  if (sections.size() > kMaxSectionsPerMessage) sections.erase(sections.begin() + kMaxSectionsPerMessage, sections.end());
}

}  // namespace

void mergeCitations(SearchMessage& m, const std::vector<VideoAsset>& clips,
                    const std::vector<SectionSearchResult>& sections) {
  // The lists are moved out of the message and both are written back at the end; until then the
  // message holds moved-from lists.
  std::vector<VideoAsset> mergedClips = m.assets ? std::move(*m.assets) : std::vector<VideoAsset>{};
  std::unordered_set<Uuid> heldIDs;
  for (const auto& c : mergedClips) heldIDs.insert(c.id());
  for (const auto& c : clips) {
    if (heldIDs.insert(c.id()).second) mergedClips.push_back(c);
  }
  std::vector<SectionSearchResult> mergedSections =
      m.sections ? std::move(*m.sections) : std::vector<SectionSearchResult>{};
  std::unordered_set<std::string> heldKeys;
  for (const auto& s : mergedSections) heldKeys.insert(s.key());
  for (const auto& s : sections) {
    // Keys name sections: one key shows once, also among the new ones.
    if (heldKeys.insert(s.key()).second) mergedSections.push_back(s);
  }
  // The cap cuts from the end, so sections already held win over new ones: 18 held and 5 new with
  // other keys leave the 18 and the first 2 new ones.
  capSections(mergedSections);
  m.assets = mergedClips.empty() ? std::nullopt : std::optional(std::move(mergedClips));
  m.sections = mergedSections.empty() ? std::nullopt : std::optional(std::move(mergedSections));
}

std::string clipStemKey(const VideoAsset& clip) {
  const std::string name = catalogkit::urlLastPathComponent(clip.url);
  // Only the last dot starts the extension, and a leading dot does not count: "Shot.01.MP4" gives
  // "shot.01", while ".mov" stays ".mov".
  const std::size_t dot = name.rfind('.');
  return toLower(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

ClipIndex makeClipIndex(const std::vector<VideoAsset>& clips) {
  ClipIndex index;
  for (const VideoAsset& clip : clips) {
    // insert_or_assign lets the later clip win; emplace would keep the first one.
    index.byID.insert_or_assign(clip.id(), &clip);
    index.byStem.insert_or_assign(clipStemKey(clip), &clip);
  }
  return index;
}

namespace {

// By id only when the id reads as one; by stem only when it does not.
const VideoAsset* lookUp(std::string_view idText, std::string_view stem, const ClipIndex& index) {
  if (const auto id = Uuid::fromString(idText)) {
    const auto it = index.byID.find(*id);
    return it == index.byID.end() ? nullptr : it->second;
  }
  // The index holds lower-cased stems, so a stem in mixed case would miss without this.
  const auto it = index.byStem.find(toLower(stem));
  return it == index.byStem.end() ? nullptr : it->second;
}

}  // namespace

Resolved<VideoAsset> resolveClipList(const std::vector<catalogkit::ClipListPayload::Clip>& rows, const ClipIndex& index) {
  Resolved<VideoAsset> out;
  for (const auto& row : rows) {
    if (const VideoAsset* clip = lookUp(row.id, row.stem, index)) {
      out.items.push_back(*clip);
    } else {
      ++out.missing;
    }
  }
  return out;
}

Resolved<SectionSearchResult> sectionsFromSceneList(const std::string& clipStem,
                                                    const std::vector<catalogkit::SceneListPayload::Scene>& scenes,
                                                    const ClipIndex& index) {
  Resolved<SectionSearchResult> out;
  for (const auto& scene : scenes) {
    // The stem belongs to the whole list, but each scene may carry its own clip id, so the lookup
    // runs per scene.
    if (const VideoAsset* clip = lookUp(scene.assetID, clipStem, index)) {
      out.items.push_back(makeSection(*clip, scene.start, scene.end, scene.title, scene.description, 0));
    } else {
      ++out.missing;
    }
  }
  return out;
}

std::string sectionKey(const Uuid& clipID, double start, double end, std::string_view title) {
  // A '|' in the title would blur the key's separators. Range 1.5 to 4 with title "A|B" ends in
  // "|1.500-4.000|A_B". Times that differ only beyond the third decimal can give the same key.
  return clipID.toString() + "|" + fixed3(start) + "-" + fixed3(end) + "|" + replaceAll(std::string(title), "|", "_");
}

BeatRef makeBeatRef(const catalogkit::BeatsheetPayload::Beat& beat) {
  auto trimmed = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    std::string t = trimWhitespaceAndNewlines(*text);
    if (t.empty()) return std::nullopt;
    return t;
  };
  BeatRef ref;
  // A scene reference that is not blank wins over a clip reference. With neither, the beat still
  // gets a reference of type "clip" with empty text, so the result has one entry per beat.
  if (const auto scene = trimmed(beat.scene_ref)) {
    ref.ref = *scene;
    ref.type = "scene";
  } else {
    ref.ref = beat.clip_ref ? trimWhitespaceAndNewlines(*beat.clip_ref) : std::string();
    ref.type = "clip";
  }
  ref.beat = beat.label;
  ref.desc = beat.description;
  ref.timeRange = trimmed(beat.time_range);
  ref.voiceover = trimmed(beat.voiceover);
  return ref;
}

std::vector<BeatRef> beatRefsFromBeatSheet(const std::vector<catalogkit::BeatsheetPayload::Beat>& beats) {
  std::vector<BeatRef> refs;
  refs.reserve(beats.size());
  for (const auto& beat : beats) refs.push_back(makeBeatRef(beat));
  return refs;
}

// Brief "Launch", platform "web" and 30.7 seconds give "**Launch**", an empty line, then "web ·
// ~30s": the duration is cut, not rounded. Blank parts and durations of zero or less are left out,
// and the stock sentence appears only when nothing remains.
std::string beatSheetHeader(std::string_view brief, std::string_view platform, double targetDurationSeconds) {
  std::vector<std::string> lines;
  if (!blank(brief)) lines.push_back("**" + std::string(brief) + "**");
  std::vector<std::string> details;
  if (!blank(platform)) details.emplace_back(platform);
  if (targetDurationSeconds > 0) details.push_back("~" + wholeSeconds(targetDurationSeconds) + "s");
  if (!details.empty()) {
    std::string line;
    for (std::size_t i = 0; i < details.size(); ++i) line += (i ? " \xC2\xB7 " : "") + details[i];
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return "Here's the beat sheet:";
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n\n" : "") + lines[i];
  return out;
}

void ScenePool::put(const SectionSearchResult& section) {
  const auto it = indexByKey_.find(section.key());
  if (it != indexByKey_.end()) {
    // Positions in indexByKey_ stay valid because sections are only appended or replaced in place;
    // removing a single one would require reindexing those behind it.
    sections_[it->second] = section;
    return;
  }
  indexByKey_.emplace(section.key(), sections_.size());
  sections_.push_back(section);
}

void ScenePool::clear() {
  sections_.clear();
  indexByKey_.clear();
}

std::vector<SectionSearchResult> sectionsForSceneBeats(const std::vector<BeatRef>& refs, const ScenePool& pool) {
  std::unordered_set<std::string> stems;
  for (const BeatRef& ref : refs) {
    // A colon marks a scene reference even when the type says otherwise; a clip reference without
    // one names no scene.
    if (ref.type != "scene" && ref.ref.find(':') == std::string::npos) continue;
    std::size_t begin = 0;
    while (begin < ref.ref.size() && ref.ref[begin] == ':') ++begin;
    if (begin == ref.ref.size()) continue;
    // Leading colons are skipped and the text up to the next colon is the stem: "::Shot_01:12"
    // gives "shot_01". Without a further colon the count is oversized and substr stops at the end
    // of the text.
    stems.insert(toLower(ref.ref.substr(begin, ref.ref.find(':', begin) - begin)));
  }
  std::vector<SectionSearchResult> out;
  if (stems.empty()) return out;
  // Walking the pool rather than the beats gives the sections in pool order, and a clip named by
  // several beats adds its sections just once.
  for (const SectionSearchResult& section : pool.sections()) {
    if (stems.count(clipStemKey(section.asset()))) out.push_back(section);
  }
  return out;
}

std::string formatShotDuration(double seconds) {
  // The test is on the exact value, not the rounded one: 3.0 gives "3s", but 2.96 is not whole and
  // gives "3.0s".
  if (std::isfinite(seconds) && seconds == std::trunc(seconds)) return wholeSeconds(seconds) + "s";
  if (!std::isfinite(seconds)) return wholeSeconds(seconds) + "s";
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr) + "s";
}

std::optional<std::string> deliverableText(std::string_view kind, std::string_view data) {
  std::vector<std::string> lines;
  if (kind == "deliver_script") {
    const auto script = decodePayload<agent::ScriptPayload>(data);
    if (!script) return std::nullopt;
    lines.push_back("**Script \xE2\x80\x94 " + script->format + "**");
    lines.emplace_back();
    for (std::size_t i = 0; i < script->sections.size(); ++i) {
      const auto& s = script->sections[i];
      // Kind "talking_head" with text "Hi" and reference "a:1" as the first section gives "1.
      // **TALKING-HEAD** — Hi · `a:1`".
      std::string line = std::to_string(i + 1) + ". **" + toUpper(replaceAll(s.kind, "_", "-")) + "** \xE2\x80\x94 " + s.text;
      if (s.ref && !blank(*s.ref)) line += backticked(trimWhitespaceAndNewlines(*s.ref));
      lines.push_back(std::move(line));
    }
  } else if (kind == "deliver_storyboard") {
    const auto board = decodePayload<agent::StoryboardPayload>(data);
    if (!board) return std::nullopt;
    const std::size_t n = board->shots.size();
    lines.push_back("**Storyboard** (" + std::to_string(n) + " shot" + (n == 1 ? "" : "s") + ")");
    lines.emplace_back();
    for (std::size_t i = 0; i < n; ++i) {
      const auto& s = board->shots[i];
      std::string line = std::to_string(i + 1) + ". **" + s.framing + "** \xC2\xB7 " + s.motion;
      // A missing, zero or negative duration is left out of the line; 2.5 adds " (~2.5s)".
      if (s.duration_seconds && *s.duration_seconds > 0) line += " (~" + formatShotDuration(*s.duration_seconds) + ")";
      line += " \xE2\x80\x94 " + s.description;
      if (s.ref && !blank(*s.ref)) line += backticked(trimWhitespaceAndNewlines(*s.ref));
      lines.push_back(std::move(line));
    }
  } else if (kind == "deliver_content_plan") {
    const auto plan = decodePayload<agent::ContentPlanPayload>(data);
    if (!plan) return std::nullopt;
    lines.push_back("**Content plan \xE2\x80\x94 " + plan->platform + "**");
    lines.emplace_back();
    for (std::size_t i = 0; i < plan->ideas.size(); ++i) {
      const auto& idea = plan->ideas[i];
      lines.push_back(std::to_string(i + 1) + ". **" + idea.hook + "** \xE2\x80\x94 " + idea.angle + " _(" +
                      idea.format_note + ")_");
    }
  } else {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::vector<BeatRef> beatRefsFromDeliverable(std::string_view kind, std::string_view data) {
  std::vector<BeatRef> refs;
  // Entries without a usable reference are skipped, so the result can be shorter than the script
  // or storyboard and its positions do not match theirs.
  auto add = [&](const std::string& beat, const std::optional<std::string>& ref, const std::string& desc) {
    if (!ref) return;
    std::string trimmed = trimWhitespaceAndNewlines(*ref);
    if (trimmed.empty()) return;
    BeatRef r;
    r.beat = beat;
    // These payloads have one reference field for both kinds, so the colon decides: "shot_01:12"
    // is a scene, "shot_01" a clip. This must be read before the text is moved away on the next
    // line.
    r.type = trimmed.find(':') != std::string::npos ? "scene" : "clip";
    r.ref = std::move(trimmed);
    r.desc = desc;
    refs.push_back(std::move(r));
  };
  if (kind == "deliver_script") {
    if (const auto script = decodePayload<agent::ScriptPayload>(data)) {
      for (const auto& s : script->sections) add(s.kind, s.ref, s.text);
    }
  } else if (kind == "deliver_storyboard") {
    if (const auto board = decodePayload<agent::StoryboardPayload>(data)) {
      for (const auto& s : board->shots) add(s.framing, s.ref, s.description);
    }
  }
  return refs;
}

std::string removeThinkingBlocks(std::string_view text) {
  std::string out(text);
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {{"<think>", "</think>"},
                                                                             {"<|channel>thought", "<channel|>"}};
  for (const auto& [open, close] : kPairs) {
    while (true) {
      const std::size_t start = out.find(open);
      if (start == std::string::npos) break;
      // The closing tag is searched for only behind the opening one, so a stray closing tag
      // earlier in the text is ignored.
      const std::size_t end = out.find(close, start + open.size());
      if (end == std::string::npos) break;
      // In "a<think>b</think>c" the tags start at 1 and 9, so 9 + 8 - 1 = 16 characters go and
      // "ac" remains. Each pass shortens the text, so the loop ends.
      out.erase(start, end + close.size() - start);
    }
  }
  return trimWhitespaceAndNewlines(out);
}

// All or nothing: a missing field or a wrong type in one section rejects the whole payload. Only
// the score may be absent.
std::optional<LegacyCards> decodeLegacyCards(std::string_view data) {
  try {
    const json::Value v = json::parse(data);
    LegacyCards cards;
    cards.assetIDs = json::required<std::vector<Uuid>>(v, "assetIDs");
    const json::Value& list = v.at("sections");
    if (!list.is_array()) return std::nullopt;
    for (const json::Value& item : list) {
      LegacyCards::Section s;
      s.assetID = json::required<Uuid>(item, "assetID");
      s.start = json::required<double>(item, "start");
      s.end = json::required<double>(item, "end");
      s.title = json::required<std::string>(item, "title");
      s.description = json::required<std::string>(item, "description");
      s.score = json::optional<double>(item, "score");
      cards.sections.push_back(std::move(s));
    }
    return cards;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// One run of the rebuild over a thread's events.
class Rebuild {
 public:
  // `clips` outlives the run.
  explicit Rebuild(const std::vector<VideoAsset>& clips) : index_(makeClipIndex(clips)) {}

  void apply(const agent::AgentEvent& event) {
    // Set before the handler runs, because markPending reads it to date the first waiting result.
    eventTime_ = event.timestamp;
    // After a summary the loop writes the turn's text and the step's steering messages again
    // for the model; each was shown where it first came.
    const bool wasSummary = previousWasSummary_;
    // The flag holds through a run of user messages right behind a summary and drops at the first
    // event of another kind: after a summary, two user messages in a row are both skipped.
    previousWasSummary_ = std::holds_alternative<agent::AgentEvent::Summary>(event.payload) ||
                          (wasSummary && std::holds_alternative<agent::AgentEvent::UserMessage>(event.payload));
    std::visit([&](const auto& p) { on(event, p, wasSummary); }, event.payload);
  }

  // Flushes first, since a thread can break off without a turn end while results still wait. The
  // messages are moved out, so call it once, after the last event.
  std::vector<SearchMessage> finish() {
    flushPending();
    return std::move(messages_);
  }

 private:
  using E = agent::AgentEvent;

  void on(const E& e, const E::UserMessage& p, bool afterSummary) {
    // Returns before the flush and the resets below, so the running turn keeps its message and its
    // waiting results.
    if (afterSummary) return;
    // Leftover results of the turn before must become a message ahead of this request.
    flushPending();
    // The same text sent again after a turn that brought only errors is a retry: those error
    // messages go and the request is not shown twice. If "find beach" fails twice and then
    // succeeds, the chat shows one request and its answer, because each failing end of turn arms
    // this again.
    if (retryText_ && *retryText_ == p.text) {
      std::erase_if(messages_, [&](const SearchMessage& m) {
        return std::find(retryIDs_.begin(), retryIDs_.end(), m.id) != retryIDs_.end();
      });
      retryText_.reset();
      retryIDs_.clear();
    } else {
      SearchMessage m;
      m.id = e.id;
      m.role = SearchMessage::Role::user;
      m.text = p.text;
      m.timestamp = e.timestamp;
      messages_.push_back(std::move(m));
    }
    // These are positions in messages_, and the erase above may have shifted them, so they must be
    // dropped before anything uses them.
    current_.reset();
    turnMessage_.reset();
    reasoning_.reset();
    turnOutput_ = false;
    turnUserText_ = p.text;
    turnErrorIDs_.clear();
  }

  // The step's reasoning, as the live chat showed it: a message of its own that the step's
  // answer then joins.
  void on(const E& e, const E::Reasoning& p, bool) {
    if (blank(p.text)) return;
    SearchMessage m;
    m.id = e.id;
    // The tags let removeThinkingBlocks tell reasoning from answer text later, in merge and
    // threadDigest.
    m.text = "<think>" + p.text + "</think>";
    m.timestamp = e.timestamp;
    messages_.push_back(std::move(m));
    // The reasoning message also becomes the target for results, but turnOutput_ stays unset:
    // reasoning alone does not stop a failed turn from being retried.
    current_ = turnMessage_ = reasoning_ = messages_.size() - 1;
  }

  void on(const E& e, const E::AssistantText& p, bool) {
    std::string cleaned = removeThinkingBlocks(p.text);
    if (cleaned.empty()) return;
    if (reasoning_) {
      // The answer joins the step's reasoning: "plan" and then "Done" make
      // "<think>plan</think>Done" in one message, under the reasoning event's id and time.
      messages_[*reasoning_].text += cleaned;
      current_ = turnMessage_ = *reasoning_;
      reasoning_.reset();
    } else {
      SearchMessage m;
      m.id = e.id;
      m.text = std::move(cleaned);
      m.timestamp = e.timestamp;
      messages_.push_back(std::move(m));
      current_ = turnMessage_ = messages_.size() - 1;
    }
    // Results that came before the turn had a message join this one. No fallback text is passed,
    // because the message now has an answer.
    if (!pendingClips_.empty() || !pendingSections_.empty() || pendingBeatRefs_ || pendingMissing_ > 0) {
      merge(*turnMessage_, pendingClips_, pendingSections_, pendingBeatRefs_, std::nullopt, pendingMissing_);
      clearPending();
    }
    turnOutput_ = true;
  }

  void on(const E& e, const agent::TypedAgentError& p, bool) {
    SearchMessage m;
    m.id = e.id;
    m.text = presentation(p).message;
    m.timestamp = e.timestamp;
    messages_.push_back(std::move(m));
    // The message carries the event's id, which is how a retry finds it for removal. An error does
    // not count as turn output.
    turnErrorIDs_.push_back(e.id);
    current_ = turnMessage_ = messages_.size() - 1;
    reasoning_.reset();
  }

  void on(const E&, const agent::ToolResultEvent& r, bool) {
    // A tool's result ends the step: the next answer is a message of its own.
    reasoning_.reset();
    if (!r.uiPayload || r.isError) return;
    // Set before decoding, so a successful result with a payload rules out a retry whatever its
    // content turns out to be.
    turnOutput_ = true;
    const std::string& kind = r.uiPayload->kind;
    const std::string& data = r.uiPayload->data;
    if (kind == "clip_list") {
      const auto payload = decodePayload<catalogkit::ClipListPayload>(data);
      if (!payload) return;
      auto resolved = resolveClipList(payload->clips, index_);
      attach(std::move(resolved.items), {}, resolved.missing);
    } else if (kind == "scene_list") {
      const auto payload = decodePayload<catalogkit::SceneListPayload>(data);
      if (!payload) return;
      auto resolved = sectionsFromSceneList(payload->clipStem, payload->scenes, index_);
      // The pool must get its copies before the next line moves the sections away.
      for (const auto& s : resolved.items) pool_.put(s);
      attach({}, std::move(resolved.items), resolved.missing);
    } else if (kind == "deliver_beatsheet") {
      const auto payload = decodePayload<catalogkit::BeatsheetPayload>(data);
      if (!payload) return;
      std::vector<BeatRef> refs = beatRefsFromBeatSheet(payload->beats);
      // The sections must be looked up before `refs` is moved below. The pool is not cleared
      // between turns, so the beats may name scenes listed in earlier ones.
      std::vector<SectionSearchResult> sections = sectionsForSceneBeats(refs, pool_);
      std::string header = beatSheetHeader(payload->brief, payload->platform, payload->target_duration_seconds);
      if (turnMessage_) {
        merge(*turnMessage_, {}, sections, std::move(refs), std::move(header), 0);
      } else {
        markPending();
        appendCapped(pendingSections_, sections);
        if (!refs.empty()) pendingBeatRefs_ = std::move(refs);
        pendingText_ = std::move(header);
      }
    } else if (kind == "deliver_script" || kind == "deliver_storyboard" || kind == "deliver_content_plan") {
      if (auto text = deliverableText(kind, data)) appendAssistantText(*text);
    } else if (kind == "legacy_cards") {
      const auto cards = decodeLegacyCards(data);
      if (!cards) return;
      std::vector<VideoAsset> clips;
      for (const Uuid& id : cards->assetIDs) {
        // Legacy cards whose clip is not in the index are skipped without adding to the missing
        // count, unlike the rows of clip and scene lists.
        if (const auto it = index_.byID.find(id); it != index_.byID.end()) clips.push_back(*it->second);
      }
      std::vector<SectionSearchResult> sections;
      for (const auto& s : cards->sections) {
        const auto it = index_.byID.find(s.assetID);
        if (it == index_.byID.end()) continue;
        sections.push_back(makeSection(*it->second, s.start, s.end, s.title, s.description, s.score.value_or(0)));
        pool_.put(sections.back());
      }
      attach(std::move(clips), std::move(sections), 0);
    }
  }

  void on(const E&, const E::TurnEnd&, bool) {
    // Must come first: the flush points current_ at the message it adds, and the next line has to
    // clear that so later text does not land in it.
    flushPending();
    current_.reset();
    reasoning_.reset();
    // Remembers the request only if the turn had an error and no answer or tool payload; any other
    // ending clears the memory, so a repeated request then shows as a new one.
    if (!turnErrorIDs_.empty() && !turnOutput_ && turnUserText_) {
      retryText_ = turnUserText_;
      retryIDs_ = turnErrorIDs_;
    } else {
      retryText_.reset();
      retryIDs_.clear();
    }
    turnMessage_.reset();
    turnOutput_ = false;
    turnUserText_.reset();
    turnErrorIDs_.clear();
  }

  // Event kinds without a handler of their own, such as the summary, land here and show nothing;
  // apply has already noted their time and kind.
  template <typename P>
  void on(const E&, const P&, bool) {}

  // Adds everything; the limit is applied later by capSections, in mergeCitations or flushPending.
  static void appendCapped(std::vector<SectionSearchResult>& to, const std::vector<SectionSearchResult>& more) {
    to.insert(to.end(), more.begin(), more.end());
  }

  // Results go to the turn's latest message if there is one: text and then a clip list puts the
  // clips on that text, while a clip list that comes first waits for the answer.
  void attach(std::vector<VideoAsset> clips, std::vector<SectionSearchResult> sections, std::int64_t missing) {
    if (turnMessage_) {
      merge(*turnMessage_, clips, sections, std::nullopt, std::nullopt, missing);
    } else {
      markPending();
      pendingClips_.insert(pendingClips_.end(), clips.begin(), clips.end());
      appendCapped(pendingSections_, sections);
      pendingMissing_ += missing;
    }
  }

  void merge(std::size_t at, const std::vector<VideoAsset>& clips, const std::vector<SectionSearchResult>& sections,
             const std::optional<std::vector<BeatRef>>& refs, const std::optional<std::string>& fallback,
             std::int64_t missing) {
    SearchMessage& m = messages_[at];
    mergeCitations(m, clips, sections);
    // A reasoning-only message keeps its reasoning ahead of the fallback.
    if (fallback && blank(removeThinkingBlocks(m.text))) m.text = trimWhitespaceAndNewlines(m.text) + *fallback;
    // Beat references replace the earlier ones, whereas clips, sections and the missing count add
    // up. An empty list leaves the old references in place.
    if (refs && !refs->empty()) m.beatRefs = *refs;
    m.missingCitations += missing;
  }

  void appendAssistantText(const std::string& text) {
    if (current_) {
      SearchMessage& m = messages_[*current_];
      // Deliverables extend the message already shown, set off by an empty line as a Markdown
      // paragraph.
      m.text = blank(m.text) ? text : m.text + "\n\n" + text;
    } else {
      markPending();
      pendingText_ = pendingText_ ? *pendingText_ + "\n\n" + text : text;
    }
  }

  void flushPending() {
    // A missing count alone is enough for a message, so results whose clips are all gone still
    // leave a trace in the chat.
    if (pendingClips_.empty() && pendingSections_.empty() && !pendingBeatRefs_ && !pendingText_ &&
        pendingMissing_ == 0) {
      return;
    }
    SearchMessage m;
    // The message gathers several results and takes no event's id, so its id differs from one
    // rebuild to the next.
    m.id = Uuid::random();
    m.text = pendingText_.value_or("");
    if (!pendingClips_.empty()) m.assets = std::move(pendingClips_);
    capSections(pendingSections_);
    if (!pendingSections_.empty()) m.sections = std::move(pendingSections_);
    m.beatRefs = std::move(pendingBeatRefs_);
    // The time its results came, not the time of the reopening.
    m.timestamp = pendingSince_.value_or(eventTime_);
    m.missingCitations = pendingMissing_;
    messages_.push_back(std::move(m));
    current_ = messages_.size() - 1;
    // Needed even after the moves: a moved-from optional still counts as set, and the next flush
    // would take it for waiting beat references.
    clearPending();
  }

  void markPending() {
    // Only the first waiting result sets the time; later ones must not move it.
    if (!pendingSince_) pendingSince_ = eventTime_;
  }

  void clearPending() {
    pendingSince_.reset();
    pendingClips_.clear();
    pendingSections_.clear();
    pendingBeatRefs_.reset();
    pendingText_.reset();
    pendingMissing_ = 0;
  }

  const ClipIndex index_;
  TimePoint eventTime_;                  // of the event being applied
  std::optional<TimePoint> pendingSince_;  // of the first pending result
  std::optional<std::size_t> reasoning_;   // the step's reasoning message, until its answer
  std::vector<SearchMessage> messages_;
  ScenePool pool_;
  std::vector<VideoAsset> pendingClips_;
  std::vector<SectionSearchResult> pendingSections_;
  std::optional<std::vector<BeatRef>> pendingBeatRefs_;
  std::optional<std::string> pendingText_;
  std::int64_t pendingMissing_ = 0;
  // Positions rather than pointers, because messages_ may reallocate as it grows. Deliverable text
  // goes to this message; tool results go to turnMessage_.
  std::optional<std::size_t> current_;
  std::optional<std::size_t> turnMessage_;
  bool turnOutput_ = false;
  std::optional<std::string> turnUserText_;
  std::vector<Uuid> turnErrorIDs_;
  std::optional<std::string> retryText_;
  std::vector<Uuid> retryIDs_;
  bool previousWasSummary_ = false;
};

}  // namespace

ThreadDigest threadDigest(const std::vector<agent::AgentEvent>& events) {
  // Runs without clips, since only number and text matter. Rows of clip and scene lists then count
  // as missing, which still yields their message: a lone list of 3 rows gives a count of 3 and one
  // message.
  const std::vector<SearchMessage> messages = rebuildChatMessages(events, {});
  ThreadDigest digest;
  digest.messages = messages.size();
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == SearchMessage::Role::user) continue;
    std::string answer = trimWhitespaceAndNewlines(removeThinkingBlocks(it->text));
    // Messages with nothing but reasoning or results are passed over, so an older answer may be
    // taken; with none at all the text stays empty.
    if (answer.empty()) continue;
    digest.latestAnswer = std::move(answer);
    break;
  }
  return digest;
}

std::vector<SearchMessage> rebuildChatMessages(const std::vector<agent::AgentEvent>& events,
                                               const std::vector<VideoAsset>& clips) {
  if (events.empty()) return {};
  Rebuild rebuild(clips);
  for (const auto& event : events) rebuild.apply(event);
  return rebuild.finish();
}

}  // namespace vantorel::app
