#include "catalogkit/describe/media_error_info.h"

#include <filesystem>
#include <system_error>

#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/metadata_extractor.h"
#include "platform/media/media_error.h"

namespace vantorel::catalogkit {

ErrorInfo errorInfo(const std::exception& e) {
  if (const auto* m = dynamic_cast<const media::MediaError*>(&e)) return {m->domain(), m->errorCode(), m->what(), {}};
  if (const auto* f = dynamic_cast<const FrameSampler::FrameSamplerError*>(&e))
    return {FrameSampler::FrameSamplerError::domain(), f->code(), f->what(), {}};
  if (const auto* x = dynamic_cast<const MetadataExtractor::MetadataError*>(&e))
    return {MetadataExtractor::MetadataError::domain(), 0, x->what(), {}};
  if (const auto* s = dynamic_cast<const std::system_error*>(&e))
    return {"NSPOSIXErrorDomain", s->code().value(), s->what(), {}};
  return {"VantorelErrorDomain", 0, e.what(), {}};
}

}  // namespace vantorel::catalogkit
