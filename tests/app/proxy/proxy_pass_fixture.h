/*
 * Runs performProxyPass inside a temporary folder and records what the pass asks of its
 * surroundings. SetUp makes the folders, opens the store and then builds the worker, whose
 * services are closures over the fixture's fields, so a test steers the fakes by changing fields
 * between runs. Catalog rows, references and container files are prepared by separate helpers,
 * which lets a test leave one of them out. Each run builds a new context for its mode and returns
 * the pass's count, while the recorded lines, transcodes and publishes add up over all runs of a
 * test.
 */
#pragma once

// The proxy pass's fixture: a real SQLite catalog, the folder container with its upload flags
// (behind a wrapper whose hooks let another writer act mid-pass), a virtual clock, a fake
// transcoder and a fake publish pipeline; the pass runs on the test's (GUI) thread.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/proxy/folder_proxy_container.h"
#include "app/proxy/hls_work_queue.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/proxy/proxy_pass.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/store/clip_fixtures.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/crypto/sha256.h"
#include "proxy_test_probes.h"
#include "sync_core/proxy/proxy_transcode_service.h"

namespace vantorel::app::testing {

namespace fs = std::filesystem;

// icloud allows container writes without a pipeline, hlsOnly gives a pipeline without those
// writes, and icloudWithPipeline has both.
enum class Mode { icloud, icloudWithPipeline, hlsOnly };
// The first two throw the same error code and differ in the message and the environmental flag;
// cancellation throws CancellationError instead.
enum class Failure { transcode, environmental, cancellation };

inline std::string sha256Hex(const std::string& bytes) {
  return crypto::sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
      .hexString();
}

// The folder container with hooks that run before it answers.
class HookedContainer final : public ProxyFileContainer {
 public:
  explicit HookedContainer(std::shared_ptr<FolderProxyContainer> inner) : inner_(std::move(inner)) {}
  // Empty unless a test sets them. What a hook changes is already visible in the answer that
  // follows it. Hooks should use the fixture's plain container for file questions, since asking
  // this wrapper would call them again.
  std::function<void(const std::string&)> onIsUploaded, onFileExists;

  bool isAvailable() const override { return inner_->isAvailable(); }
  std::map<Uuid, std::string> listProxyFiles(const std::string& userId) const override {
    return inner_->listProxyFiles(userId);
  }
  void removeItem(const std::string& path) override { inner_->removeItem(path); }
  bool fileExists(const std::string& path) const override {
    if (onFileExists) onFileExists(path);
    return inner_->fileExists(path);
  }
  bool isUploaded(const std::string& path) const override {
    if (onIsUploaded) onIsUploaded(path);
    return inner_->isUploaded(path);
  }
  std::optional<fs::path> containerURL(const std::string& path) const override { return inner_->containerURL(path); }
  void evictItem(const std::string& path) override { inner_->evictItem(path); }
  std::optional<fs::path> materialize(const std::string& path, const std::string& sha256) override {
    return inner_->materialize(path, sha256);
  }
  MovedProxyFile moveIntoContainer(const fs::path& local, const std::string& path) override {
    return inner_->moveIntoContainer(local, path);
  }

 private:
  // Shared with the fixture, which places files and sets upload flags on the same object that the
  // pass reads through this wrapper.
  std::shared_ptr<FolderProxyContainer> inner_;
};

// Declared ahead because the fake pipeline refers to the fixture and the fixture creates the
// pipeline. The pipeline's method bodies stand after the fixture, where its fields are known.
struct PassFixture;

// The publish pipeline as the pass drives it: records the queue runs and the one-clip publishes.
struct FakePublishing final : HLSPublishing {
  explicit FakePublishing(PassFixture& fixture) : f(fixture) {}
  int runQueue(MacProxyWorker& worker, const std::vector<HLSWorkItem>& items, const HLSQueueParams& params) override;
  bool publishProxy(MacProxyWorker& worker, const Uuid& id, const fs::path& movie, const std::optional<fs::path>& thumb,
                    std::stop_token stop) override;
  PassFixture& f;
};

struct PassFixture : ::testing::Test {
  using Clock = std::chrono::system_clock;
  using FileRef = catalogkit::SyncFileRefs::FileRef;

