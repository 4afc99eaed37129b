// A saved director thread rebuilt into chat messages: each line of the input is one stored
// event (lines that are no event are left out), matched against a two-clip catalog. Whatever the
// events and their tool payloads hold, the rebuild returns; a message holds at most twenty
// sections and only catalog clips, and counts no negative citations. The payload readers of the
// live turn see the whole input under every deliverable kind and as legacy cards.
#include "fuzz_target.h"

#include <string>
#include <vector>

#include "app/director/conversation_rebuild.h"
#include "catalogkit/data/file_url.h"

namespace {

namespace app = vantorel::app;
using vantorel::catalogkit::VideoAsset;

VideoAsset clip(const char* id, const char* name) {
  return VideoAsset(*vantorel::Uuid::fromString(id), vantorel::catalogkit::fileUrlFromPath(std::string("/f/") + name), name,
                    std::nullopt, {}, VideoAsset::AIInsights::empty(), VideoAsset::Category::bRoll, {});
}

}  // namespace

VANTOREL_FUZZ_TARGET(thread_rebuild) {
  if (size > 64 * 1024) return 0;
  const std::string_view input = vantorel::fuzz::text(data, size);
  static const std::vector<VideoAsset> catalog = {clip("11111111-2222-4333-8444-555555555555", "Sunset.mov"),
                                                  clip("66666666-7777-4888-8999-AAAAAAAAAAAA", "Beach.mp4")};
  std::vector<vantorel::agent::AgentEvent> events;
  std::size_t at = 0;
  while (at <= input.size()) {
    const std::size_t end = std::min(input.find('\n', at), input.size());
    try {
      events.push_back(vantorel::agent::AgentEvent::fromJsonText(input.substr(at, end - at)));
    } catch (const std::exception&) {
    }
    at = end + 1;
  }
  for (const app::SearchMessage& m : app::rebuildChatMessages(events, catalog)) {
    FUZZ_CHECK(!m.sections || m.sections->size() <= app::kMaxSectionsPerMessage);
    FUZZ_CHECK(m.missingCitations >= 0);
    if (m.assets) {
      for (const VideoAsset& c : *m.assets) FUZZ_CHECK(c.id() == catalog[0].id() || c.id() == catalog[1].id());
    }
  }
  for (const char* kind : {"deliver_script", "deliver_storyboard", "deliver_content_plan"}) {
    (void)app::deliverableText(kind, input);
    (void)app::beatRefsFromDeliverable(kind, input);
  }
  (void)app::decodeLegacyCards(input);
  return 0;
}
