// A full catalog sync of the 100-hour library (10,000 clips, 30,000 scenes, 1,024-float vectors)
// from one device's catalog file to a second's, through the real road: store A -> the sync adapter
// -> the catalog sync engine (sealed, batches of 50, as the application runs it) -> the hosted
// adapter -> the stand-in gateway on real PostgreSQL -> the second device's engine (pages of 200)
// -> store B. Times the push and the pull, in seconds and clips per second, with the load average.
// Run it beside PostgreSQL:
//   tests/support/backend_peer/with_postgres.sh build/release/bench/scale/scale_sync_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/backend/supabase_catalog_sync_backend.h"
#include "backend_peer.h"
#include "bench/scale/scale_catalog.h"
#include "catalogkit/data/device_identity.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/sync/catalog_sync_adapter.h"
#include "platform/keychain/memory_keychain.h"
#include "sync_core/sync/catalog_sync_engine.h"
#include "sync_doubles.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::bench::scale;
using Clock = std::chrono::steady_clock;

const std::string kUser = "0a000000-0000-4000-8000-00000000000a";

// A fixed key, bytes 3, 10, 17 and so on up to 220, so that the pulling engine can open what the
// pushing engine sealed.
crypto::SymmetricKey catalogKey() {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(7 * i + 3);
  return crypto::SymmetricKey(raw);
}

// Runs one sync with a new engine, backend and adapter, so that only the store, the client and the
// cursors passed in link one call to another. A caller that passes an empty cursor store gets a
// full sync rather than a continuation. The 200 is the pull's page size and the 50 the push's
// batch size.
sync_core::SyncResult syncOnce(const std::shared_ptr<catalogkit::CatalogStore>& store,
                               const std::shared_ptr<const backend::RestClient>& client,
                               const std::shared_ptr<sync_core::test::InMemoryStateStore>& cursors) {
  auto silent = [](const std::string&) {};
  sync_core::CatalogSyncEngine engine(sync_core::CryptoBox(catalogKey()), kUser, 1,
                                      std::make_shared<app::SupabaseCatalogSyncBackend>(client, kUser, silent),
                                      std::make_shared<catalogkit::CatalogSyncAdapter>(store), cursors, 200, 50, {},
                                      silent);
  return engine.sync();
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (const auto reason = vantorel::testing::BackendPeer::unavailableReason()) {
    std::fprintf(stderr, "no backend peer: %s (run under tests/support/backend_peer/with_postgres.sh)\n",
                 reason->c_str());
    // A separate exit code, so a caller can tell an absent backend from the 1 that reports an
    // incomplete sync.
    return 77;
  }
  Logger::setMinimumLevel(Logger::Level::silent);
  // The in-memory keychain has to be in place before the identity is stored, so that the
  // benchmark's identity goes there.
  catalogkit::DeviceIdentity::useKeychain(std::make_shared<keychain::MemoryKeychain>());
  if (!catalogkit::DeviceIdentity::store("0b1e1d7e-1111-4222-8333-944445555666")) {
    throw std::runtime_error("the device identity was not stored");
  }

  std::string pattern = (fs::temp_directory_path() / "vantorel-scale-sync-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place, so the pattern is a mutable
  // string and the folder is read from it afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path folder = pattern;

  auto a = std::make_shared<catalogkit::CatalogStore>(folder / "a.sqlite3");
  Writer writer(20261228);
  double seconds = 0;
  // The library is filled before any timing starts. Clips are generated and stored one by one, so
  // this loop holds one clip's four vectors, about 16 KB, rather than all 164 MB of them.
  for (std::size_t i = 0; i < kClips; ++i) {
    const VideoAsset clip = makeClip(writer, i);
    seconds += *clip.metadata.duration;
    a->upsert(clip);
  }

  vantorel::testing::BackendPeer peer;
  peer.reset();
  // The folder is new, so the second catalog starts without clips and whatever it holds at the end
  // came through the pull.
  auto b = std::make_shared<catalogkit::CatalogStore>(folder / "b.sqlite3");
  // Results and times live outside the benchmark bodies, which return nothing; the bodies capture
  // them by reference and the summary reads them after the run.
  double pushSeconds = 0, pullSeconds = 0;
  sync_core::SyncResult pushed, pulled;
  // Benchmarks run in the order they are registered, and the pull depends on what this push
  // uploaded, so the push stays first. One iteration each keeps the figures those of a single full
  // transfer.
  benchmark::RegisterBenchmark("full_push", [&](benchmark::State& state) {
    for (auto _ : state) {
      const auto start = Clock::now();
      pushed = syncOnce(a, peer.clientFor(kUser), std::make_shared<sync_core::test::InMemoryStateStore>());
      pushSeconds = secondsSince(start);
    }
  })->Unit(benchmark::kSecond)->Iterations(1);
  benchmark::RegisterBenchmark("full_pull", [&](benchmark::State& state) {
    for (auto _ : state) {
      const auto start = Clock::now();
      pulled = syncOnce(b, peer.clientFor(kUser), std::make_shared<sync_core::test::InMemoryStateStore>());
      pullSeconds = secondsSince(start);
    }
  })->Unit(benchmark::kSecond)->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();

  std::string load;
  // Read straight after the benchmarks, so that the averages still reflect them. Where the file
  // cannot be opened, the string stays empty and the summary prints nothing in its place.
  std::getline(std::ifstream("/proc/loadavg"), load);
  // Counted in the second store itself, as a check that does not rely on the numbers the engine
  // reports.
  const std::size_t arrived = b->allAssetsLightweight().size();
  std::printf("\n%zu clips (%.1f hours of footage), %zu scenes, %zu-float vectors; load average %s\n", kClips,
              seconds / 3600, kClips * kScenesPerClip, kDimension, load.c_str());
  std::printf("full push: %lld clips in %.1f s (%.0f clips/s); full pull: %lld clips in %.1f s (%.0f clips/s); "
              "%zu clips in the second catalog\n",
              static_cast<long long>(pushed.pushed), pushSeconds, static_cast<double>(pushed.pushed) / pushSeconds,
              static_cast<long long>(pulled.pulled), pullSeconds, static_cast<double>(pulled.pulled) / pullSeconds,
              arrived);
  // The engines and adapters ended with syncOnce and the benchmark bodies hold only references, so
  // these resets let go of main's stores before their files are deleted.
  a.reset();
  b.reset();
  fs::remove_all(folder);
  benchmark::Shutdown();
  // All three counts must be 10,000. If a single batch of 50 were missing from the second catalog,
  // arrived would be 9,950 and the exit code 1. Filtering out the pull also ends in 1, because the
  // second catalog is then empty.
  const bool whole = pushed.pushed == static_cast<std::int64_t>(kClips) &&
                     pulled.pulled == static_cast<std::int64_t>(kClips) && arrived == kClips;
  if (!whole) std::fprintf(stderr, "the sync did not carry the whole catalog\n");
  return whole ? 0 : 1;
}
