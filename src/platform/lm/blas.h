#pragma once

#include <string>

namespace vantorel::lm {

// The float matrix products MLX makes on the CPU (prefill after dequantisation, attention, the
// vision tower) go through the BLAS this process resolves cblas_sgemm to. The runtime links
// OpenBLAS so that it wins over the reference BLAS MLX's package carries.

// The file of the library that serves cblas_sgemm in this process ("" when none does).
std::string blasLibraryPath();
// The threads of the BLAS's own pool (one per physical core unless OPENBLAS_NUM_THREADS says
// otherwise; its pool and the runtime's kernel threads take turns, never run at once).
int blasThreads();

// OpenBLAS's idle threads spin (in sched_yield) for 2^28 cycles, about 0.1 s, after every
// product before they sleep: between the vision tower's products they take the cores from the
// runtime's own kernels and from the stream's thread. The runtime sets the spin to 2^18
// cycles (about 0.1 ms at 2 GHz) unless OPENBLAS_THREAD_TIMEOUT is already set, and OpenBLAS's
// threads to one per physical core unless OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS or
// OMP_NUM_THREADS is. Once per process, before the first model runs (`ensureMlxStream` calls it).
// It leaves the environment as it is: the timeout goes into it when the program loads.
void configureBlasThreads();
inline constexpr const char* kBlasThreadTimeout = "18";

}  // namespace vantorel::lm
