#include "platform/lm/mlx_thread.h"

#include "platform/lm/blas.h"

#include <mlx/device.h>
#include <mlx/stream.h>

namespace mx = mlx::core;

namespace vantorel::lm {

void ensureMlxStream() {
  configureBlasThreads();
  const auto device = mx::default_device();
  if (!mx::peek_default_stream(device)) mx::set_default_stream(mx::new_stream(device));
}

}  // namespace vantorel::lm
