#pragma once

// Agent events and catalog clips of director threads, written briefly for the chat's tests and
// benchmark.

#include <string>
#include <vector>

#include "agentkit/agent_event.h"
#include "agentkit/deliverable_tools.h"
#include "app/director/conversation_rebuild.h"
#include "catalogkit/agenttools/beatsheet_tool.h"
#include "catalogkit/agenttools/clip_ref_format.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_asset.h"

namespace vantorel::app::testing {

inline catalogkit::VideoAsset clipNamed(const std::string& fileName, Uuid id = Uuid::random()) {
  catalogkit::VideoAsset::MediaMetadata metadata;
  metadata.duration = 60;
  return catalogkit::VideoAsset(id, catalogkit::fileUrlFromPath("/footage/" + fileName), fileName, std::nullopt,
                                metadata, catalogkit::VideoAsset::AIInsights::empty(),
                                catalogkit::VideoAsset::Category::bRoll, TimePoint{});
}

inline agent::AgentEvent user(std::string text) { return agent::AgentEvent::make(agent::AgentEvent::UserMessage{std::move(text)}); }
inline agent::AgentEvent answer(std::string text) {
  return agent::AgentEvent::make(agent::AgentEvent::AssistantText{std::move(text)});
}
inline agent::AgentEvent reasoning(std::string text) {
  return agent::AgentEvent::make(agent::AgentEvent::Reasoning{std::move(text)});
}
inline agent::AgentEvent summary() { return agent::AgentEvent::make(agent::AgentEvent::Summary{"earlier"}); }
inline agent::AgentEvent turnEnd() {
  return agent::AgentEvent::make(agent::AgentEvent::TurnEnd{Uuid::random(), {agent::StopReason::NaturalText{}}});
}
inline agent::AgentEvent typedError(agent::TypedAgentError::Case error) {
  return agent::AgentEvent::make(agent::TypedAgentError(std::move(error)));
}
inline agent::AgentEvent toolResult(std::optional<agent::UIPayload> payload, bool isError = false) {
  return agent::AgentEvent::make(
      agent::ToolResultEvent{"c" + Uuid::random().toString(), "tool", "ok", isError, false, false, std::move(payload)});
}

inline agent::UIPayload clipList(const std::vector<catalogkit::VideoAsset>& clips) {
  catalogkit::ClipListPayload p;
  for (const auto& c : clips) p.clips.push_back({c.id().toString(), clipStemKey(c), 0.5});
  return agent::UIPayload::make("clip_list", p);
}
inline agent::UIPayload clipListRows(std::vector<catalogkit::ClipListPayload::Clip> rows) {
  catalogkit::ClipListPayload p;
  p.clips = std::move(rows);
  return agent::UIPayload::make("clip_list", p);
}
// `count` scenes of the clip, 10 s each.
inline agent::UIPayload sceneList(const catalogkit::VideoAsset& clip, std::string stem, int count, int from = 0) {
  catalogkit::SceneListPayload p;
  p.clipStem = std::move(stem);
  for (int i = from; i < from + count; ++i) {
    p.scenes.push_back({clip.id().toString(), p.clipStem + ":" + std::to_string(i), i * 10.0, i * 10.0 + 10,
                        "Scene " + std::to_string(i), "desc"});
  }
  return agent::UIPayload::make("scene_list", p);
}
inline agent::UIPayload beatSheet(std::vector<catalogkit::BeatsheetPayload::Beat> beats, std::string brief = "Teaser",
                                  std::string platform = "web", double seconds = 30) {
  catalogkit::BeatsheetPayload p{std::move(brief), std::move(platform), seconds, std::move(beats)};
  return agent::UIPayload::make("deliver_beatsheet", p);
}
inline catalogkit::BeatsheetPayload::Beat sceneBeat(std::string label, std::string sceneRef) {
  return {std::move(label), "what happens", std::nullopt, std::move(sceneRef), std::nullopt, std::nullopt};
}
inline agent::UIPayload storyboard(std::vector<agent::StoryboardPayload::Shot> shots) {
  return agent::UIPayload::make("deliver_storyboard", agent::StoryboardPayload{std::move(shots)});
}

}  // namespace vantorel::app::testing
