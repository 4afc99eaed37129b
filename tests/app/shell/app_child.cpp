// A process for the shell tests, by its first argument:
// - "quit <catalog>": a worker inside a write transaction on the catalog and a pipeline service
//   whose shutdown never ends; prints "in transaction" once the first row is written, then waits
//   for SIGTERM.
// - "crash <outbox>": the crash reporter's fatal-signal handler over that outbox; prints
//   "ready", then waits for the signal that ends it.
#include <sqlite3.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "app/pipeline/pipeline_service.h"
#include "app/shell/app_delegate.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/app_paths.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/termination_signals.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/worker_pool.h"

namespace {

using namespace vantorel;

// Only `cancelAndWait` matters here: its task loops without an exit, so the future it returns
// never completes and a shutdown that waits for it cannot finish. It also keeps one thread of the
// shared pool for the life of the process. `start` yields an empty result.
struct HungQueue final : app::PipelineService::TaskQueue {
  Future<catalogkit::QueueResult> start(std::shared_ptr<const catalogkit::VideoProcessingPipeline>,
                                        std::filesystem::path, catalogkit::VideoProcessingPipeline::Options,
                                        std::weak_ptr<catalogkit::PipelineProgressReporting>) override {
    return WorkerPool::shared().submit([] { return catalogkit::QueueResult{}; });
  }
  void enqueue(const std::vector<std::filesystem::path>&, const std::filesystem::path&, const std::filesystem::path&) override {}
  void cancel() override {}
  Future<void> cancelAndWait() override {
    return WorkerPool::shared().submit([] {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
  }
};

// Keeps one transaction open and growing by a row about every 2 ms. There is no COMMIT, so however
// the process ends, none of these rows may be found in the catalog afterwards.
void writeForever(std::string catalog) {
  sqlite3* db = nullptr;
  if (sqlite3_open(catalog.c_str(), &db) != SQLITE_OK) std::abort();
  // Waits up to 5 s for a lock held by another connection; without it the BEGIN below would fail
  // at once with SQLITE_BUSY and abort.
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  for (long i = 0;; ++i) {
    const std::string insert =
        "INSERT INTO processing_tasks (task_id, video_id, file_path, task_type, created_at, updated_at) "
        "VALUES ('t" + std::to_string(i) + "', 'v', '/clips/a.mov', 'vlm', 'now', 'now')";
    if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    // Printed after the first insert has succeeded, so whoever reads the line knows a row is
    // pending. Stdout into a pipe is block-buffered, hence the flush.
    if (i == 0) {
      std::puts("in transaction");
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int crashMode(const char* outbox) {
  app::CrashReportingOptions options;
  options.endpoint = "http://127.0.0.1:9/unused";
  app::OutboxCrashReporter reporter(options, outbox);
  reporter.installFatalSignalHandler();
  std::puts("ready");
  std::fflush(stdout);
  // `pause` returns after a handled signal, so it is called again; the frame that owns `reporter`
  // is never left.
  for (;;) ::pause();
}

int main(int argc, char* argv[]) {
  if (argc != 3) return 2;
  if (std::string_view(argv[1]) == "crash") return crashMode(argv[2]);
  if (std::string_view(argv[1]) != "quit") return 2;
  QCoreApplication application(argc, argv);
  auto mainExecutor = app::QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;
  app::AppPaths::installLibraryFolder();
  { catalogkit::CatalogStore store(argv[2]); }

  app::PipelineService::Environment environment;
  environment.queue = std::make_shared<HungQueue>();
  environment.makeServices = [](const auto&, auto, auto) { return catalogkit::ServiceBundle{}; };
  environment.unloadAllModels = [] {};
  app::PipelineService service(environment);
  app::AppDelegate delegate;
  delegate.willFinishLaunching();
  app::TerminationSignals termination;
  delegate.attachTerminationSignals(termination);

  // The writer inserts into `processing_tasks` without creating it, so the store above is opened
  // first. `writeForever` never returns and takes no stop token: the join in this destructor would
  // wait forever, so the process has to end without unwinding `main`.
  std::jthread writer(writeForever, std::string(argv[2]));
  return application.exec();
}
