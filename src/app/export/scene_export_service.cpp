/*
 * Cuts scenes out of video clips into movie files, one after another on the worker pool, and
 * publishes the run as Qt properties. For each item exportItems refreshes the clip, works out the
 * destination, finds a source (the clip's own file, else a proxy) and calls the injected cutter or
 * CutContext::cut, which ends in media::cutScene. The worker changes published fields only through
 * queued posts to the service; the fallback notices sit behind a mutex in the shared CutContext.
 * The driven-run methods publish the same state for a loop held elsewhere, beginDrivenRun first
 * and endDrivenRun last.
 */
#include "app/export/scene_export_service.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <set>

#include "app/export/export_paths.h"
#include "app/pipeline/catalog_database_url.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/user_folders.h"
#include "platform/system/folder_bookmark.h"

namespace vantorel::app {

namespace fs = std::filesystem;

SceneExportService::ExportError::~ExportError() = default;

// Only a failure carries its text, so two failures with different messages count as different
// states, while two finished runs share "done" whatever their folder or count.
std::string ExportSheetState::identity() const {
  switch (kind) {
    case Kind::done:
      return "done";
    case Kind::failed:
      return "failed_" + message;
    case Kind::exporting:
      return "exporting";
  }
  return {};
}

// The context is a shared object, not a plain member, because a worker may still be cutting after
// this service is destroyed. The reporter is not owned and must outlive every such cut.
SceneExportService::SceneExportService(ExportMessageReporting* reporter, std::filesystem::path workFolder,
                                       QObject* parent)
    : QObject(parent), cuts_(std::make_shared<CutContext>()) {
  cuts_->reporter = reporter;
  cuts_->workFolder = std::move(workFolder);
}

// The worker holds its own stop token, which still reports the stop after the task object is gone.
// Nothing waits here for the scene being cut.
SceneExportService::~SceneExportService() {
  if (exportTask_) exportTask_->cancel();
}

// Translates the export sheet's choice into the cutter's own types. The switch has no default: a
// codec added to the configuration needs a case here, or the settings keep the codec that
// SceneCutSettings starts with.
media::SceneCutSettings SceneExportService::cutSettings(const ExportConfiguration& configuration) {
  media::SceneCutSettings s;
  switch (configuration.codec.value()) {
    case ExportConfiguration::Codec::h264:
      s.codec = media::SceneCodec::h264;
      break;
    case ExportConfiguration::Codec::h265:
      s.codec = media::SceneCodec::h265;
      break;
    case ExportConfiguration::Codec::av1:
      s.codec = media::SceneCodec::av1;
      break;
    case ExportConfiguration::Codec::prores422:
      s.codec = media::SceneCodec::prores422;
      break;
    case ExportConfiguration::Codec::prores422HQ:
      s.codec = media::SceneCodec::prores422HQ;
      break;
    case ExportConfiguration::Codec::prores4444:
      s.codec = media::SceneCodec::prores4444;
      break;
  }
  s.bitrateKbps = configuration.bitrateKbps;
  s.maxDimension = configuration.maxDimension();
  s.includeAudio = configuration.includeAudio;
  return s;
}

void SceneExportService::exportClip(const catalogkit::VideoAsset& clip,
                                    const catalogkit::VideoAsset::AIInsights::SceneSegment& scene,
                                    const std::filesystem::path& destination, const ExportConfiguration& configuration,
                                    const std::optional<std::filesystem::path>& sourceFile,
                                    const std::function<void(double)>& onProgress) {
  cuts_->cut(clip, scene, destination, configuration, sourceFile, onProgress);
}

// Runs one cut on the calling thread and blocks until it ends. It emits no signal, because it may
// run on the pool; exportItems announces the notices gathered here when it posts the finished
// scene.
void SceneExportService::CutContext::cut(const catalogkit::VideoAsset& clip,
                                         const catalogkit::VideoAsset::AIInsights::SceneSegment& scene,
                                         const std::filesystem::path& destination,
                                         const ExportConfiguration& configuration,
                                         const std::optional<std::filesystem::path>& sourceFile,
                                         const std::function<void(double)>& onProgress) {
  // A url that does not parse as a file URL is taken as a plain path.
  const std::filesystem::path clipPath =
      catalogkit::pathFromFileUrl(clip.url).value_or(std::filesystem::path(clip.url));
  std::filesystem::path source;
  // A source given by the caller wins even when the clip's own file exists. exportItems passes one
  // it has already resolved, so the other two branches serve callers that give none.
  if (sourceFile)
    source = *sourceFile;
  else if (clip.fileExists())
    source = clipPath;
  else
    throw ExportError(missingSourceMessage(clip));

  media::SceneCutRequest request;
  request.source = source;
  // The clip's own path goes along even when the frames are read from a proxy, so source and
  // clipPath may differ.
  request.clipPath = clipPath;
  request.destination = destination;
  request.start = scene.start;
  request.end = scene.end;
  request.settings = cutSettings(configuration);
  request.workFolder = workFolder.empty() ? privateWorkFolder("SceneExport") : workFolder;
  request.onProgress = onProgress;

  // Works on a copy, so the two handlers set below belong to this cut alone and the other injected
  // hooks stay as they were set.
  media::SceneCutHooks cutHooks = hooks;
  // The handler holds the destination by reference and the context by plain pointer, so it must
  // not be called after this method returns. The lock is needed because the GUI thread may be
  // copying the list at the same moment.
  cutHooks.onFallbackToHEVC = [this, &destination] {
    std::lock_guard lock(mutex);
    fallbackNotices.push_back(destination.filename().string() +
                              ": AV1 not available on this device — exported as H.265 instead.");
  };
  // Both the line and the extra context are scrubbed before they reach the reporter, which is what
  // ExportMessageReporting promises its implementers.
  cutHooks.onStartFailure = [this](const std::string& line) {
    if (!reporter) return;
    CrashScope scope;
    scope.level = "warning";
    setScrubbedExtraContext(scope, {});
    reporter->captureMessage(redactForCrashReport(line), scope);
  };
  // Only SceneCutError is turned into an ExportError; other exceptions pass through unchanged to
  // the caller.
  try {
    media::cutScene(request, cutHooks);
  } catch (const media::SceneCutError& e) {
    throw ExportError(e.what());
  }
}

// Returns a copy made under the lock, so the caller can walk it while a cut adds more.
std::vector<std::string> SceneExportService::fallbackNotices() const {
  std::lock_guard lock(cuts_->mutex);
  return cuts_->fallbackNotices;
}

void SceneExportService::clearFallbackNotices() {
  {
    std::lock_guard lock(cuts_->mutex);
    cuts_->fallbackNotices.clear();
  }
  // Emitted after the inner block has released the mutex. A directly connected slot that reads
  // fallbackNotices() locks the same non-recursive mutex and would otherwise deadlock.
  emit fallbackNoticesChanged();
}

QStringList SceneExportService::fallbackNoticeList() const {
  QStringList list;
  for (const auto& notice : fallbackNotices()) list << QString::fromStdString(notice);
  return list;
}

QStringList SceneExportService::completedURLStrings() const {
  QStringList list;
  for (const auto& file : completedURLs_) list << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
  return list;
}

void SceneExportService::setCurrentName(const QString& name) {
  if (name == currentName_) return;
  currentName_ = name;
  emit currentNameChanged();
}

// An empty path means the scene was passed over: the progress moves on but no file is listed.
void SceneExportService::addCompleted(const fs::path& file, double progress) {
  if (!file.empty()) {
    completedURLs_.push_back(file);
    emit completedURLsChanged();
  }
  progress_ = progress;
  emit progressChanged();
}

// The task is stored before the first signal goes out, so a slot reacting to the start can already
// cancel the run. The name is cleared last, and signals only if an earlier run left one.
void SceneExportService::beginDrivenRun(std::shared_ptr<ExportTask> task) {
  exportTask_ = std::move(task);
  isExporting_ = true;
  progress_ = 0;
  completedURLs_.clear();
  clearFallbackNotices();
  emit isExportingChanged();
  emit progressChanged();
  emit completedURLsChanged();
  setCurrentName({});
}

void SceneExportService::addDrivenCompleted(const fs::path& file) {
  completedURLs_.push_back(file);
  emit completedURLsChanged();
}

void SceneExportService::addFallbackNotice(const std::string& notice) {
  {
    std::lock_guard lock(cuts_->mutex);
    cuts_->fallbackNotices.push_back(notice);
  }
  emit fallbackNoticesChanged();
}

void SceneExportService::setDrivenProgress(double progress) {
  progress_ = progress;
  emit progressChanged();
}

void SceneExportService::endDrivenRun(const std::shared_ptr<ExportTask>& task) {
  if (exportTask_ == task) exportTask_.reset();
  isExporting_ = false;
  emit isExportingChanged();
}

// Builds each destination with the same function and arguments as exportItems, so the files the
// person is asked about match those the run would replace or skip. Items whose path leads outside
// the folder are left out here, whereas the run fails on them.
std::vector<fs::path> SceneExportService::finishedDestinations(const std::vector<SceneExportItem>& items,
                                                               const fs::path& folder,
                                                               ExportConfiguration::Codec codec) {
  std::vector<fs::path> found;
  std::set<fs::path> seen;
  for (const auto& item : items) {
    const auto destination = exportDestinationURL(folder, item.asset, item.segment.start, item.segment.end, "", codec);
    // The insert comes before the check of the file, so a destination shared by several scenes is
    // examined once and listed at most once.
    if (destination && seen.insert(*destination).second && isFinishedExport(*destination))
      found.push_back(*destination);
  }
  return found;
}

void SceneExportService::exportItems(std::vector<SceneExportItem> items, fs::path folder,
                                     ExportConfiguration configuration, Overwrite overwrite,
                                     std::function<void(std::exception_ptr)> done) {
  if (items.empty()) {
    if (done) done(nullptr);
    return;
  }
  isExporting_ = true;
  progress_ = 0;
  completedURLs_.clear();
  clearFallbackNotices();
  emit isExportingChanged();
  emit progressChanged();
  emit completedURLsChanged();
  exportTask_ = std::make_shared<ExportTask>();

  // The run reaches this object only through posts that Qt drops once it is
  // gone; what the worker itself uses is copied or shared.
  QPointer<SceneExportService> self(this);
  // Queued calls to one receiver arrive in the order they were posted, so a scene's name, its
  // progress and the final callback reach the GUI thread in sequence. The second test of the
  // pointer covers a service destroyed while the post was waiting.
  auto post = [self](std::function<void(SceneExportService&)> change) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, change = std::move(change)] {
          if (self) change(*self);
        },
        Qt::QueuedConnection);
  };
  const std::stop_token stop = exportTask_->token();
  // The callbacks are copied here, on the calling thread, so replacing them with a setter affects
  // the next run and not this one.
  const Cutter cutter = cutter_;
  ClipLookup lookup = clipLookup_;
  ProxyRefReader readProxyRef = proxyRefReader_;
  VerifiedFileResolver resolveVerified = verifiedFileResolver_;
  // Keeps the context alive for the whole run; the handlers that cut() installs point into it.
  auto cuts = cuts_;

  (void)WorkerPool::shared().submit([=, items = std::move(items), done = std::move(done)]() mutable {
    std::exception_ptr error;
    try {
      const std::size_t n = items.size();
      std::set<fs::path> written;
      for (std::size_t i = 0; i < n; ++i) {
        // The only place the run looks at the stop token. A cancel that arrives during a scene
        // lets that scene finish, and one that arrives during the last scene still ends in
        // success.
        if (stop.stop_requested()) throw CancellationError();
        catalogkit::VideoAsset asset = items[i].asset;
        // The items may have waited behind long cuts, so the record is read again and the
        // destination below follows the fresh one. A vanished clip ends the whole run, but files
        // already written stay listed.
        if (lookup) {
          auto current = lookup(asset.id());
          if (!current) throw ExportError("\"" + asset.relativePath + "\" is no longer in the library.");
          asset = std::move(*current);
        }
        const auto& segment = items[i].segment;
        const auto destination =
            exportDestinationURL(folder, asset, segment.start, segment.end, "", configuration.codec);
        if (!destination) throw ExportError("This clip's export path leads outside the export folder.");
        const QString name = QString::fromStdString(destination->filename().string());
        post([name](SceneExportService& s) { s.setCurrentName(name); });
        // The share of the run done once this item is finished: the second of four items gives 2 /
        // 4 = 0.5. Skipped items count as well, so the bar still ends at 1.
        const double reached = static_cast<double>(i + 1) / static_cast<double>(n);
        // A second scene of the run with the same file, or a finished file to
        // keep, is not cut.
        const bool again = !written.insert(*destination).second;
        if (again || (overwrite == Overwrite::skip && isFinishedExport(*destination))) {
          post([reached](SceneExportService& s) { s.addCompleted({}, reached); });
          continue;
        }
        if (!asset.fileExists())
          post([name](SceneExportService& s) { s.setCurrentName(QStringLiteral("Downloading proxy — ") + name); });
        // A clip with nothing to cut from leaves no empty folders behind.
        const std::optional<fs::path> source = requireSource(asset, readProxyRef, resolveVerified);
        post([name](SceneExportService& s) { s.setCurrentName(name); });
        DestinationFolders folders(destination->parent_path());
        if (cutter) {
          cutter(asset, segment, *destination, configuration, source);
        } else {
          // The bar moves while the scene is written, a posted step per whole percent of the run.
          int shownPercent = static_cast<int>(100.0 * static_cast<double>(i) / static_cast<double>(n));
          cuts->cut(asset, segment, *destination, configuration, source, [&](double share) {
            const double at = (static_cast<double>(i) + std::min(share, 1.0)) / static_cast<double>(n);
            const int percent = static_cast<int>(100.0 * at);
            // Drops steps within the same whole percent, which keeps the GUI thread's queue short.
            // A share of 1 equals reached and is dropped too, because addCompleted sets that value
            // together with the file.
            if (percent <= shownPercent || at >= reached) return;
            shownPercent = percent;
            post([at](SceneExportService& s) {
              s.progress_ = at;
              emit s.progressChanged();
            });
          });
        }
        // Reached only when the cut did not throw; on an error the folders object is destroyed
        // without keep().
        folders.keep();
        // The notices signal goes out after each written scene, whether or not one was added,
        // because the cut appends to the list silently.
        post([file = *destination, reached](SceneExportService& s) {
          s.addCompleted(file, reached);
          emit s.fallbackNoticesChanged();
        });
      }
    } catch (...) {
      error = std::current_exception();
    }
    // The state is reset before the callback runs, so done sees an idle service and may start the
    // next run from inside it. If the service is gone, done is not called.
    post([error, done = std::move(done)](SceneExportService& s) {
      s.isExporting_ = false;
      s.exportTask_.reset();
      emit s.isExportingChanged();
      if (done) done(error);
    });
  });
}

