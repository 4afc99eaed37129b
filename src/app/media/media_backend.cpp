/*
 * Sets one GStreamer environment variable, leaving any value already present.
 */
#include "app/media/media_backend.h"

#include <cstdlib>

namespace vantorel::app {

void keepMediaScansInProcess() {
  if (std::getenv("GST_REGISTRY_FORK") == nullptr) ::setenv("GST_REGISTRY_FORK", "no", 0);
}

}  // namespace vantorel::app
