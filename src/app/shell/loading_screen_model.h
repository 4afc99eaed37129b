#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace vantorel::app {

// One launch phase of the loading screen: it becomes the active one once the
// overall progress (in percent) reaches `progress`.
struct LoadingPhase {
  QString id;
  QString name;
  double progress = 0;
  QString icon;  // a system symbol name
};

// What the loading screen shows, derived from the launch values: the active
// phase and its name and icon, the model chips, the bar, the percentage, the
// dots or the first-run panel. Progress below 0 counts as 0 and above 1 as 1
// everywhere.
class LoadingScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application")
  Q_PROPERTY(QString currentPhaseName READ currentPhaseName NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(bool isFirstRunDownload READ isFirstRunDownload NOTIFY changed)
  Q_PROPERTY(double estimateGB READ estimateGB NOTIFY changed)
  Q_PROPERTY(double downloadedGB READ downloadedGB NOTIFY changed)
  Q_PROPERTY(bool hasDiskWarning READ hasDiskWarning NOTIFY changed)
  Q_PROPERTY(QString diskWarning READ diskWarningText NOTIFY changed)
  Q_PROPERTY(int currentPhaseIndex READ currentPhaseIndex NOTIFY changed)
  Q_PROPERTY(bool hasPhaseSection READ hasPhaseSection NOTIFY changed)
  Q_PROPERTY(QString currentPhaseId READ currentPhaseId NOTIFY changed)
  Q_PROPERTY(QString displayedPhaseName READ displayedPhaseName NOTIFY changed)
  Q_PROPERTY(QString displayedPhaseIcon READ displayedPhaseIcon NOTIFY changed)
  Q_PROPERTY(bool isModelLoadingPhase READ isModelLoadingPhase NOTIFY changed)
  Q_PROPERTY(double clampedProgress READ clampedProgress NOTIFY changed)
  Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
  Q_PROPERTY(bool showsHighlight READ showsHighlight NOTIFY changed)
  Q_PROPERTY(QString explanationText READ explanationText NOTIFY changed)
  Q_PROPERTY(bool showsGigabyteLine READ showsGigabyteLine NOTIFY changed)
  Q_PROPERTY(QString gigabyteLine READ gigabyteLine NOTIFY changed)
  // Each dot: {"state": "done" | "active" | "pending", "width": 32 | 48 | 6}.
  Q_PROPERTY(QVariantList phaseDots READ phaseDots NOTIFY changed)
  Q_PROPERTY(QStringList modelChips READ modelChips CONSTANT)

 public:
  explicit LoadingScreenModel(QObject* parent = nullptr);

  // "init", "vision-models", "video-engine", "database", "ready" at 0, 25, 55,
  // 80 and 100.
  static const std::vector<LoadingPhase>& defaultPhases();
  static QStringList modelChipLabels();  // "Vision", "Embeddings", "Scene Detection", "Reranking"

  void setPhases(std::vector<LoadingPhase> phases);
  // The launch values as the application passes them (downloadedGB is its
  // download fraction times the estimate).
  void setValues(const QString& currentPhaseName, double progress, bool isFirstRunDownload, double estimateGB,
                 double downloadedGB, const std::optional<QString>& diskWarning);

  QString currentPhaseName() const { return currentPhaseName_; }
  double progress() const { return progress_; }
  bool isFirstRunDownload() const { return isFirstRunDownload_; }
  double estimateGB() const { return estimateGB_; }
  double downloadedGB() const { return downloadedGB_; }
  bool hasDiskWarning() const { return diskWarning_.has_value(); }
  QString diskWarningText() const { return diskWarning_.value_or(QString()); }

  int currentPhaseIndex() const;
  bool hasPhaseSection() const { return !phases_.empty(); }
  QString currentPhaseId() const;
  QString displayedPhaseName() const;
  QString displayedPhaseIcon() const;
  bool isModelLoadingPhase() const;
  double clampedProgress() const;
  QString percentText() const;
  bool showsHighlight() const { return progress_ > 0.02; }
  QString explanationText() const;
  bool showsGigabyteLine() const { return estimateGB_ > 0 && downloadedGB_ > 0; }
  QString gigabyteLine() const;
  QVariantList phaseDots() const;
  QStringList modelChips() const { return modelChipLabels(); }

 signals:
  void changed();

 private:
  std::vector<LoadingPhase> phases_;
  QString currentPhaseName_;
  double progress_ = 0;
  bool isFirstRunDownload_ = false;
  double estimateGB_ = 0;
  double downloadedGB_ = 0;
  std::optional<QString> diskWarning_;
};

}  // namespace vantorel::app
