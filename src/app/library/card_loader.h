#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/uuid.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

// The loading work of one clip card, keyed by the clip id: the file-size text (read off the GUI
// thread, through the shared file-size cache) and up to four frames (preloaded ones, the
// director's, the card image cache, one re-check after 80 ms, then one load at a time). Every
// answer is checked against the id and the run it was asked for, so a delegate the grid reuses
// for another clip never takes the frames of the one it showed before. GUI thread only.
class CardLoader : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString clipId READ clipId WRITE setClipId NOTIFY clipIdChanged)
  Q_PROPERTY(QStringList framePaths READ framePaths WRITE setFramePaths NOTIFY framePathsChanged)
  Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
  Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
  // Whether the card is on screen: the task runs while it is, and is cancelled when it leaves.
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  Q_PROPERTY(int frameCount READ frameCount NOTIFY framesChanged)
  Q_PROPERTY(QString sizeText READ sizeText NOTIFY sizeTextChanged)
  // The clip's file is not where the catalog has it (found by the size read).
  Q_PROPERTY(bool originalMissing READ originalMissing NOTIFY originalMissingChanged)

 public:
  // What the loader reaches beyond itself; tests replace them for the process.
  struct Services {
    MainExecutor* mainExecutor = nullptr;
    WorkerPool* pool = nullptr;
    std::function<std::optional<QImage>(const std::filesystem::path&)> cacheLookup;
    std::function<void(const std::filesystem::path&, std::function<void(std::optional<QImage>)>)> load;
    // The director store's frames of a clip it has shown; none when it has no entry for it.
    std::function<std::optional<QList<QImage>>(const Uuid&)> directorFrames;
    // The size text of a file, none when it cannot be read; runs on the worker pool.
    std::function<std::optional<std::string>(const std::filesystem::path&)> readSize;
    std::function<std::optional<std::string>(const std::filesystem::path&)> cachedSize;
    std::function<void(const std::filesystem::path&, const std::string&)> storeSize;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
  };
  static Services defaultServices();
  static void setServices(Services services);  // tests only
  static const Services& services();

  static constexpr double kHoverWidth = 200;

  explicit CardLoader(QObject* parent = nullptr);
  ~CardLoader() override;

  QString clipId() const { return clipId_; }
  void setClipId(const QString& id);
  QStringList framePaths() const { return framePaths_; }
  void setFramePaths(const QStringList& paths);
  QString filePath() const { return filePath_; }
  void setFilePath(const QString& path);
  bool compact() const { return compact_; }
  void setCompact(bool compact);
  bool active() const { return active_; }
  void setActive(bool active);
  // Frames handed in by the creator: shown instead of loaded ones, and nothing is loaded.
  void setPreloadedFrames(QList<QImage> frames);

  int frameCount() const { return static_cast<int>(shownFrames().size()); }
  const QList<QImage>& shownFrames() const { return preloaded_.isEmpty() ? loadedFrames_ : preloaded_; }
  const QList<QImage>& loadedFrames() const { return loadedFrames_; }
  QImage frame(int index) const;
  QString sizeText() const;
  bool originalMissing() const { return originalMissing_; }

  // The frame under the pointer at x, of `frameCount` frames over the first `hoverWidth` points.
  static int hoverFrameIndex(double x, int frameCount, double hoverWidth = kHoverWidth);
  Q_INVOKABLE int frameIndexAt(double x) const { return hoverFrameIndex(x, frameCount()); }

  // The entrance: true the first time a clip id asks in this process (then it plays), false
  // afterwards. `entranceDelayMs` is the stagger: k sixtieths of a second, k a stable hash of
  // the id modulo 6.
  Q_INVOKABLE static bool takeEntrance(const QString& clipID);
  Q_INVOKABLE static bool hasAppeared(const QString& clipID);
  Q_INVOKABLE static int entranceDelayMs(const QString& clipID);

 signals:
  void clipIdChanged();
  void framePathsChanged();
  void filePathChanged();
  void compactChanged();
  void activeChanged();
  void framesChanged();
  void sizeTextChanged();
  void originalMissingChanged();

 private:
  void scheduleRestart();
  void restart();
  void cancel() { ++run_; }
  void setOriginalMissing(bool missing);
  void loadSize(std::uint64_t run);
  void loadFrames(std::uint64_t run);
  std::vector<std::filesystem::path> pathsToLoad() const;
  QList<QImage> cachePass(const std::vector<std::filesystem::path>& paths) const;
  void loadFrom(std::uint64_t run, std::vector<std::filesystem::path> paths, std::size_t next, QList<QImage> arrived);
  void takeFrames(QList<QImage> frames);
  std::optional<QList<QImage>> directorFrames() const;
  void setRawSize(const QString& text);

  QString clipId_;
  QStringList framePaths_;
  QString filePath_;
  bool compact_ = false;
  bool active_ = false;
  QList<QImage> preloaded_;
  QList<QImage> loadedFrames_;
  QString rawSize_;
  bool originalMissing_ = false;
  bool restartQueued_ = false;
  std::uint64_t run_ = 0;  // bumped on every cancellation; answers of older runs are dropped
};

// One frame of a card's loader, drawn to fill the item (aspect fill, clipped): the picture
// layer of the card and the source of its blurred copy.
class CardFrameItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vantorel::app::CardLoader* loader READ loader WRITE setLoader NOTIFY loaderChanged)
  Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
  Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)

 public:
  explicit CardFrameItem(QQuickItem* parent = nullptr);
  CardLoader* loader() const { return loader_; }
  void setLoader(CardLoader* loader);
  int index() const { return index_; }
  void setIndex(int index);
  bool hasFrame() const;
  void paint(QPainter* painter) override;

 signals:
  void loaderChanged();
  void indexChanged();
  void hasFrameChanged();

 private:
  QPointer<CardLoader> loader_;
  QMetaObject::Connection framesConnection_;
  int index_ = 0;
};

}  // namespace vantorel::app
