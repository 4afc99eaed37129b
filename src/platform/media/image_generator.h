#pragma once

#include <exception>
#include <functional>
#include <span>

#include "platform/media/media_asset.h"
#include "platform/media/media_time.h"
#include "platform/media/rgba_image.h"

namespace vantorel::media {

// Captures still frames of an asset's first video track. Not thread-safe: one caller at a time.
//
// A request at time t returns a frame whose display interval meets
// [t − toleranceBefore, t + toleranceAfter]; with both tolerances zero that is the frame shown
// at t. Among acceptable frames the first one reached by decoding is taken, so wide tolerances
// cost less decoding.
class ImageGenerator {
 public:
  struct Capture {
    RgbaImage image;
    MediaTime actualTime;
  };
  // Called once per requested time: with the capture, or with the error (a MediaError).
  using Handler = std::function<void(MediaTime requested, const Capture* capture, std::exception_ptr error)>;

  virtual ~ImageGenerator();

  void setAppliesPreferredTrackTransform(bool on) { appliesTransform_ = on; }
  bool appliesPreferredTrackTransform() const { return appliesTransform_; }
  // A box the delivered image fits within, keeping its aspect ratio (after the transform when
  // that is applied); never enlarged. A dimension of 0 or less leaves that side free.
  void setMaximumSize(Size box) { maximumSize_ = box; }
  Size maximumSize() const { return maximumSize_; }
  void setRequestedTimeToleranceBefore(MediaTime t) { toleranceBefore_ = t; }
  void setRequestedTimeToleranceAfter(MediaTime t) { toleranceAfter_ = t; }
  MediaTime requestedTimeToleranceBefore() const { return toleranceBefore_; }
  MediaTime requestedTimeToleranceAfter() const { return toleranceAfter_; }

  // One frame. Throws MediaError (frameUnavailable, decodeFailed, cannotOpen).
  virtual Capture copyImage(MediaTime requested) = 0;

  // Every time once, in ascending time order (ties in request order), so that decoding runs
  // forward through the file; `handler` runs on the calling thread.
  virtual void generateImages(std::span<const MediaTime> times, const Handler& handler);

  // The displayed size of a picture of `stored` size under `transform` (when applied) fitted
  // into `box`; the first member is the size to scale the stored picture to, the second the
  // displayed size.
  static std::pair<Size, Size> fitSizes(Size stored, const AffineTransform& transform,
                                        bool applyTransform, Size box);

 protected:
  bool appliesTransform_ = false;
  Size maximumSize_{0, 0};
  MediaTime toleranceBefore_ = MediaTime::positiveInfinity();
  MediaTime toleranceAfter_ = MediaTime::positiveInfinity();
};

}  // namespace vantorel::media
