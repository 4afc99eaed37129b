#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include "catalogkit/data/model_tier.h"
#include "catalogkit/models/model_hub.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/search/search_stage.h"

namespace vantorel {
class MainExecutor;
}

namespace vantorel::app {

class UserDefaults;

// What the loading screen shows while the launch sequence runs. Only the
// sequence (and the onboarding hand-over, which sets isPrefetching) writes
// them.
struct LaunchValues {
  bool isPrefetching = true;
  QString prefetchMessage = QStringLiteral("Preparing models…");
  double prefetchProgress = 0;
  bool isFirstRunDownload = false;
  double downloadEstimateGB = 0;
  double downloadFraction = 0;
  std::optional<QString> diskWarning;
  // Why the models this launch needed could not be downloaded, when they could not.
  std::optional<QString> modelDownloadError;
  // What the pipeline's prefetch found not ready (its warnings, one sentence each), when it did.
  std::optional<QString> modelWarning;
};

namespace launch {

inline constexpr double kTotalPrefetchSteps = 10;
inline constexpr double kStep = 1.0 / kTotalPrefetchSteps;
inline constexpr double kOnboardingNotSeenProgress = 4 / kTotalPrefetchSteps;
inline constexpr double kFirstRunMainShare = 0.88;
inline constexpr double kMainShare = 3 / kTotalPrefetchSteps;
inline constexpr double kFirstRunPlannerShare = 0.07;
inline constexpr double kPlannerShare = 1 / kTotalPrefetchSteps;
inline constexpr double kEmbeddingOnlyShare = 0.95;
inline constexpr double kFreeSpaceMargin = 1.2;

// Gigabytes a missing model is expected to take, by its identifier
// (case-insensitive).
double downloadEstimateGB(std::string_view modelIdentifier);
// "Low disk space — about 12 GB needed, 12 GB free. …" when the free space is
// known and below 1.2 times the estimate.
std::optional<QString> lowDiskWarning(std::optional<double> freeGB, double estimateGB);

// The tiers as the settings hold them: a missing base tier is medium; a missing
// processing or director tier is the base tier; unknown text is medium.
struct Tiers {
  catalogkit::ModelTier base = catalogkit::ModelTier::medium;
  catalogkit::ModelTier processing = catalogkit::ModelTier::medium;
  catalogkit::ModelTier director = catalogkit::ModelTier::medium;
};
Tiers readTiers(const UserDefaults& defaults);

// The models that must be on this machine before processing: the embedding
// model only when the description runs in the cloud, else the description
// model, then the embedding model.
std::vector<std::string> requiredModels(bool cloudDescription, catalogkit::ModelTier processing);
// The name the loading screen gives a required model: "Vision AI" for the description model,
// "Embedding Model" for the embedding model.
QString requiredModelName(const std::string& identifier);
// What the main window's error row says when the models could not be downloaded.
QString modelDownloadErrorMessage(const QString& reason);

// The message for a model group starting or done: "Vision AI ready",
// "Downloading Embedding Model…", "Loading Folder Planner…".
QString modelPhaseMessage(catalogkit::VideoProcessingPipeline::ModelPrefetchStage stage, bool ready,
                          bool firstRunDownload);

// The progress receivers' effect on the launch values (M and P are the main and
// planner shares).
void applyModelDownloadProgress(LaunchValues& values, double mainShare, double fraction);
void applyPlannerProgress(LaunchValues& values, double mainShare, double plannerShare, double fraction);
void applyEmbeddingDownloadProgress(LaunchValues& values, double fraction);
void applySearchWarmupStage(LaunchValues& values, const catalogkit::SearchStage& stage);
void applyDownloadEstimate(LaunchValues& values, std::optional<double> freeGB, double estimateGB);

// Free gigabytes (2^30 bytes) for an unprivileged user on the volume of `folder`, or nothing
// when it cannot be read. The launch measures the model cache's volume, where downloads land
// (on Linux it may be another volume than application support's).
std::optional<double> freeGigabytesAt(const std::filesystem::path& folder);

}  // namespace launch

// The launch sequence: restores the session, counts the described clips, and
// once the onboarding has been finished makes sure the models are there
// (downloading the missing ones) before warming the search models. Runs on the
// main thread; every wait is a continuation, so the event loop keeps running
// (the loading screen animates). What the services report from their own
// threads is posted to the main thread in order, ahead of the continuation that
// follows it.
class LaunchSequence final : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void()>;
  using Fraction = std::function<void(double)>;
  using PrefetchDone = std::function<void(std::vector<std::string> warnings)>;
  struct PrefetchReceivers {
    catalogkit::VideoProcessingPipeline::PrefetchStageHandler phase;
    Fraction download;
    Fraction planner;
    std::stop_token stop;  // set once the process is quitting
  };

