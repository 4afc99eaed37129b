#pragma once

#include <cstddef>

namespace vantorel::lm {

// MLX's allocator controls, as the description, planner and residency code call them: the
// buffer cache that MLX keeps after arrays are freed, and the limit it tries to stay under
// while evaluating. On the CPU backend these govern the same allocator as on a GPU.
struct MlxMemory {
  // Bytes held by live arrays.
  static std::size_t activeBytes();
  // Bytes of freed buffers MLX keeps for reuse.
  static std::size_t cacheBytes();
  // The highest `activeBytes` since the start or the last `resetPeak`.
  static std::size_t peakBytes();
  static void resetPeak();

  // Caps the buffer cache; buffers beyond it go back to the system. Returns the previous cap.
  static std::size_t setCacheLimit(std::size_t bytes);
  // Sets the guideline MLX keeps under while evaluating. Returns the previous limit.
  static std::size_t setMemoryLimit(std::size_t bytes);
  // Returns every cached buffer to the system.
  static void clearCache();
  // Hands the C library's freed heap pages back to the system. MLX frees its buffers to the C
  // library, whose arenas keep the pages of a pass's activations resident after the pass: a run
  // of clips grew by 0.1-0.3 GB a clip that way, though MLX's own figures stayed level.
  static void returnFreedHeap();
};

}  // namespace vantorel::lm
