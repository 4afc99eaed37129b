#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>

namespace vantorel::app {

class MacProxyWorker;

// What the proxy worker shows of itself, as the status row reads it.
struct ProxyWorkerSnapshot {
  int proxyTotal = 0;
  int proxiesReady = 0;
  bool waitingForUploadSpace = false;
  int pendingUpload = 0;
  bool isWorking = false;
  std::optional<double> currentClipProgress;
  int currentClipIndex = 0;
  int batchSize = 0;
  int backlog = 0;
  bool isHLSMode = false;
  int hlsPending = 0;
};

// The status row's one line. `kind` tells the view what to draw beside the text.
struct ProxyStatusLine {
  enum class Kind { none, uploadSpace, transcoding, publishing, uploading, finalizing, paused, queued };
  Kind kind = Kind::none;
  QString text;
  bool alert = false;           // accent red instead of the secondary grey
  std::optional<double> progress;  // the transcoding bar
};

// "12 of 40 clips have proxies" / "All 1,200 clips have proxies": grouped by commas whatever the
// desktop's locale, as every number the window writes; empty when there is no clip to have one.
QString proxyProgressText(const ProxyWorkerSnapshot& worker);
// The first case that holds, in the row's fixed order; the pause reason is asked only when the
// queue is all that is left to tell.
ProxyStatusLine proxyStatusLine(const ProxyWorkerSnapshot& worker,
                                const std::function<std::optional<std::string>()>& pauseReason);

// The row's state over the worker: drawn again on every change the worker publishes.
class ProxyPipelineStatusModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
  Q_PROPERTY(double readyFraction READ readyFraction NOTIFY changed)
  Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
  Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(bool statusAlert READ statusAlert NOTIFY changed)
  Q_PROPERTY(double clipProgress READ clipProgress NOTIFY changed)

 public:
  using Snapshot = std::function<ProxyWorkerSnapshot()>;
  using PauseReason = std::function<std::optional<std::string>()>;
  // Over the worker's fields and its throttle.
  explicit ProxyPipelineStatusModel(MacProxyWorker* worker, QObject* parent = nullptr);
  // Over any source; `refresh` is called by the owner when it changed.
  ProxyPipelineStatusModel(Snapshot snapshot, PauseReason pauseReason, QObject* parent = nullptr);

  bool showsProgress() const { return snapshot_().proxyTotal >= 1; }
  double readyFraction() const;
  QString progressText() const { return proxyProgressText(snapshot_()); }
  QString statusKind() const;
  QString statusText() const { return line().text; }
  bool statusAlert() const { return line().alert; }
  double clipProgress() const { return line().progress.value_or(0); }
  ProxyStatusLine line() const { return proxyStatusLine(snapshot_(), pauseReason_); }

  Q_INVOKABLE void refresh() { emit changed(); }

 signals:
  void changed();

 private:
  Snapshot snapshot_;
  PauseReason pauseReason_;
};

}  // namespace vantorel::app
