/*
 * Presents the proxy settings as editable properties and keeps a size estimate for the proxies
 * still to be made. Setters write to the shared settings object, whose change signals come back as
 * this model's own signals and recheck the estimate. The estimate is computed on the worker pool
 * from copied inputs, and only the answer to the latest request is shown. Switching proxies off
 * goes through a confirmation, after which the proxy files are either kept or deleted on the pool.
 */
#include "app/settings/cross_device_proxies_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

#include "app/library/library_value_types.h"
#include "app/pipeline/catalog_database_url.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/settings/grant_originals_access_row.h"
#include "app/settings/proxy_cache_limit_control.h"
#include "app/settings/proxy_pipeline_status.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

using Config = sync_core::ProxyEncodingConfiguration;

CrossDeviceProxiesModel::CrossDeviceProxiesModel(MacProxySettings* settings, AppState* state, Services services,
                                                 ProxyCacheLimitControlModel* cacheLimit,
                                                 GrantOriginalsAccessRowModel* originals,
                                                 ProxyPipelineStatusModel* status, QObject* parent)
    : QObject(parent),
      settings_(settings),
      state_(state),
      services_(std::move(services)),
      cacheLimit_(cacheLimit),
      originals_(originals),
      status_(status) {
  // Gaps in the services are filled before anything else, because the refresh at the end of this
  // constructor already uses the pool, the executor and the catalog path.
  if (services_.catalogDatabaseFile.empty()) services_.catalogDatabaseFile = catalogDatabaseURL();
  if (!services_.pool) services_.pool = &WorkerPool::shared();
  if (!services_.mainExecutor) services_.mainExecutor = &QtMainExecutor::shared();
  if (!services_.printLine) services_.printLine = [](const std::string& line) { std::cout << line << std::endl; };
  for (QObject* child : {static_cast<QObject*>(cacheLimit_), static_cast<QObject*>(originals_),
                         static_cast<QObject*>(status_)}) {
    // Qt parenting ties the lifetime of the three section models to this one.
    if (child) child->setParent(this);
  }
  if (settings) {
    connect(settings, &MacProxySettings::configChanged, this, [this] {
      emit configChanged();
      // Any configuration change arrives here, but a new estimate starts only if a value in its
      // key differs.
      refreshEstimateIfKeyChanged();
    });
    connect(settings, &MacProxySettings::hlsEnabledChanged, this, &CrossDeviceProxiesModel::streamsChanged);
    connect(settings, &MacProxySettings::icloudProxyWritesChanged, this, &CrossDeviceProxiesModel::streamsChanged);
  }
  if (state) connect(state, &AppState::proxyClipIDsChanged, this, &CrossDeviceProxiesModel::refreshEstimateIfKeyChanged);
  refreshEstimateIfKeyChanged();
}

CrossDeviceProxiesModel::~CrossDeviceProxiesModel() = default;

QObject* CrossDeviceProxiesModel::cacheLimitObject() const { return cacheLimit_; }
QObject* CrossDeviceProxiesModel::originalsObject() const { return originals_; }
QObject* CrossDeviceProxiesModel::statusObject() const { return status_; }

Config CrossDeviceProxiesModel::config() const { return settings_ ? settings_->config() : Config{}; }

// Edits a copy of the current configuration and stores it whole, so fields the change does not
// touch keep their values. Without a settings object nothing happens.
void CrossDeviceProxiesModel::update(const std::function<void(Config&)>& change) {
  if (!settings_) return;
  Config next = settings_->config();
  change(next);
  settings_->setConfig(next);  // publishes, then persists
}

void CrossDeviceProxiesModel::setEnabled(bool on) {
  if (on) {
    if (!enabled()) update([](Config& c) { c.enabled = true; });
    return;
  }
  // The switch stays on until the dialog's choice turns it off.
  if (enabled()) setShowDisableConfirm(true);
  // The value has not changed, but the control may already have flipped itself; this signal makes
  // its binding read the true state again.
  emit configChanged();
}

void CrossDeviceProxiesModel::setShowDisableConfirm(bool show) {
  if (show == showDisableConfirm_) return;
  showDisableConfirm_ = show;
  emit showDisableConfirmChanged();
}

// The enum value serves as the list index, so the order of kAllResolutionTiers has to match the
// enum's values for the getter and the setter to agree. The quality pair below relies on the same
// match.
int CrossDeviceProxiesModel::resolutionIndex() const { return static_cast<int>(config().resolutionTier); }

void CrossDeviceProxiesModel::setResolutionIndex(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(sync_core::kAllResolutionTiers))) return;
  update([index](Config& c) { c.resolutionTier = sync_core::kAllResolutionTiers[index]; });
}

