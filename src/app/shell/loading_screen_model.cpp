#include "app/shell/loading_screen_model.h"

#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <string>
#include <cmath>
#include <cstdio>

namespace vantorel::app {

LoadingScreenModel::LoadingScreenModel(QObject* parent) : QObject(parent), phases_(defaultPhases()) {}

const std::vector<LoadingPhase>& LoadingScreenModel::defaultPhases() {
  static const std::vector<LoadingPhase> phases{
      {"init", "Initializing Application", 0, "bolt.fill"},
      {"vision-models", "Loading Vision AI Models", 25, "eye.fill"},
      {"video-engine", "Preparing Video Analysis Engine", 55, "film.fill"},
      {"database", "Setting Up Database", 80, "internaldrive.fill"},
      {"ready", "Ready to Launch", 100, "sparkles"},
  };
  return phases;
}

QStringList LoadingScreenModel::modelChipLabels() {
  return {QStringLiteral("Vision"), QStringLiteral("Embeddings"), QStringLiteral("Scene Detection"),
          QStringLiteral("Reranking")};
}

void LoadingScreenModel::setPhases(std::vector<LoadingPhase> phases) {
  phases_ = std::move(phases);
  emit changed();
}

void LoadingScreenModel::setValues(const QString& currentPhaseName, double progress, bool isFirstRunDownload,
                                   double estimateGB, double downloadedGB, const std::optional<QString>& diskWarning) {
  currentPhaseName_ = currentPhaseName;
  progress_ = progress;
  isFirstRunDownload_ = isFirstRunDownload;
  estimateGB_ = estimateGB;
  downloadedGB_ = downloadedGB;
  diskWarning_ = diskWarning;
  emit changed();
}

double LoadingScreenModel::clampedProgress() const {
  // NaN counts as 0 too.
  if (!(progress_ > 0)) return 0;
  return std::min(progress_, 1.0);
}

int LoadingScreenModel::currentPhaseIndex() const {
  const double percent = clampedProgress() * 100;
  for (int i = int(phases_.size()) - 1; i >= 0; --i) {
    if (phases_[std::size_t(i)].progress <= percent) return i;
  }
  return 0;
}

QString LoadingScreenModel::currentPhaseId() const {
  return phases_.empty() ? QString() : phases_[std::size_t(currentPhaseIndex())].id;
}

QString LoadingScreenModel::displayedPhaseName() const {
  if (!currentPhaseName_.isEmpty()) return currentPhaseName_;
  return phases_.empty() ? QString() : phases_[std::size_t(currentPhaseIndex())].name;
}

QString LoadingScreenModel::displayedPhaseIcon() const {
  return phases_.empty() ? QString() : phases_[std::size_t(currentPhaseIndex())].icon;
}

bool LoadingScreenModel::isModelLoadingPhase() const {
  return currentPhaseId() == QLatin1String("vision-models") ||
         currentPhaseName_.toLower().contains(QLatin1String("model"));
}

QString LoadingScreenModel::percentText() const {
  return QString::number(int(std::trunc(clampedProgress() * 100))) + QLatin1Char('%');
}

QString LoadingScreenModel::explanationText() const {
  QString text = QStringLiteral("First-time setup — downloading the on-device AI");
  // std::round rounds halves away from zero.
  if (estimateGB_ > 0) text += QStringLiteral(" (~%1 GB)").arg(std::llround(estimateGB_));
  return text + QStringLiteral(". One time; afterward Vantorel runs fully offline.");
}

QString LoadingScreenModel::gigabyteLine() const {
  // printf's rounding with a point before the decimals under every locale.
  const auto fixed = [](double value, int digits) {
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    return ec == std::errc() ? std::string(text, end) : std::string("0");
  };
  return QString::fromStdString("≈ " + fixed(std::min(downloadedGB_, estimateGB_), 1) + " / " + fixed(estimateGB_, 0) +
                                " GB");
}

QVariantList LoadingScreenModel::phaseDots() const {
  QVariantList dots;
  const int active = currentPhaseIndex();
  for (int i = 0; i < int(phases_.size()); ++i) {
    const char* state = i < active ? "done" : i == active ? "active" : "pending";
    const int width = i < active ? 32 : i == active ? 48 : 6;
    dots.append(QVariantMap{{QStringLiteral("state"), QString::fromLatin1(state)}, {QStringLiteral("width"), width}});
  }
  return dots;
}

}  // namespace vantorel::app
