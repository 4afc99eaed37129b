#include "app/shell/launch_sequence.h"

#include <sys/statvfs.h>

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "app/pipeline/pipeline_service.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/catalog_configuration.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

using catalogkit::CatalogConfiguration;
using catalogkit::ModelTier;
using catalogkit::SearchStage;
using Stage = catalogkit::VideoProcessingPipeline::ModelPrefetchStage;

namespace launch {

double downloadEstimateGB(std::string_view modelIdentifier) {
  static constexpr std::array<std::pair<std::string_view, double>, 4> kEstimates{{
      {"embedding", 2.7},
      {"e2b", 6},
      {"e4b", 9},
      {"12b", 13},
  }};
  const std::string lowered = text::asciiLowercased(modelIdentifier);
  for (const auto& [part, gigabytes] : kEstimates) {
    if (lowered.find(part) != std::string::npos) return gigabytes;
  }
  return 6;
}

std::optional<QString> lowDiskWarning(std::optional<double> freeGB, double estimateGB) {
  if (!freeGB || *freeGB >= kFreeSpaceMargin * estimateGB) return std::nullopt;
  char text[256];
  std::snprintf(text, sizeof text,
                "Low disk space — about %.0f GB needed, %.0f GB free. Free up "
                "space to avoid a failed setup.",
                estimateGB, *freeGB);
  return QString::fromUtf8(text);
}

Tiers readTiers(const UserDefaults& defaults) {
  const QString base = defaults.stringValue("settings.model.tier", QStringLiteral("medium"));
  return {
      PipelineService::tierFromText(base),
      PipelineService::tierFromText(defaults.stringValue("settings.model.processingTier", base)),
      PipelineService::tierFromText(defaults.stringValue("settings.model.directorTier", base)),
  };
}

std::vector<std::string> requiredModels(bool cloudDescription, ModelTier processing) {
  const CatalogConfiguration configuration =
      CatalogConfiguration::defaults().applyingModelTiers(processing, processing);
  if (cloudDescription) return {configuration.embedding.modelIdentifier};
  return {configuration.vlm.modelIdentifier, configuration.embedding.modelIdentifier};
}

QString requiredModelName(const std::string& identifier) {
  return identifier == CatalogConfiguration::defaults().embedding.modelIdentifier ? QStringLiteral("Embedding Model")
                                                                                   : QStringLiteral("Vision AI");
}

QString modelDownloadErrorMessage(const QString& reason) {
  // A reason that ends its own sentence does not get a second full stop.
  QString text = reason.trimmed();
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return QStringLiteral("The on-device models could not be downloaded: ") + text +
         QStringLiteral(". They download at the next start, or from Settings › Processing.");
}

QString modelPhaseMessage(Stage stage, bool ready, bool firstRunDownload) {
  QString name;
  switch (stage) {
    case Stage::vision:
      name = QStringLiteral("Vision AI");
      break;
    case Stage::formatter:
      name = QStringLiteral("Frame Formatter");
      break;
    case Stage::embedding:
      name = QStringLiteral("Embedding Model");
      break;
    case Stage::folderPlanner:
      name = QStringLiteral("Folder Planner");
      break;
  }
  if (ready) return name + QStringLiteral(" ready");
  return (firstRunDownload ? QStringLiteral("Downloading ") : QStringLiteral("Loading ")) + name + QStringLiteral("…");
}

void applyModelDownloadProgress(LaunchValues& values, double mainShare, double fraction) {
  values.downloadFraction = fraction;
  values.prefetchProgress = mainShare * fraction;
}

void applyPlannerProgress(LaunchValues& values, double mainShare, double plannerShare, double fraction) {
  values.prefetchMessage = QStringLiteral("Downloading Folder Planner…");
  values.prefetchProgress = mainShare + plannerShare * fraction;
}

void applyEmbeddingDownloadProgress(LaunchValues& values, double fraction) {
  values.downloadFraction = fraction;
  values.prefetchProgress = kEmbeddingOnlyShare * fraction;
}

void applySearchWarmupStage(LaunchValues& values, const SearchStage& stage) {
  const auto step = [&values](const char* message) {
    values.prefetchMessage = QString::fromUtf8(message);
    values.prefetchProgress += kStep;
  };
  switch (stage.kind()) {
    case SearchStage::Kind::toolCall:
      values.prefetchMessage =
          QStringLiteral("Calling tool: ") + QString::fromStdString(stage.text()) + QStringLiteral("…");
      break;
    case SearchStage::Kind::error:
      values.prefetchMessage = QStringLiteral("Search warm-up failed: ") + QString::fromStdString(stage.text());
      break;
    case SearchStage::Kind::warmupStart:
      values.prefetchMessage = QStringLiteral("Loading search models…");
      break;
    case SearchStage::Kind::warmupComplete:
      step("Search models ready");
      break;
    case SearchStage::Kind::embedding:
      step("Embedding query model…");
      break;
    case SearchStage::Kind::ranking:
      step("Ranking search indices…");
      break;
    case SearchStage::Kind::reranking:
      step("Downloading reranker model…");
      break;
    case SearchStage::Kind::thinking:
      step("Thinking…");
      break;
    case SearchStage::Kind::responding:
      step("Responding…");
      break;
    case SearchStage::Kind::done:
      step("Search warm-up done");
      values.prefetchProgress = std::min(values.prefetchProgress, 1.0);
      break;
  }
}

void applyDownloadEstimate(LaunchValues& values, std::optional<double> freeGB, double estimateGB) {
  values.isFirstRunDownload = true;
  values.downloadEstimateGB = estimateGB;
  if (auto warning = lowDiskWarning(freeGB, estimateGB)) values.diskWarning = std::move(warning);
}

std::optional<double> freeGigabytesAt(const std::filesystem::path& folder) {
  struct statvfs volume {};
  if (statvfs(folder.c_str(), &volume) != 0) return std::nullopt;
  return double(volume.f_bavail) * double(volume.f_frsize) / double(1ULL << 30);
}

}  // namespace launch