  QTemporaryDir dir;
  // Members are initialised in the order of declaration, and the paths below build on this one, so
  // the order must stay. As dir comes first it is destroyed last, after the store and the worker
  // have let go of the files in it.
  fs::path root{dir.path().toStdString()};
  fs::path database = root / "Vantorel" / "VideoCatalog" / "catalog.sqlite3";
  fs::path originals = root / "originals";
  fs::path temporary = root / "tmp";
  catalogkit::CatalogStore::Options options = [] {
    catalogkit::CatalogStore::Options o;
    o.vectorExtensionFolder = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER);
    return o;
  }();
  std::unique_ptr<catalogkit::CatalogStore> store;  // another store on the same catalog
  UserDefaults defaults{dir.filePath("Vantorel.json")};
  FakeMachine machine;
  // Declared after defaults and machine, which its services use, so that it is destroyed before
  // them.
  std::unique_ptr<MacProxyWorker> worker;
  std::shared_ptr<FolderProxyContainer> container = std::make_shared<FolderProxyContainer>(root / "iCloud");
  std::shared_ptr<HookedContainer> hookedContainer = std::make_shared<HookedContainer>(container);
  std::shared_ptr<FakePublishing> pipeline = std::make_shared<FakePublishing>(*this);
  sync_core::ProxyEncodingConfiguration config = [] {
    sync_core::ProxyEncodingConfiguration c;
    c.enabled = true;
    return c;
  }();
  // A fixed start, 20000 days after the clock's epoch. Time passes only when a test adds to it,
  // which makes intervals exact to the second.
  Clock::time_point now = Clock::time_point(std::chrono::hours(24 * 20000));
  std::string userId = "user-1";

  std::vector<std::string> lines, reports;
  struct Transcode {
    fs::path source, output;
  };
  std::vector<Transcode> transcodes;
  std::vector<fs::path> hashed;
  std::set<fs::path> unhashable, unreadable, tenBitSources;
  std::map<fs::path, Failure> failingSources;
  std::function<void(const fs::path& source)> duringTranscode;
  std::int64_t proxyBytes = 0;  // a proxy's least size
  int didChange = 0;
  std::map<Uuid, fs::path> originalPaths;

  std::vector<std::vector<HLSWorkItem>> queueRuns;
  int built = 0;
  struct Publish {
    Uuid id;
    fs::path movie;
    std::optional<fs::path> thumb;
  };
  std::vector<Publish> publishes;
  std::set<Uuid> failingPublishes;

  // The database's folder has to exist before the store opens, since SQLite creates the file but
  // not its folder.
  void SetUp() override {
    fs::create_directories(database.parent_path());
    fs::create_directories(temporary);
    fs::create_directories(container->root());
    store = std::make_unique<catalogkit::CatalogStore>(database, std::make_shared<Logger>(), options);
    makeWorker();
  }

  // What the closures read through this is looked up at each call, so a new now or a new entry in
  // unhashable takes effect at once. The paths and catalog options are copied here, and a change
  // to them needs a new worker.
  MacProxyWorker::Services services() {
    MacProxyWorker::Services s;
    s.defaults = &defaults;
    s.probes = machine.probes();
    s.clock = [this] { return now; };
    s.printLine = [this](const std::string& line) { lines.push_back(line); };
    s.catalogDatabaseFile = database;
    s.catalogOptions = options;
    s.pass.transcode = [this](const fs::path& source, const fs::path& output, const sync_core::ProxyEncodingConfiguration&,
                              const std::function<bool()>& shouldContinue, const std::function<void(double)>& onProgress,
                              std::stop_token) { return transcode(source, output, shouldContinue, onProgress); };
    s.pass.hashFile = [this](const fs::path& file) -> std::optional<std::string> {
      // Recorded before the check, so files that fail to hash are listed as well.
      hashed.push_back(file);
      if (unhashable.count(file)) return std::nullopt;
      return MacProxyWorker::fileSHA256Hex(file);
    };
    s.pass.isReadable = [this](const fs::path& file) { return unreadable.count(file) == 0; };
    s.pass.deviceId = [] { return std::optional<std::string>("device-1"); };
    s.pass.captureWarning = [this](const std::string& text) { reports.push_back(text); };
    s.pass.temporaryFolder = temporary;
    s.pass.startOriginFolderAccess = [] { return QStringList(); };
    return s;
  }

  // The callback belongs to one worker and is set again on each new one; didChange itself keeps
  // counting across restarts.
  void makeWorker() {
    worker = std::make_unique<MacProxyWorker>(services());
    worker->setOnDidChange([this] { ++didChange; });
  }
  // A new worker, as after a restart: the stored records stay, the memory maps start empty.
  void restartWorker() {
    // Destroys the old worker first; assigning the new one directly would have both alive on one
    // catalog for a moment.
    worker.reset();
    makeWorker();
  }

  // Depends on the file name alone, so a test can work out the expected bytes without running a
  // transcode.
  static std::string proxyContentOf(const fs::path& source) { return "proxy of " + source.filename().string(); }

