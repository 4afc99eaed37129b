// The shared governor over MLX's own memory calls; kept apart so that the governor itself builds
// without MLX.
#include <mlx/memory.h>

#include "catalogkit/models/resource_governor.h"

namespace vantorel::catalogkit {

MLXResourceGovernor& MLXResourceGovernor::shared() {
  // Never destroyed: a grace period pending at exit must not race MLX's own teardown.
  static MLXResourceGovernor* governor = new MLXResourceGovernor(
      Policy{}, [](std::int64_t bytes) { mlx::core::set_cache_limit(static_cast<std::size_t>(bytes)); },
      [] { mlx::core::clear_cache(); });
  return *governor;
}

}  // namespace vantorel::catalogkit