struct LaunchSequence::Run {
  std::int64_t describedClips = 0;
  std::vector<std::string> missing;
  double missingGB = 0;
  double downloadedGB = 0;
  double mainShare = launch::kMainShare;
  double plannerShare = launch::kPlannerShare;
  Done done;
};

void LaunchSequence::useModelHub(Services& services, std::filesystem::path cacheRoot,
                                 std::function<catalogkit::HubClientDownloader()> makeDownloader) {
  services.isModelDownloaded = [cacheRoot](const std::string& identifier) {
    return catalogkit::ModelHub::isModelDownloadedIn(cacheRoot, identifier);
  };
  services.freeSpaceGB = [cacheRoot] { return launch::freeGigabytesAt(cacheRoot); };
  services.downloadModel = [makeDownloader = std::move(makeDownloader)](
                               const std::string& identifier, Fraction progress,
                               std::function<void(std::optional<std::string>)> done, std::stop_token stop) {
    (void)WorkerPool::shared().submit(
        [makeDownloader, identifier, progress = std::move(progress), done = std::move(done), stop] {
          try {
            catalogkit::ModelHub::downloadWith(makeDownloader(), identifier, progress, stop);
          } catch (const std::exception& error) {
            done(std::string(error.what()));
            return;
          }
          done(std::nullopt);
        });
  };
}

