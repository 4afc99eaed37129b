#pragma once

// The controls of the clip player: scrubbing on the bar (pause at the first change, an exact
// seek at each, resume at the end), the hover previews along it, the mute button, the hover
// rules that show the controls, and the texts and positions the controls draw. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <filesystem>
#include <vector>

#include "app/player/video_player_model.h"

namespace vantorel::app {

class PlayerControlsModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(double totalDuration READ totalDuration WRITE setTotalDuration NOTIFY inputsChanged)
  // Each scene as {start, end, title, detail}.
  Q_PROPERTY(QVariantList segments READ segments WRITE setSegments NOTIFY inputsChanged)
  Q_PROPERTY(QVariantList sceneStarts READ sceneStarts NOTIFY inputsChanged)
  Q_PROPERTY(QStringList previewImagePaths READ previewImagePaths WRITE setPreviewImagePaths NOTIFY inputsChanged)
  Q_PROPERTY(QString previewsRoot READ previewsRoot WRITE setPreviewsRoot NOTIFY inputsChanged)
  Q_PROPERTY(bool isScrubbing READ isScrubbing NOTIFY scrubbingChanged)
  Q_PROPERTY(bool isHoveringProgress READ isHoveringProgress NOTIFY hoverChanged)
  Q_PROPERTY(double hoverFraction READ hoverFraction NOTIFY hoverChanged)
  Q_PROPERTY(int lastPreviewIndex READ lastPreviewIndex NOTIFY hoverChanged)
  // The scene card at the pane's time: {index, title, detail, start, end, range}; empty for none.
  Q_PROPERTY(QVariantMap sceneCard READ sceneCard NOTIFY sceneCardChanged)
  // The hover preview's scene title ("" for none or an untitled one) and its clock text.
  Q_PROPERTY(QString previewTitle READ previewTitle NOTIFY hoverChanged)
  Q_PROPERTY(QString previewClock READ previewClock NOTIFY hoverChanged)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)

 public:
  struct Scene {
    double start = 0;
    double end = 0;
    QString title;
    QString detail;
  };

  explicit PlayerControlsModel(VideoPlayerModel* model, QObject* parent = nullptr);

  double totalDuration() const { return totalDuration_; }
  void setTotalDuration(double seconds);
  QVariantList segments() const;
  void setSegments(const QVariantList& segments);
  void setScenes(std::vector<Scene> scenes);
  const std::vector<Scene>& scenes() const { return scenes_; }
  QVariantList sceneStarts() const;
  QStringList previewImagePaths() const { return previewImagePaths_; }
  void setPreviewImagePaths(const QStringList& paths);
  QString previewsRoot() const { return QString::fromStdString(previewsRoot_.string()); }
  void setPreviewsRoot(const QString& folder);

  bool isScrubbing() const { return isScrubbing_; }
  bool wasPlayingBeforeScrub() const { return wasPlayingBeforeScrub_; }
  bool isHoveringProgress() const { return isHoveringProgress_; }
  double hoverFraction() const { return hoverFraction_; }
  int lastPreviewIndex() const { return lastPreviewIndex_; }
  QVariantMap sceneCard() const;
  int sceneCardIndex() const;
  QString previewTitle() const;
  QString previewClock() const;
  QString elapsedText() const;

  Q_INVOKABLE void toggleMute();
  Q_INVOKABLE void scrubChanged(double x, double barWidth);
  Q_INVOKABLE void scrubEnded(double x, double barWidth);
  Q_INVOKABLE void seekToFraction(double fraction);
  Q_INVOKABLE void handleBarHover(double x, double barWidth);
  Q_INVOKABLE void barHoverEnded();
  Q_INVOKABLE void handleBarAreaHover(bool inside);
  Q_INVOKABLE void handlePlayerHover(bool inside);
  // The preview's left offset from the bar's centre, as the preview is laid out.
  Q_INVOKABLE double previewOffset(double barWidth) const;
  // The preview frame's file: inside the previews folder only (paths come from synced rows).
  std::optional<std::filesystem::path> previewFile(int index) const;

  // A positional clock: minutes and seconds, hours in front from 3600 s, every unit two
  // digits ("01:05", "01:02:05"); "0:00" for what is not a number.
  Q_INVOKABLE static QString clockText(double seconds);

 signals:
  void inputsChanged();
  void scrubbingChanged();
  void hoverChanged();
  void sceneCardChanged();
  void elapsedChanged();

 private:
  void updatePreviewFrame();
  void endHoverPreview();
  PlayerPaneState* pane() const { return model_ ? model_->pane() : nullptr; }
  std::vector<double> startsVector() const;

  QPointer<VideoPlayerModel> model_;
  double totalDuration_ = 0;
  std::vector<Scene> scenes_;
  QStringList previewImagePaths_;
  std::filesystem::path previewsRoot_;
  bool isScrubbing_ = false;
  bool wasPlayingBeforeScrub_ = false;
  bool isHoveringProgress_ = false;
  double hoverFraction_ = 0;
  int lastPreviewIndex_ = -1;
  int shownCard_ = -2;  // the card index last announced
};

}  // namespace vantorel::app
