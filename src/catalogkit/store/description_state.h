#pragma once

// Whether a stored clip is described, failed or not yet described: the one rule that the queue,
// the library's lists, the maintenance resets and the director's overview all apply, in C++ over
// a clip and in SQL over a videos row. Both forms trim the same white space and compare letters
// exactly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/data/video_asset.h"

namespace vantorel::catalogkit {

enum class DescriptionState {
  described,    // a summary or raw description that is no failure text, or scenes
  failed,       // nothing but the text a failed attempt left
  undescribed,  // no text and no scenes at all
};

// The texts with which a failed description attempt begins its stored summary. A clip with one
// is described again when its folder is scanned again.
const std::vector<std::string>& fallbackDescriptionTexts();
// The beginnings of the notices for files that hold nothing to describe (no picture, or only a
// still one). They are not retried by a scan.
const std::vector<std::string>& failureNoticeTexts();

// The text, trimmed of white space and line breaks, begins with one of the fallback texts, or
// holds the describer's own "could not be described automatically" anywhere.
bool isFallbackDescription(std::string_view text);
// A fallback text or a failure notice.
bool isFailureText(std::string_view text);

DescriptionState descriptionState(std::string_view summary, const std::optional<std::string>& rawDescription,
                                  bool hasScenes);
DescriptionState descriptionState(const VideoAsset& clip);
// A row written ahead of its clip's first description to hold a long clip's chunk frames.
bool isChunkFrameStub(const VideoAsset& clip);

// The same rules as SQL conditions over the columns of a videos row.
namespace description_sql {
std::string isFallbackDescription(std::string_view column);
std::string described();
std::string failed();
// Not described, with no text or a fallback text: what a scan of the clip's folder retries.
std::string describedAgainByAScan();
// A live row that is a chunk-frame stub.
std::string chunkFrameStub();
}  // namespace description_sql

}  // namespace vantorel::catalogkit
