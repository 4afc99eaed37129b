#pragma once

namespace vantorel::lm {

// MLX keeps a default stream per thread and fails on a thread that has none. Every entry
// point of the runtime calls this first, so models can be loaded and run on any worker thread.
void ensureMlxStream();

}  // namespace vantorel::lm