std::string SceneExportService::missingSourceMessage(const catalogkit::VideoAsset& asset) {
  const fs::path clipPath = catalogkit::pathFromFileUrl(asset.url).value_or(fs::path(asset.url));
  return "The original file is missing (it was at " + clipPath.string() + ") and no proxy of it is available.";
}

fs::path SceneExportService::requireSource(const catalogkit::VideoAsset& asset, const ProxyRefReader& readProxyRef,
                                           const VerifiedFileResolver& resolveVerifiedFile) {
  std::optional<fs::path> source = resolveSourceURL(asset, readProxyRef, resolveVerifiedFile);
  if (!source) throw ExportError(missingSourceMessage(asset));
  return std::move(*source);
}

// The clip's own file comes first and needs neither callback. Without a reader the application's
// catalog is opened for the proxy reference; without a resolver no proxy can be used, even if the
// catalog names one.
std::optional<fs::path> SceneExportService::resolveSourceURL(const catalogkit::VideoAsset& asset,
                                                             const ProxyRefReader& readProxyRef,
                                                             const VerifiedFileResolver& resolveVerifiedFile) {
  if (asset.fileExists()) return catalogkit::pathFromFileUrl(asset.url).value_or(fs::path(asset.url));
  const auto ref = readProxyRef ? readProxyRef(asset.id()) : proxyRefFromCatalog(catalogDatabaseURL(), asset.id());
  if (!ref || !ref->isPlayable() || !resolveVerifiedFile) return std::nullopt;
  return resolveVerifiedFile(*ref);
}