  // The services the sequence waits for. A callback may be called on any
  // thread, once.
  struct Services {
    std::function<void(Done)> restoreSession;
    // Step 4, on the main thread (the caller reads the account and the
    // settings).
    std::function<void()> configureCloudProcessing;
    // Off the main thread; any failure counts as 0.
    std::function<void(std::function<void(std::int64_t)>)> countDescribedClips;
    std::function<bool(const std::string&)> isModelDownloaded;
    // Free gigabytes on the model cache's volume, or nothing when unknown.
    std::function<std::optional<double>()> freeSpaceGB;
    // Whether a cloud description can run: a signed-in account with an API client. Without
    // one every run falls back to on-device, so the on-device models are prepared.
    std::function<bool()> cloudAccountReady;
    // Ends with the error's text on failure (a stop ends it early, as a failure).
    std::function<void(const std::string& identifier, Fraction progress,
                       std::function<void(std::optional<std::string> error)>, std::stop_token stop)>
        downloadModel;
    // Ends with the prefetch's warnings: the models it found not ready, one sentence each.
    std::function<void(PrefetchReceivers, PrefetchDone)> prefetchModels;
    std::function<void(std::function<void(catalogkit::SearchStage)>, Done)> warmUpSearch;
    // Step 12's window work (constraints, scrollers), after isPrefetching is
    // cleared.
    std::function<void()> finished;
  };

  // Fills in the model services over a model cache and a hub: presence in the cache, free space
  // on the cache's volume, and downloads on the worker pool.
  static void useModelHub(Services& services, std::filesystem::path cacheRoot,
                          std::function<catalogkit::HubClientDownloader()> makeDownloader);

  LaunchSequence(Services services, UserDefaults& defaults, MainExecutor& executor, QObject* parent = nullptr);
  ~LaunchSequence() override;

  const LaunchValues& values() const { return values_; }
  // The onboarding hand-over shows the loading screen again at once.
  void setPrefetching(bool prefetching);

  // Runs the sequence once; `done` (may be empty) follows step 12. A run
  // started while one is going is ignored.
  void run(Done done = {});
  bool isRunning() const { return running_; }

  // The quit: the running download or prefetch is told to stop, the sequence goes no further,
  // and `stopped` is called on the main thread once no service call is left running (at once
  // when none is).
  void stop(Done stopped);

 signals:
  void valuesChanged();
  void runFinished();

 private:
  struct Run;
  // Posts to the main thread on behalf of the sequence; what services keep may
  // outlive it, so they hold this, never the sequence itself.
  struct Poster {
    MainExecutor* executor;
    std::weak_ptr<LaunchSequence*> sequence;
    void operator()(std::function<void(LaunchSequence&)> work) const;
  };
  Poster poster() const { return {&executor_, self_}; }
  void update(const std::function<void(LaunchValues&)>& change);
  void countClips(const std::shared_ptr<Run>& run);
  void prepareModels(const std::shared_ptr<Run>& run);
  void prepareEmbeddingOnly(const std::shared_ptr<Run>& run);
  void prepareLocal(const std::shared_ptr<Run>& run);
  void warmUp(const std::shared_ptr<Run>& run);
  void finish(const std::shared_ptr<Run>& run);
  void downloadMissing(const std::shared_ptr<Run>& run, std::size_t index);
  void prefetchLocal(const std::shared_ptr<Run>& run);
  // A service call began or ended; the last to end after a stop reports it.
  void began() { ++outstanding_; }
  bool ended();

  Services services_;
  UserDefaults& defaults_;
  MainExecutor& executor_;
  LaunchValues values_;
  bool running_ = false;
  std::stop_source stop_;
  int outstanding_ = 0;
  std::vector<Done> stopped_;
  // Posts made after the sequence is gone are dropped.
  std::shared_ptr<LaunchSequence*> self_;
};

}  // namespace vantorel::app
