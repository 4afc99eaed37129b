#include "platform/lm/memory/mlx_memory.h"

#include <malloc.h>
#include <mlx/memory.h>

namespace mx = mlx::core;

namespace vantorel::lm {

std::size_t MlxMemory::activeBytes() { return mx::get_active_memory(); }
std::size_t MlxMemory::cacheBytes() { return mx::get_cache_memory(); }
std::size_t MlxMemory::peakBytes() { return mx::get_peak_memory(); }
void MlxMemory::resetPeak() { mx::reset_peak_memory(); }
std::size_t MlxMemory::setCacheLimit(std::size_t bytes) { return mx::set_cache_limit(bytes); }
std::size_t MlxMemory::setMemoryLimit(std::size_t bytes) { return mx::set_memory_limit(bytes); }
void MlxMemory::clearCache() { mx::clear_cache(); }
void MlxMemory::returnFreedHeap() { malloc_trim(0); }

}  // namespace vantorel::lm
