// Model-written structured answers: the text a vision or formatter generation returns, read the
// way every description route reads it (fences cut, truncation closed, lenient decode, scenes in
// clip time). Nothing may throw; every scene lies inside the window it was read for.
#include "fuzz_target.h"

#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/describe/structured_response.h"
#include "platform/foundation/json.h"
#include "platform/foundation/text.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace ck = vantorel::catalogkit;
using Keys = ck::LLMStructuredResponse::Keys;

const ck::MLXDescriptionService& service() {
  static const std::unique_ptr<ck::MLXDescriptionService> s = [] {
    ck::MLXDescriptionService::Configuration c = ck::MLXDescriptionService::Configuration::clamped({});
    c.minimumSceneDuration = 2;
    auto logger = std::make_shared<vantorel::Logger>();
    return std::make_unique<ck::MLXDescriptionService>(c, logger, std::make_shared<ck::MemoryBudgetTracker>());
  }();
  return *s;
}

void checkScenes(const ck::FormattedInsights& insights, double start, double duration) {
  for (const auto& scene : insights.scenes) {
    FUZZ_CHECK(scene.start < scene.end);
    FUZZ_CHECK(scene.start >= 0);
    if (duration > 0) {
      FUZZ_CHECK(scene.start >= start);
      FUZZ_CHECK(scene.end <= start + duration);
    }
  }
}

}  // namespace

VANTOREL_FUZZ_TARGET(structured_response) {
  if (size > 64 * 1024) return 0;
  const std::string input(vantorel::fuzz::text(data, size));

  const std::string stripped = ck::stripJSONFences(input);
  const std::string repaired = ck::repairJSON(stripped);
  std::optional<ck::LLMStructuredResponse> response = ck::decodeStructuredResponse(stripped, Keys::convertSnakeCase);
  if (!response) response = ck::decodeStructuredResponse(repaired, Keys::convertSnakeCase);
  (void)ck::decodeStructuredResponse(input, Keys::exact);

  // A complete JSON text without fences needs no repair.
  if (input.find("```") == std::string::npos && vantorel::json::tryParse(input)) {
    FUZZ_CHECK(ck::repairJSON(input) == vantorel::text::trimWhitespaceAndNewlines(input));
  }

  if (response) {
    // Whole clip of 20 s, a chunk at 30 s of 30 s, and no known duration.
    checkScenes(service().makeInsights(*response, stripped, std::nullopt, 20), 0, 20);
    const ck::ChunkContext chunk{1, 3,
                                 {vantorel::media::MediaTime::fromSeconds(30, 600),
                                  vantorel::media::MediaTime::fromSeconds(30, 600)}};
    checkScenes(service().makeInsights(*response, stripped, chunk, 30), 30, 30);
    checkScenes(service().makeInsights(*response, stripped, std::nullopt, 0), 0, 0);
  }

  // The input as one time text.
  if (const std::optional<double> t = ck::parseSegmentTime(input, std::nullopt)) FUZZ_CHECK(std::isfinite(*t));
  return 0;
}