int CrossDeviceProxiesModel::qualityIndex() const { return static_cast<int>(config().quality); }

void CrossDeviceProxiesModel::setQualityIndex(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(sync_core::kAllQualityPresets))) return;
  update([index](Config& c) { c.quality = sync_core::kAllQualityPresets[index]; });
}

void CrossDeviceProxiesModel::setCustomBitrate(bool on) {
  update([on](Config& c) {
    if (on) {
      // Switching on when a bitrate is already set keeps that number; the default fills only an
      // empty one.
      if (!c.overrideBitrateMbps) c.overrideBitrateMbps = kDefaultCustomMbps;
    } else {
      c.overrideBitrateMbps.reset();
    }
  });
}

void CrossDeviceProxiesModel::setBitrateMbps(double mbps) {
  // NaN, infinities and negative numbers are stored as 0, which still counts as a set override;
  // only setCustomBitrate(false) removes it.
  const double stored = std::isfinite(mbps) && mbps > 0 ? mbps : 0;
  update([stored](Config& c) { c.overrideBitrateMbps = stored; });
}

QString CrossDeviceProxiesModel::bitrateText() const {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, bitrateMbps());
  return ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QStringLiteral("0");
}

void CrossDeviceProxiesModel::setBitrateText(const QString& text) {
  // The field shows a point; one typed comma reads as the point too, as a person used to decimal
  // commas writes it.
  std::string typed = text.trimmed().toStdString();
  // "12,5" becomes "12.5". Text with a point or with several commas is left alone, so "1,234.5"
  // stops parsing at the comma and yields 0.
  if (typed.find('.') == std::string::npos && std::count(typed.begin(), typed.end(), ',') == 1) {
    typed[typed.find(',')] = '.';
  }
  double value = 0;
  const char* end = typed.data() + typed.size();
  const auto [ptr, ec] = std::from_chars(typed.data(), end, value, std::chars_format::fixed);
  // The whole text must be a number: "8 Mbps" parses 8 but leaves a rest, so it stores 0, as does
  // an empty field.
  setBitrateMbps(ec == std::errc() && ptr == end ? value : 0);
}

void CrossDeviceProxiesModel::setPreserveGradingLatitude(bool on) {
  update([on](Config& c) { c.preserveGradingLatitude = on; });
}

bool CrossDeviceProxiesModel::hlsEnabled() const { return settings_ ? settings_->hlsEnabled() : true; }
void CrossDeviceProxiesModel::setHlsEnabled(bool on) {
  if (settings_) settings_->setHlsEnabled(on);
}
bool CrossDeviceProxiesModel::icloudProxyWrites() const { return settings_ && settings_->icloudProxyWrites(); }
void CrossDeviceProxiesModel::setIcloudProxyWrites(bool on) {
  if (settings_) settings_->setIcloudProxyWrites(on);
}

void CrossDeviceProxiesModel::turnOff() {
  setShowDisableConfirm(false);
  update([](Config& c) { c.enabled = false; });
}

void CrossDeviceProxiesModel::turnOffProxiesKeep() { turnOff(); }

void CrossDeviceProxiesModel::turnOffProxiesAndDelete() {
  turnOff();
  const auto userId = services_.userId ? services_.userId() : std::nullopt;
  // Without a signed-in id there is nothing to address the deletion to; proxies are off by then
  // all the same.
  if (!userId || !services_.deleteAllProxies) return;
  // Many files and a catalog pass: off the GUI thread, with the line written once it is done.
  auto printLine = services_.printLine;
  // The callback holds its own copy of the printer and not this model, so it can run after the
  // model is gone.
  services_.deleteAllProxies(*userId, [printLine](std::optional<int> removed) {
    if (removed) printLine("[Proxy] removed " + std::to_string(*removed) + " proxy files on opt-out");
  });
}

std::function<void(const std::string&, std::function<void(std::optional<int>)>)>
CrossDeviceProxiesModel::deleteAllProxiesOnPool(MacProxyWorker* worker, std::function<ProxyFileSync()> fileSync,
                                                WorkerPool* pool, MainExecutor* mainExecutor) {
  if (!pool) pool = &WorkerPool::shared();
  if (!mainExecutor) mainExecutor = &QtMainExecutor::shared();
  QPointer<MacProxyWorker> ref(worker);
  return [ref, fileSync, pool, mainExecutor](const std::string& userId, std::function<void(std::optional<int>)> done) {
    if (!ref) return done(std::nullopt);
    // The job is built on the calling thread, where the worker and the file sync source are read;
    // only the finished job moves to the pool.
    auto job = ref->proxyRemovalJob(userId, fileSync ? fileSync() : ProxyFileSync{});
    pool->submit([job] { return job(); })
        .onReady(*mainExecutor, [ref, done](Future<std::optional<int>> removed) {
          const auto count = removed.get();
          // Back on the main executor the worker may be gone, hence the second check. Its pending
          // uploads are dropped only when the removal returned a count.
          if (count && ref) ref->forgetPendingUploads();
          // A catalog that did not open removed nothing, as the worker's own call reports it.
          done(count.value_or(0));
        });
  };
}

