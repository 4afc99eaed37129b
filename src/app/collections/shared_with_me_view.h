#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/collections/collections_service.h"
#include "catalogkit/data/video_asset.h"

namespace vantorel::app {

// The "shared" page: the collections shared with and by the user, the clips of the selected
// one, and, in a collection the user owns, removal and re-securing of a clip. It owns its service
// for as long as the page is shown.
class SharedWithMeView final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool configured READ configured NOTIFY changed)
  Q_PROPERTY(QVariantList collectionRows READ collectionRows NOTIFY changed)
  Q_PROPERTY(bool showsNothingShared READ showsNothingShared NOTIFY changed)
  Q_PROPERTY(QVariantList clipCards READ clipCards NOTIFY changed)
  Q_PROPERTY(bool selectedIsOwned READ selectedIsOwned NOTIFY changed)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
  Q_PROPERTY(QString notice READ noticeText NOTIFY changed)
  Q_PROPERTY(bool resecureBusy READ resecureBusy NOTIFY changed)
  Q_PROPERTY(QObject* playerSheet READ playerSheet NOTIFY changed)
  // Why no backend can be used, shown in place of the sign-in hint; empty when one is configured.
  Q_PROPERTY(QString backendNotice READ backendNotice CONSTANT)
  // Said above the clips when playing and re-securing them is off.
  Q_PROPERTY(QString streamingNotice READ streamingNotice CONSTANT)

 public:
  // Re-secures a clip of the library through the service (publisher, account, key manager,
  // proxy configuration and previews folder are the page's); `done` tells success.
  using Resecure = std::function<void(CollectionsService&, const catalogkit::VideoAsset&, std::function<void(bool)>)>;
  struct Services {
    CollectionsService::Services collections;
    std::function<std::vector<catalogkit::VideoAsset>()> assets;  // the main window's clips
    std::filesystem::path previewsRoot;
    Resecure resecure;
    // The player sheet of a clip (a SharedClipPlayerSheet); none: a played clip only sets
    // playingClip.
    std::function<std::unique_ptr<QObject>(const sync_core::SharedClip&)> makePlayerSheet;
    // The account manager's backend notice.
    QString backendNotice;
    // Why shared clips neither play nor are re-secured (the streaming service takes no sign-in of
    // this backend); empty when they can be.
    QString streamingNotice;
  };

  static constexpr const char* kNoSourceText =
      "Original clip isn't in this computer's library — re-secure needs the source.";
  static constexpr const char* kResecureFailedText = "Re-secure failed.";

  explicit SharedWithMeView(Services services, QObject* parent = nullptr);
  ~SharedWithMeView() override;

  // The page's task, keyed by the user id: a new run ends the one before at its next step.
  void reload(const CollectionsAccount& account);
  Q_INVOKABLE void selectCollection(const QString& collectionId);
  Q_INVOKABLE void removeClip(const QString& clipId);
  Q_INVOKABLE void beginResecure(const QString& clipId);
  Q_INVOKABLE void play(const QString& clipId);

  static std::string durationText(double seconds);

  CollectionsService& service() { return *service_; }
  const std::optional<std::string>& selectedCollectionID() const { return selectedCollectionID_; }
  const std::optional<std::string>& resecureBusyClipID() const { return resecureBusyClipID_; }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::optional<sync_core::SharedClip>& playingClip() const { return playingClip_; }
  Q_INVOKABLE void stopPlaying();
  QObject* playerSheet() const { return playerSheet_.get(); }
  // Steps of reload runs that ended early because a newer run began (tests look at it).
  int endedRuns() const { return endedRuns_; }
  int pendingOperations() const { return pending_ + service_->pendingOperations(); }

  bool configured() const { return service_->isConfigured(); }
  // {collectionID, name, subtitle, owned, selected}
  QVariantList collectionRows() const;
  bool showsNothingShared() const { return service_->collections().empty() && !service_->isRefreshing(); }
  // {clipID, title, duration, dimmed, hasPoster, poster (a QImage)}
  QVariantList clipCards() const;
  bool selectedIsOwned() const;
  bool hasSelection() const { return selectedCollectionID_.has_value(); }
  QString noticeText() const { return notice_ ? QString::fromStdString(*notice_) : QString(); }
  bool resecureBusy() const { return resecureBusyClipID_.has_value(); }
  QString backendNotice() const { return services_.backendNotice; }
  QString streamingNotice() const { return services_.streamingNotice; }

 signals:
  void changed();
  void playRequested();

 private:
  const sync_core::SharedClip* findClip(const std::string& clipId) const;

  Services services_;
  std::unique_ptr<CollectionsService> service_;
  std::optional<std::string> selectedCollectionID_;
  // The account the selection was made under: another account starts with no selection.
  std::optional<std::string> selectionUserId_;
  std::optional<sync_core::SharedClip> playingClip_;
  std::unique_ptr<QObject> playerSheet_;
  std::optional<std::string> resecureBusyClipID_;
  std::optional<std::string> notice_;
  std::uint64_t run_ = 0;
  int endedRuns_ = 0;
  int pending_ = 0;
};

}  // namespace vantorel::app
