#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/uuid.h"
#include "sync_core/proxy_encoding_configuration.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

class AppState;
class GrantOriginalsAccessRowModel;
class MacProxyWorker;
struct ProxyFileSync;
class MacProxySettings;
class ProxyCacheLimitControlModel;
class ProxyPipelineStatusModel;

// The cross-device proxies half of the cloud sync card: the main switch and its opt-out
// dialog, the encoding choices, the stream and cloud-drive boxes, and the storage estimate,
// which opens a catalog connection of its own on the worker pool. The three rows below it are
// children handed in by the card. Lives on the GUI thread.
class CrossDeviceProxiesModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY configChanged)
  Q_PROPERTY(bool showDisableConfirm READ showDisableConfirm WRITE setShowDisableConfirm NOTIFY showDisableConfirmChanged)
  Q_PROPERTY(int resolutionIndex READ resolutionIndex WRITE setResolutionIndex NOTIFY configChanged)
  Q_PROPERTY(int qualityIndex READ qualityIndex WRITE setQualityIndex NOTIFY configChanged)
  Q_PROPERTY(bool customBitrate READ customBitrate WRITE setCustomBitrate NOTIFY configChanged)
  Q_PROPERTY(double bitrateMbps READ bitrateMbps WRITE setBitrateMbps NOTIFY configChanged)
  Q_PROPERTY(QString bitrateText READ bitrateText NOTIFY configChanged)
  Q_PROPERTY(bool preserveGradingLatitude READ preserveGradingLatitude WRITE setPreserveGradingLatitude NOTIFY configChanged)
  Q_PROPERTY(bool hlsEnabled READ hlsEnabled WRITE setHlsEnabled NOTIFY streamsChanged)
  // Said beside the disabled stream switch when the streaming service cannot be used.
  Q_PROPERTY(QString streamingNotice READ streamingNotice CONSTANT)
  Q_PROPERTY(bool icloudProxyWrites READ icloudProxyWrites WRITE setIcloudProxyWrites NOTIFY streamsChanged)
  Q_PROPERTY(QString estimateText READ estimateText NOTIFY estimateChanged)
  Q_PROPERTY(QObject* cacheLimit READ cacheLimitObject CONSTANT)
  Q_PROPERTY(QObject* originals READ originalsObject CONSTANT)
  Q_PROPERTY(QObject* status READ statusObject CONSTANT)

 public:
  using IdSet = std::set<Uuid>;
  static constexpr double kDefaultCustomMbps = 20;
  // Container and packaging overhead over the video rate.
  static constexpr double kEstimateOverhead = 1.07;

  struct Services {
    std::filesystem::path catalogDatabaseFile;  // ~/Vantorel/VideoCatalog/catalog.sqlite3 when empty
    WorkerPool* pool = nullptr;                 // the shared pool when empty
    MainExecutor* mainExecutor = nullptr;       // the Qt main executor when empty
    std::function<std::optional<std::string>()> userId;
    // The opt-out removal: answers the number of files removed on the GUI thread, or nothing
    // when it could not run.
    std::function<void(const std::string& userId, std::function<void(std::optional<int>)> done)> deleteAllProxies;
    std::function<void(const std::string&)> printLine;  // standard output when empty
    // Why no encrypted stream can be published (the streaming service takes no sign-in of this
    // backend); empty when they can be.
    QString streamingNotice;
  };

  // The rows are made children of this model.
  CrossDeviceProxiesModel(MacProxySettings* settings, AppState* state, Services services,
                          ProxyCacheLimitControlModel* cacheLimit, GrantOriginalsAccessRowModel* originals,
                          ProxyPipelineStatusModel* status, QObject* parent = nullptr);
  ~CrossDeviceProxiesModel() override;

  sync_core::ProxyEncodingConfiguration config() const;
  bool enabled() const { return config().enabled; }
  // On persists at once; off only asks (the dialog decides).
  void setEnabled(bool on);
  bool showDisableConfirm() const { return showDisableConfirm_; }
  void setShowDisableConfirm(bool show);
  int resolutionIndex() const;
  void setResolutionIndex(int index);
  int qualityIndex() const;
  void setQualityIndex(int index);
  bool customBitrate() const { return config().overrideBitrateMbps.has_value(); }
  void setCustomBitrate(bool on);
  double bitrateMbps() const { return config().overrideBitrateMbps.value_or(kDefaultCustomMbps); }
  void setBitrateMbps(double mbps);
  QString bitrateText() const;
  // The field's decimal text, with a point whatever the desktop's locale; what does not read as a
  // number is stored as 0.
  Q_INVOKABLE void setBitrateText(const QString& text);
  bool preserveGradingLatitude() const { return config().preserveGradingLatitude; }
  void setPreserveGradingLatitude(bool on);
  bool hlsEnabled() const;
  QString streamingNotice() const { return services_.streamingNotice; }
  void setHlsEnabled(bool on);
  bool icloudProxyWrites() const;
  void setIcloudProxyWrites(bool on);

  const std::optional<std::int64_t>& estimateBytes() const { return estimateBytes_; }
  // An estimate is being computed (its answer may be superseded).
  bool isEstimating() const { return estimatesInFlight_ > 0; }
  QString estimateText() const;
  // The estimate's identity: enabled, tier, quality, bitrate (-1.0 without), latitude and the
  // number of clips with proxies, joined by hyphens.
  std::string estimateKey() const;

  Q_INVOKABLE void turnOffProxiesAndDelete();
  Q_INVOKABLE void turnOffProxiesKeep();

  // Bytes still needed for proxies of the clips without one, on any thread; an unopenable
  // catalog gives 0 and an unreadable clip list counts as empty.
  static std::int64_t estimateProxyLibraryBytes(const sync_core::ProxyEncodingConfiguration& config,
                                                const IdSet& proxyClipIDs,
                                                const std::filesystem::path& catalogDatabaseFile);
  // The worker's opt-out removal on the pool (files and catalog), its GUI-thread half after.
  static std::function<void(const std::string&, std::function<void(std::optional<int>)>)> deleteAllProxiesOnPool(
      MacProxyWorker* worker, std::function<ProxyFileSync()> fileSync, WorkerPool* pool = nullptr,
      MainExecutor* mainExecutor = nullptr);
  // Swift's decimal form of a double: "20.0", "2.5", "-1.0".
  static std::string decimalText(double value);

 signals:
  void configChanged();
  void showDisableConfirmChanged();
  void streamsChanged();
  void estimateChanged();

 private:
  QObject* cacheLimitObject() const;
  QObject* originalsObject() const;
  QObject* statusObject() const;
  void update(const std::function<void(sync_core::ProxyEncodingConfiguration&)>& change);
  void turnOff();
  void refreshEstimateIfKeyChanged();
  IdSet proxyClipIDs() const;

  QPointer<MacProxySettings> settings_;
  QPointer<AppState> state_;
  Services services_;
  ProxyCacheLimitControlModel* cacheLimit_;
  GrantOriginalsAccessRowModel* originals_;
  ProxyPipelineStatusModel* status_;
  bool showDisableConfirm_ = false;
  std::optional<std::int64_t> estimateBytes_;
  std::optional<std::string> estimateKey_;
  std::uint64_t estimateGeneration_ = 0;
  int estimatesInFlight_ = 0;  // the newest request's answer is the one shown
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vantorel::app