  sync_core::ProxyTranscodeService::Result transcode(const fs::path& source, const fs::path& output,
                                                     const std::function<bool()>& shouldContinue,
                                                     const std::function<void(double)>& onProgress) {
    // Recorded before the hook and before any failure, so the list counts attempts, not successes.
    transcodes.push_back({source, output});
    if (duringTranscode) duringTranscode(source);
    std::string bytes = proxyContentOf(source);
    // Pads with dots and does not shorten: for a.mov the text has 14 bytes, so a proxyBytes of 20
    // adds six dots, while 10 leaves it as it is.
    if (static_cast<std::int64_t>(bytes.size()) < proxyBytes) bytes.resize(static_cast<std::size_t>(proxyBytes), '.');
    // Written before the failure checks, so a failed or cancelled attempt leaves an output file
    // behind for the pass to deal with. The stream is a temporary and closes at the end of this
    // statement, so the bytes are on disk before anyone reads them.
    std::ofstream(output, std::ios::binary) << bytes;
    if (onProgress) onProgress(0.5);
    const auto failure = failingSources.find(source);
    // Cancellation comes before the other failures: a source marked to fail still throws
    // CancellationError when shouldContinue says no.
    if ((failure != failingSources.end() && failure->second == Failure::cancellation) ||
        (shouldContinue && !shouldContinue())) {
      throw CancellationError();
    }
    if (failure != failingSources.end()) {
      throw sync_core::ProxyTranscodeError(sync_core::ProxyTranscodeError::Code::writerFailed,
                                           failure->second == Failure::environmental ? "No space left on device."
                                                                                     : "The encoder failed.",
                                           failure->second == Failure::environmental);
    }
    sync_core::ProxyTranscodeService::Result r;
    r.outputURL = output;
    r.pixelSize = {640, 360};
    r.byteCount = static_cast<std::int64_t>(bytes.size());
    r.tenBit = tenBitSources.count(source) != 0;
    return r;
  }

  MacProxyWorker::PassContext context(Mode mode) {
    MacProxyWorker::PassContext c;
    c.throttle = &worker->throttle();
    c.userId = userId;
    c.fileSync = ProxyFileSync{hookedContainer};
    c.config = config;
    // In icloud mode the pipeline stays null, which is how the pass sees that there is nothing to
    // publish with.
    if (mode != Mode::icloud) c.pipeline = pipeline;
    c.icloudWrites = mode != Mode::hlsOnly;
    return c;
  }
  // The context is built anew each time, so changes to userId or config count from the next run,
  // and the throttle pointer in it is that of the present worker even after a restart.
  int run(Mode mode) {
    const auto c = context(mode);
    return performProxyPass(*worker, c, worker->passServices());
  }

  Uuid addClip(const std::string& name, bool withOriginal = true, std::vector<std::string> previews = {}) {
    const fs::path path = originals / name;
    fs::create_directories(path.parent_path());
    // Without an original the row still names the path and the folder exists; only the file is
    // missing. A name may contain a folder, such as Day1/A001.mov.
    if (withOriginal) std::ofstream(path) << "original " << name;
    auto clip = catalogkit::testing::makeClip(path.string(), "summary");
    clip.insights.previewImagePaths = std::move(previews);
    store->upsert(clip);
    originalPaths[clip.id()] = path;
    return clip.id();
  }
  fs::path originalOf(const Uuid& id) { return originalPaths.at(id); }
  // Replaces the whole stored set. Where jsonString gives no text, "{}" is stored. A caller that
  // wants to keep the other references reads them first, as setProxyRef does.
  void setRefs(const Uuid& id, const catalogkit::SyncFileRefs& refs) {
    const auto json = refs.jsonString();
    store->updateSyncFiles(id, json ? *json : "{}");
  }
  void setProxyRef(const Uuid& id, const FileRef& ref) {
    auto refs = store->syncFileRefs(id);
    refs.proxy = ref;
    setRefs(id, refs);
  }
  std::string proxyPath(const Uuid& id) const { return proxyRelativePath(userId, id); }
  fs::path containerFile(const Uuid& id) const { return container->root() / proxyPath(id); }
  void placeProxy(const Uuid& id, const std::string& bytes, bool uploaded) { placeFile(proxyPath(id), bytes, uploaded); }
  // Writes the file and its upload flag but no reference, so a file unknown to the catalog can be
  // set up as well.
  void placeFile(const std::string& path, const std::string& bytes, bool uploaded) {
    const fs::path file = container->root() / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    container->setUploaded(path, uploaded);
  }
  // Compares the beginning only, so a test can leave out a changing tail. Lines of earlier runs
  // are searched too: a false answer covers every run so far.
  bool anyLine(const std::string& prefix) const {
    for (const auto& line : lines) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
};

// Builds nothing and returns the preset count, whatever the items are.
inline int FakePublishing::runQueue(MacProxyWorker&, const std::vector<HLSWorkItem>& items, const HLSQueueParams&) {
  f.queueRuns.push_back(items);
  return f.built;
}

inline bool FakePublishing::publishProxy(MacProxyWorker&, const Uuid& id, const fs::path& movie,
                                         const std::optional<fs::path>& thumb, std::stop_token) {
  // Recorded before the answer, so a publish that is set to fail appears in the list too.
  f.publishes.push_back({id, movie, thumb});
  return f.failingPublishes.count(id) == 0;
}

}  // namespace vantorel::app::testing