LaunchSequence::LaunchSequence(Services services, UserDefaults& defaults, MainExecutor& executor, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      defaults_(defaults),
      executor_(executor),
      self_(std::make_shared<LaunchSequence*>(this)) {}

LaunchSequence::~LaunchSequence() = default;

void LaunchSequence::Poster::operator()(std::function<void(LaunchSequence&)> work) const {
  executor->post([weak = sequence, work = std::move(work)] {
    if (const auto self = weak.lock()) work(**self);
  });
}

void LaunchSequence::update(const std::function<void(LaunchValues&)>& change) {
  change(values_);
  emit valuesChanged();
}

void LaunchSequence::setPrefetching(bool prefetching) {
  if (values_.isPrefetching == prefetching) return;
  update([prefetching](LaunchValues& values) { values.isPrefetching = prefetching; });
}

void LaunchSequence::stop(Done stopped) {
  stop_.request_stop();
  if (outstanding_ == 0) {
    if (stopped) stopped();
    return;
  }
  if (stopped) stopped_.push_back(std::move(stopped));
}

bool LaunchSequence::ended() {
  --outstanding_;
  if (!stop_.stop_requested()) return false;
  if (outstanding_ == 0) {
    for (Done& stopped : std::exchange(stopped_, {})) stopped();
  }
  return true;
}

void LaunchSequence::run(Done done) {
  if (running_ || stop_.stop_requested()) return;
  running_ = true;
  auto run = std::make_shared<Run>();
  run->done = std::move(done);
  update([](LaunchValues& values) {
    values.prefetchProgress = 0;
    values.isPrefetching = true;
  });
  if (!services_.restoreSession) {
    countClips(run);
    return;
  }
  services_.restoreSession([post = poster(), run] { post([run](LaunchSequence& self) { self.countClips(run); }); });
}

void LaunchSequence::countClips(const std::shared_ptr<Run>& run) {
  if (services_.configureCloudProcessing) services_.configureCloudProcessing();
  if (!services_.countDescribedClips) {
    prepareModels(run);
    return;
  }
  services_.countDescribedClips([post = poster(), run](std::int64_t count) {
    post([run, count](LaunchSequence& self) {
      run->describedClips = count;
      self.prepareModels(run);
    });
  });
}

void LaunchSequence::prepareModels(const std::shared_ptr<Run>& run) {
  if (stop_.stop_requested()) return;
  if (!defaults_.boolValue("hasSeenOnboarding", false)) {
    update([](LaunchValues& values) { values.prefetchProgress = launch::kOnboardingNotSeenProgress; });
    warmUp(run);
    return;
  }
  // The cloud describes only for a signed-in account; otherwise every run is on-device, and
  // its models must be here.
  const bool cloudDescription = defaults_.stringValue("settings.cloud.descriptionBackend", "local") == "cloud" &&
                                services_.cloudAccountReady && services_.cloudAccountReady();
  const launch::Tiers tiers = launch::readTiers(defaults_);
  std::vector<std::string> missing;
  for (const std::string& identifier : launch::requiredModels(cloudDescription, tiers.processing)) {
    if (!services_.isModelDownloaded(identifier)) missing.push_back(identifier);
  }
  if (!missing.empty()) {
    double estimate = 0;
    for (const std::string& identifier : missing) estimate += launch::downloadEstimateGB(identifier);
    const std::optional<double> free = services_.freeSpaceGB ? services_.freeSpaceGB() : std::nullopt;
    update([&](LaunchValues& values) { launch::applyDownloadEstimate(values, free, estimate); });
    run->missing = missing;
    run->missingGB = estimate;
  }
  if (cloudDescription) {
    prepareEmbeddingOnly(run);
  } else {
    prepareLocal(run);
  }
}

void LaunchSequence::prepareEmbeddingOnly(const std::shared_ptr<Run>& run) {
  update([](LaunchValues& values) {
    values.prefetchMessage = (values.isFirstRunDownload ? QStringLiteral("Downloading") : QStringLiteral("Loading")) +
                             QStringLiteral(" Embedding Model…");
  });
  const std::string identifier = CatalogConfiguration::defaults().embedding.modelIdentifier;
  const auto ready = [run](LaunchSequence& self, const std::optional<std::string>& error) {
    self.update([&error](LaunchValues& values) {
      // A failed download says so; the launch still ends.
      values.prefetchMessage =
          error ? QStringLiteral("Embedding Model download failed: ") + QString::fromStdString(*error)
                : QStringLiteral("Embedding Model ready");
      if (error) values.modelDownloadError = QString::fromStdString(*error);
      values.prefetchProgress = launch::kEmbeddingOnlyShare;
    });
    self.warmUp(run);
  };
  if (services_.isModelDownloaded(identifier)) {
    ready(*this, std::nullopt);
    return;
  }
  began();
  services_.downloadModel(
      identifier,
      [post = poster()](double fraction) {
        post([fraction](LaunchSequence& self) {
          self.update([fraction](LaunchValues& values) { launch::applyEmbeddingDownloadProgress(values, fraction); });
        });
      },
      [post = poster(), ready](std::optional<std::string> error) {
        post([ready, error = std::move(error)](LaunchSequence& self) {
          if (!self.ended()) ready(self, error);
        });
      },
      stop_.get_token());
}

void LaunchSequence::prepareLocal(const std::shared_ptr<Run>& run) {
  if (values_.isFirstRunDownload) {
    run->mainShare = launch::kFirstRunMainShare;
    run->plannerShare = launch::kFirstRunPlannerShare;
  }
  // The missing models come first, on this sequence's own hub client, so that a quit stops
  // them and a failure is known by its reason; the prefetch then finds them in the cache.
  if (!run->missing.empty() && services_.downloadModel) {
    downloadMissing(run, 0);
    return;
  }
  prefetchLocal(run);
}

void LaunchSequence::downloadMissing(const std::shared_ptr<Run>& run, std::size_t index) {
  if (stop_.stop_requested()) return;
  if (index == run->missing.size()) {
    prefetchLocal(run);
    return;
  }
  const std::string identifier = run->missing[index];
  const double gigabytes = launch::downloadEstimateGB(identifier);
  const double before = run->downloadedGB / run->missingGB;
  const double share = gigabytes / run->missingGB;
  const QString name = launch::requiredModelName(identifier);
  update([&name](LaunchValues& values) {
    values.prefetchMessage = QStringLiteral("Downloading ") + name + QStringLiteral("…");
  });
  const double mainShare = run->mainShare;
  began();
  services_.downloadModel(
      identifier,
      [post = poster(), mainShare, before, share](double fraction) {
        post([=](LaunchSequence& self) {
          self.update([&](LaunchValues& values) {
            launch::applyModelDownloadProgress(values, mainShare, before + share * fraction);
          });
        });
      },
      [post = poster(), run, index, gigabytes, name](std::optional<std::string> error) {
        post([=](LaunchSequence& self) {
          if (self.ended()) return;
          if (!error) {
            run->downloadedGB += gigabytes;
            self.downloadMissing(run, index + 1);
            return;
          }
          // The launch still ends; the error row says what happened, and the next start
          // tries again.
          self.update([&](LaunchValues& values) {
            values.prefetchMessage = name + QStringLiteral(" download failed: ") + QString::fromStdString(*error);
            values.modelDownloadError = QString::fromStdString(*error);
            values.prefetchProgress = run->mainShare + run->plannerShare;
          });
          self.warmUp(run);
        });
      },
      stop_.get_token());
}

void LaunchSequence::prefetchLocal(const std::shared_ptr<Run>& run) {
  const double mainShare = run->mainShare;
  const double plannerShare = run->plannerShare;
  PrefetchReceivers receivers;
  const Poster post = poster();
  receivers.phase = [post](Stage stage, bool ready) {
    post([stage, ready](LaunchSequence& self) {
      self.update([stage, ready](LaunchValues& values) {
        values.prefetchMessage = launch::modelPhaseMessage(stage, ready, values.isFirstRunDownload);
      });
    });
  };
  // What this launch fetched itself the pipeline only loads; its own download reports would move
  // the bar back.
  const bool fetched = !run->missing.empty() && services_.downloadModel;
  receivers.download = [post, mainShare, fetched](double fraction) {
    if (fetched) return;
    post([mainShare, fraction](LaunchSequence& self) {
      self.update([&](LaunchValues& values) { launch::applyModelDownloadProgress(values, mainShare, fraction); });
    });
  };
  receivers.planner = [post, mainShare, plannerShare](double fraction) {
    post([mainShare, plannerShare, fraction](LaunchSequence& self) {
      self.update(
          [&](LaunchValues& values) { launch::applyPlannerProgress(values, mainShare, plannerShare, fraction); });
    });
  };
  receivers.stop = stop_.get_token();
  began();
  services_.prefetchModels(std::move(receivers), [post, run](std::vector<std::string> warnings) {
    post([run, warnings = std::move(warnings)](LaunchSequence& self) {
      if (self.ended()) return;
      self.update([&](LaunchValues& values) {
        values.prefetchProgress = run->mainShare + run->plannerShare;
        // The launch still ends; the loading screen's one line says the first thing not ready,
        // and the error row after it all of them.
        if (!warnings.empty()) {
          QStringList sentences;
          for (const std::string& warning : warnings) sentences << QString::fromStdString(warning);
          values.modelWarning = sentences.join(QLatin1Char(' '));
          values.prefetchMessage = sentences.front();
        }
      });
      self.warmUp(run);
    });
  });
}

void LaunchSequence::warmUp(const std::shared_ptr<Run>& run) {
  if (stop_.stop_requested()) return;
  if (run->describedClips < 1 || !services_.warmUpSearch) {
    finish(run);
    return;
  }
  services_.warmUpSearch(
      [post = poster()](SearchStage stage) {
        post([stage = std::move(stage)](LaunchSequence& self) {
          self.update([&stage](LaunchValues& values) { launch::applySearchWarmupStage(values, stage); });
        });
      },
      [post = poster(), run] { post([run](LaunchSequence& self) { self.finish(run); }); });
}

void LaunchSequence::finish(const std::shared_ptr<Run>& run) {
  update([](LaunchValues& values) {
    values.prefetchProgress = 1.0;
    values.isPrefetching = false;
  });
  running_ = false;
  if (services_.finished) services_.finished();
  emit runFinished();
  if (run->done) run->done();
}

}  // namespace vantorel::app
