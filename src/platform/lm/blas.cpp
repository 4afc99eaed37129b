#include "platform/lm/blas.h"

#include "platform/lm/kernels/kernel_pool.h"

#include <cblas.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace vantorel::lm {

namespace {
// OpenBLAS takes its spin timeout only from the environment, so the environment is written here,
// while the program loads and no thread runs yet. Written later (at the first model's set-up), a
// setenv can move the environment under a thread that is reading it (an image decoder asks for
// JPEGMEM on every decode), which then reads freed memory.
const bool kTimeoutInEnvironment = setenv("OPENBLAS_THREAD_TIMEOUT", kBlasThreadTimeout, 0) == 0;
}  // namespace

std::string blasLibraryPath() {
  // The symbol the dynamic linker binds for MLX too: both look it up in the global scope.
  void* symbol = dlsym(RTLD_DEFAULT, "cblas_sgemm");
  Dl_info info{};
  if (!symbol || dladdr(symbol, &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

int blasThreads() { return openblas_get_num_threads(); }

void configureBlasThreads() {
  static const bool configured = [] {
    // OpenBLAS reads OPENBLAS_THREAD_TIMEOUT once, when it is loaded: it reads it again and
    // restarts its threads (on the next product) through these two entry points, which only
    // OpenBLAS has.
    using Call = void (*)();
    using Shutdown = int (*)();
    const auto readEnvironment = reinterpret_cast<Call>(dlsym(RTLD_DEFAULT, "openblas_read_env"));
    const auto shutdown = reinterpret_cast<Shutdown>(dlsym(RTLD_DEFAULT, "blas_thread_shutdown_"));
    if (readEnvironment && shutdown && kTimeoutInEnvironment) {
      readEnvironment();
      shutdown();
    }
    if (!std::getenv("OPENBLAS_NUM_THREADS") && !std::getenv("GOTO_NUM_THREADS") && !std::getenv("OMP_NUM_THREADS")) {
      openblas_set_num_threads(kernels::physicalCores());
    }
    return true;
  }();
  (void)configured;
}

}  // namespace vantorel::lm