// The consented client is asked for once, at the first call, and every later call returns the same
// object.
ExportMessageReporting& applicationExportReporting() {
  static CrashClientExportReporting reporting(consentedCrashReporting());
  return reporting;
}

// An empty fetch must give an empty resolver, because resolveSourceURL tests the resolver itself
// to learn whether proxies can be had.
SceneExportService::VerifiedFileResolver SceneExportService::verifiedFileResolver(LocalCopyFetch fetch) {
  if (!fetch) return {};
  return [fetch = std::move(fetch)](const catalogkit::SyncFileRefs::FileRef& ref) -> std::optional<fs::path> {
    // A reference without a digest passes none instead of an empty string, so the fetch can tell
    // that there is nothing to compare with.
    const std::optional<std::string> digest = ref.sha256.empty() ? std::nullopt : std::optional(ref.sha256);
    // A default stop token never reports a stop, so cancelling the run does not interrupt this
    // wait.
    return fetch(ref.path, digest, std::stop_token());
  };
}

// Every failure, an unreadable catalog included, looks like a clip without a proxy, so the export
// ends with the missing-source message and not a database error.
std::optional<catalogkit::SyncFileRefs::FileRef> SceneExportService::proxyRefFromCatalog(const fs::path& catalogFile,
                                                                                         const Uuid& clip) {
  try {
    if (!fs::exists(catalogFile)) return std::nullopt;
    catalogkit::CatalogStore store(catalogFile);
    return store.syncFileRefs(clip).proxy;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> SceneExportService::resolveBookmark(const QByteArray& data) {
  if (data.isEmpty()) return std::nullopt;
  const auto bookmark = system::FolderBookmark::decode(std::string_view(data.constData(), data.size()));
  if (!bookmark) return std::nullopt;
  const auto resolved = bookmark->resolve();
  if (!resolved) return std::nullopt;
  return resolved->folder;
}

// A bookmark that cannot be resolved falls back to the default folder without a word, just as an
// absent one does.
std::optional<fs::path> SceneExportService::exportFolder(const QByteArray& data, const fs::path& defaultRoot) {
  if (auto folder = resolveBookmark(data)) return folder;
  if (defaultRoot.empty()) return std::nullopt;
  const fs::path folder = defaultRoot / "Vantorel" / "SceneExports";
  // The error code only selects the overloads that do not throw; whether the folder is usable is
  // decided by is_directory.
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // A folder that cannot be made is no export folder: the caller says so instead of failing later.
  if (!fs::is_directory(folder, ignored)) return std::nullopt;
  return folder;
}

// A stored bookmark whose folder has vanished counts as no choice, so the dialog opens again.
// Nothing is written to the defaults unless a bookmark of the chosen folder could be made.
bool SceneExportService::chooseExportFolder(UserDefaults& defaults, FolderDialog& dialog) {
  if (resolveBookmark(defaults.dataValue(QString::fromLatin1(kFolderBookmarkKey)).value_or(QByteArray()))) return true;
  const auto chosen = dialog.chooseFolder(QString::fromUtf8(kFolderPrompt), QString::fromUtf8(kFolderMessage));
  if (!chosen) return false;
  const auto bookmark = system::FolderBookmark::make(*chosen);
  if (!bookmark) return false;
  const std::string data = bookmark->encode();
  // The length is passed explicitly so that zero bytes inside the encoded bookmark are kept.
  defaults.setValue(QString::fromLatin1(kFolderBookmarkKey),
                    QByteArray(data.data(), static_cast<qsizetype>(data.size())));
  return true;
}

}  // namespace vantorel::app
