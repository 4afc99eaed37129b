/*
 * Condenses the proxy worker's counters into a progress text, a ready fraction and one status
 * line. The two text functions depend only on their arguments, while the model fetches a new
 * snapshot through a stored callback each time it needs the fraction. That callback reads either a
 * live worker or whatever source the second constructor is given. With a worker, its change
 * signals drive refresh.
 */
#include "app/settings/proxy_pipeline_status.h"

#include <algorithm>

#include "app/proxy/mac_proxy_worker.h"

namespace vantorel::app {

namespace {

QString plural(int count, const char* one, const char* many) {
  return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// Digits in threes with commas between ("1,234"); Qt's locale forms would follow the desktop's
// LC_NUMERIC and give "1.234" beside texts that are all English.
QString grouped(int count) {
  // Widened before the negation, because the lowest int has no positive counterpart in 32 bits.
  QString digits = QString::number(count < 0 ? -static_cast<long long>(count) : count);
  // Runs from right to left, so an inserted comma never shifts a position still to come: "1234567"
  // becomes "1234,567", then "1,234,567". Stopping at 0 keeps "123" free of a leading comma.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return count < 0 ? QLatin1Char('-') + digits : digits;
}

}  // namespace

QString proxyProgressText(const ProxyWorkerSnapshot& w) {
  if (w.proxyTotal < 1) return {};
  // 3 ready of 1234 reads "3 of 1,234 clips have proxies"; a ready count at or above the total
  // reads as "All".
  if (w.proxiesReady < w.proxyTotal) {
    return grouped(w.proxiesReady) + QStringLiteral(" of ") + grouped(w.proxyTotal) + QStringLiteral(" clips have proxies");
  }
  return QStringLiteral("All ") + grouped(w.proxyTotal) + QStringLiteral(" clips have proxies");
}

ProxyStatusLine proxyStatusLine(const ProxyWorkerSnapshot& w,
                                const std::function<std::optional<std::string>()>& pauseReason) {
  using Kind = ProxyStatusLine::Kind;
  // The cases are tried in order and the first match wins, so moving one changes which state is
  // shown when several hold. Waiting for space comes first and hides even a running transcode.
  if (w.waitingForUploadSpace) {
    return {Kind::uploadSpace,
            QStringLiteral("Paused — waiting for uploads to free local space (") + QString::number(w.pendingUpload) +
                QStringLiteral(" in flight)"),
            true, std::nullopt};
  }
  // Both conditions are needed: a worker that is busy without a clip progress falls through to
  // publishing, uploading or, failing those, finalizing.
  if (w.isWorking && w.currentClipProgress) {
    QString text = QStringLiteral("Transcoding ") + QString::number(w.currentClipIndex) + QLatin1Char('/') +
                   QString::number(w.batchSize);
    // Clip 2 in a batch of 5 with a backlog of 12 reads "Transcoding 2/5 (12 queued)"; a backlog
    // no larger than the batch adds nothing.
    if (w.batchSize < w.backlog) text += QStringLiteral(" (") + QString::number(w.backlog) + QStringLiteral(" queued)");
    return {Kind::transcoding, text, false, std::clamp(*w.currentClipProgress, 0.0, 1.0)};
  }
  // The publishing count is the one status number that is grouped, like the progress line's.
  if (w.isHLSMode && w.hlsPending >= 1) {
    return {Kind::publishing,
            grouped(w.hlsPending) + QLatin1String(w.hlsPending == 1 ? " clip" : " clips") +
                QStringLiteral(" to publish as encrypted streams…"),
            false, std::nullopt};
  }
  if (w.pendingUpload >= 1) {
    return {Kind::uploading, plural(w.pendingUpload, "proxy", "proxies") + QStringLiteral(" uploading to the cloud drive…"),
            false, std::nullopt};
  }
  // Reached only with no clip progress and nothing to publish or upload.
  if (w.isWorking) return {Kind::finalizing, QStringLiteral("Checking proxies and finalizing uploads…"), false, std::nullopt};
  if (w.backlog < 1) return {};
  // The reason is asked for only once idle work is known to be waiting. An empty callback counts
  // as no reason, since calling it would throw.
  if (const auto reason = pauseReason ? pauseReason() : std::nullopt) {
    return {Kind::paused,
            plural(w.backlog, "clip", "clips") + QStringLiteral(" waiting — paused: ") + QString::fromStdString(*reason),
            true, std::nullopt};
  }
  return {Kind::queued, plural(w.backlog, "clip", "clips") + QStringLiteral(" queued for the next pass"), false,
          std::nullopt};
}

ProxyPipelineStatusModel::ProxyPipelineStatusModel(MacProxyWorker* worker, QObject* parent) : QObject(parent) {
  // The callbacks hold this guarded pointer by value, so once the worker is destroyed they return
  // a default snapshot and no pause reason instead of touching freed memory.
  QPointer<MacProxyWorker> ref(worker);
  snapshot_ = [ref] {
    ProxyWorkerSnapshot s;
    if (!ref) return s;
    s.proxyTotal = ref->proxyTotal();
    s.proxiesReady = ref->proxiesReady();
    s.waitingForUploadSpace = ref->waitingForUploadSpace();
    s.pendingUpload = ref->pendingUpload();
    s.isWorking = ref->isWorking();
    s.currentClipProgress = ref->currentClipProgress();
    s.currentClipIndex = ref->currentClipIndex();
    s.batchSize = ref->batchSize();
    s.backlog = ref->backlog();
    s.isHLSMode = ref->isHLSMode();
    s.hlsPending = ref->hlsPending();
    return s;
  };
  pauseReason_ = [ref]() -> std::optional<std::string> {
    if (!ref) return std::nullopt;
    return ref->throttle().pauseReason();
  };
  // The callbacks are already set at this point, so a model without a worker still answers.
  if (!worker) return;
  // A field added to the snapshot needs its signal here too, or its change alone triggers no
  // refresh. The list compiles only while the signals share one signature.
  for (auto signal : {&MacProxyWorker::isWorkingChanged, &MacProxyWorker::backlogChanged,
                      &MacProxyWorker::pendingUploadChanged, &MacProxyWorker::currentClipProgressChanged,
                      &MacProxyWorker::currentClipIndexChanged, &MacProxyWorker::batchSizeChanged,
                      &MacProxyWorker::proxiesReadyChanged, &MacProxyWorker::proxyTotalChanged,
                      &MacProxyWorker::isHLSModeChanged, &MacProxyWorker::hlsPendingChanged,
                      &MacProxyWorker::waitingForUploadSpaceChanged}) {
    connect(worker, signal, this, &ProxyPipelineStatusModel::refresh);
  }
}

// Makes no connections, so whoever supplies the callbacks must also cause the refreshes. The
// snapshot callback must not be empty, because readyFraction calls it unchecked; the pause reason
// may be.
ProxyPipelineStatusModel::ProxyPipelineStatusModel(Snapshot snapshot, PauseReason pauseReason, QObject* parent)
    : QObject(parent), snapshot_(std::move(snapshot)), pauseReason_(std::move(pauseReason)) {}

double ProxyPipelineStatusModel::readyFraction() const {
  const auto s = snapshot_();
  // The divisor is at least 1, so an empty library gives 0 instead of dividing by zero. 30 of 40
  // gives 0.75, and a ready count above the total is held at 1.
  return std::clamp(static_cast<double>(s.proxiesReady) / std::max(s.proxyTotal, 1), 0.0, 1.0);
}

QString ProxyPipelineStatusModel::statusKind() const {
  // Without a default case, compilers can warn when a new kind has no name here; the return after
  // the switch covers values outside the enum.
  switch (line().kind) {
    case ProxyStatusLine::Kind::none: return QStringLiteral("none");
    case ProxyStatusLine::Kind::uploadSpace: return QStringLiteral("uploadSpace");
    case ProxyStatusLine::Kind::transcoding: return QStringLiteral("transcoding");
    case ProxyStatusLine::Kind::publishing: return QStringLiteral("publishing");
    case ProxyStatusLine::Kind::uploading: return QStringLiteral("uploading");
    case ProxyStatusLine::Kind::finalizing: return QStringLiteral("finalizing");
    case ProxyStatusLine::Kind::paused: return QStringLiteral("paused");
    case ProxyStatusLine::Kind::queued: return QStringLiteral("queued");
  }
  return QStringLiteral("none");
}

}  // namespace vantorel::app
