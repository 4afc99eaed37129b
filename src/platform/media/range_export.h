#pragma once

#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "platform/media/media_asset.h"
#include "platform/media/media_time.h"

namespace vantorel::media {

// One stretch of a clip's first video track re-encoded into an H.264 MPEG-4 file of its own:
// decoding starts at the key frame before the stretch, the output's timeline starts at 0 with
// the picture shown at the stretch's start, and there is no audio. The track's display matrix
// is carried over, so a portrait phone clip shows upright.
//
// One export per session; status() and error() may be read from any thread.
class RangeExportSession {
 public:
  // The numbering is the one log lines show (1 "waiting" ... 5 "cancelled").
  enum class Status { waiting = 1, exporting = 2, completed = 3, failed = 4, cancelled = 5 };

  struct Settings {
    // The stored picture fits this box (its long side against the box's long side), never
    // enlarged.
    Size presetBox{1920, 1080};
    // When set, every picture is scaled to this size (then fitted into the box) and the output
    // runs at a constant renderFrameRate; else it keeps the source's own frame times.
    std::optional<Size> renderSize;
    int renderFrameRate = 30;
    // The movie header written before the media data ("+faststart").
    bool optimizeForNetworkUse = true;
    int crf = 23;
  };

  RangeExportSession(std::filesystem::path source, MediaTimeRange range, Settings settings);
  RangeExportSession(const RangeExportSession&) = delete;
  RangeExportSession& operator=(const RangeExportSession&) = delete;

  // Writes the stretch to `output` (replaced when it exists). Throws MediaError (cannotOpen for
  // the source or a missing video track, decodeFailed, encodeFailed, writeFailed and its kin for
  // the output) or CancellationError; what was written so far stays at `output`.
  void exportTo(const std::filesystem::path& output, std::stop_token stop = {});

  Status status() const;
  // The session's own error once it failed; null otherwise.
  std::exception_ptr error() const;

  // The size the pictures of a stored `size` are encoded at: `renderSize` when given, fitted into
  // `box` (either orientation) without enlarging, each side even and at least 2.
  static Size outputSize(Size stored, const std::optional<Size>& renderSize, Size box);

 private:
  void finish(Status status, std::exception_ptr error);

  const std::filesystem::path source_;
  const MediaTimeRange range_;
  const Settings settings_;
  mutable std::mutex mutex_;
  // --- guarded by mutex_
  Status status_ = Status::waiting;
  std::exception_ptr error_;
};

// "waiting", "exporting", "completed", "failed", "cancelled"; "unknown" for any other value.
std::string_view exportStatusWord(int status);

}  // namespace vantorel::media