CrossDeviceProxiesModel::IdSet CrossDeviceProxiesModel::proxyClipIDs() const {
  return state_ ? state_->proxyClipIDs() : IdSet{};
}

std::string CrossDeviceProxiesModel::decimalText(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Whole numbers gain a fraction, so 8 gives "8.0". Text with a point or an exponent stays as it
  // is, and the "n" leaves "inf" and "nan" alone.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Joins the inputs that trigger a new estimate. A missing override is written as -1.0, which
// cannot be confused with a bitrate from setBitrateMbps(), as that stores nothing below 0. The
// clip ids enter as their count only.
std::string CrossDeviceProxiesModel::estimateKey() const {
  const Config c = config();
  return std::string(c.enabled ? "true" : "false") + "-" + std::string(sync_core::toRaw(c.resolutionTier)) + "-" +
         std::string(sync_core::toRaw(c.quality)) + "-" + decimalText(c.overrideBitrateMbps.value_or(-1.0)) + "-" +
         (c.preserveGradingLatitude ? "true" : "false") + "-" + std::to_string(proxyClipIDs().size());
}

void CrossDeviceProxiesModel::refreshEstimateIfKeyChanged() {
  const std::string key = estimateKey();
  if (estimateKey_ == key) return;
  estimateKey_ = key;
  // Raised before the enabled check, so switching proxies off also outdates an estimate still
  // running. If request 1 is on the pool when request 2 starts, the answer to 1 finds generation 2
  // and is dropped.
  const std::uint64_t generation = ++estimateGeneration_;
  const Config c = config();
  if (!c.enabled) {
    estimateBytes_.reset();
    emit estimateChanged();
    return;
  }
  // The shown value stays until the new one arrives.
  std::weak_ptr<int> alive = alive_;
  ++estimatesInFlight_;
  services_.pool
      ->submit([c, ids = proxyClipIDs(), file = services_.catalogDatabaseFile] {
        return estimateProxyLibraryBytes(c, ids, file);
      })
      .onReady(*services_.mainExecutor, [this, alive, generation](Future<std::int64_t> bytes) {
        const std::int64_t value = bytes.get();
        // This check has to come before any member is used, since the model may have been
        // destroyed while the pool worked.
        if (alive.expired()) return;
        // Outdated answers are counted down too, so this stands before the generation check.
        --estimatesInFlight_;
        if (generation != estimateGeneration_) return;
        estimateBytes_ = value;
        emit estimateChanged();
      });
}

QString CrossDeviceProxiesModel::estimateText() const {
  if (!estimateBytes_) return QStringLiteral("Estimating library size…");
  return QStringLiteral("Estimated proxy library: ≈") + QString::fromStdString(formatByteCount(*estimateBytes_)) +
         QStringLiteral(" more in the cloud drive");
}

std::int64_t CrossDeviceProxiesModel::estimateProxyLibraryBytes(const Config& config, const IdSet& proxyClipIDs,
                                                                const std::filesystem::path& catalogDatabaseFile) {
  std::unique_ptr<catalogkit::CatalogStore> store;
  try {
    store = std::make_unique<catalogkit::CatalogStore>(catalogDatabaseFile);
  } catch (const std::exception&) {
    // An estimate is only informative, so a catalog that does not open counts as 0 bytes instead
    // of raising an error.
    return 0;
  }
  std::vector<catalogkit::VideoAsset> clips;
  try {
    clips = store->allAssetsLightweight();
  } catch (const std::exception&) {
    clips.clear();
  }
  // Clips that already have a proxy are left out, which is why the text speaks of how much "more"
  // the drive will hold.
  std::erase_if(clips, [&](const catalogkit::VideoAsset& clip) { return proxyClipIDs.contains(clip.id()); });
  const long double total =
      static_cast<long double>(catalogkit::VideoAsset::estimatedProxyBytes(clips, config)) * kEstimateOverhead;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // llround has no defined result beyond its range, so large totals are capped first. Where long
  // double is no wider than double, kMax rounds up to 2^63, and >= still catches that value.
  if (total >= static_cast<long double>(kMax)) return kMax;
  return static_cast<std::int64_t>(std::llround(total));
}

}  // namespace vantorel::app
