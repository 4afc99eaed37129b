// Whether making the first video sink forks this process, with a plugin registry that must be
// built afresh. Run as "in-process" (after keepMediaScansInProcess(): no fork may happen) and as
// "as-shipped" (GStreamer's own default, which must fork here, or the first run proves nothing).
#include "app/media/media_backend.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QVideoSink>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> forks{0};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "in-process") != 0 && std::strcmp(argv[1], "as-shipped") != 0)) {
    std::fprintf(stderr, "usage: %s in-process|as-shipped\n", argv[0]);
    return 2;
  }
  const bool inProcess = std::strcmp(argv[1], "in-process") == 0;
  ::unsetenv("GST_REGISTRY_FORK");
  QTemporaryDir registry;
  if (!registry.isValid()) return 2;
  ::setenv("GST_REGISTRY", (registry.path() + "/registry.bin").toUtf8().constData(), 1);
  if (inProcess) vantorel::app::keepMediaScansInProcess();
  pthread_atfork([] { forks.fetch_add(1); }, nullptr, nullptr);

  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  QVideoSink sink;
  const int seen = forks.load();
  std::printf("%s: %d fork(s) while the first video sink was made\n", argv[1], seen);
  return (inProcess ? seen == 0 : seen > 0) ? 0 : 1;
}
