#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/collections/collections_service.h"
#include "catalogkit/data/video_asset.h"

namespace vantorel::app {

// The sheet that shares clips into a collection the user owns: collection choice and creation
// with an auto-add scope, members with their fingerprints, invitations by e-mail, the
// fingerprint check before a person is added, share groups, and the outcome's counts. It owns
// its service for as long as it is shown. Everything it shows comes from the service's answers
// after its writes; it never shows a change before the service confirmed it.
class ShareToCollectionSheet final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool configured READ configured NOTIFY changed)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QVariantList collectionRows READ collectionRows NOTIFY changed)
  Q_PROPERTY(QString selectedCollectionID READ selectedCollectionIDText NOTIFY changed)
  Q_PROPERTY(QString newCollectionName READ newCollectionNameText WRITE setNewCollectionNameText NOTIFY changed)
  Q_PROPERTY(QVariantList scopeOptionLabels READ scopeOptionLabels CONSTANT)
  Q_PROPERTY(QString scopeLabel READ scopeLabel NOTIFY changed)
  Q_PROPERTY(bool showsScopeNote READ showsScopeNote NOTIFY changed)
  Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
  Q_PROPERTY(bool isSharing READ isSharing NOTIFY changed)
  Q_PROPERTY(QString shareButtonText READ shareButtonText NOTIFY changed)
  Q_PROPERTY(QString lastError READ lastErrorText NOTIFY changed)
  Q_PROPERTY(bool hasOutcome READ hasOutcome NOTIFY changed)
  Q_PROPERTY(QVariantList summaryLines READ summaryLines NOTIFY changed)
  Q_PROPERTY(QVariantList memberRows READ memberRows NOTIFY changed)
  Q_PROPERTY(QString inviteEmail READ inviteEmailText WRITE setInviteEmailText NOTIFY changed)
  Q_PROPERTY(bool canLookUp READ canLookUp NOTIFY changed)
  // Why inviting by e-mail is off (no look-up service takes this account's sign-in); empty when
  // it is on.
  Q_PROPERTY(QString lookUpNotice READ lookUpNotice NOTIFY changed)
  Q_PROPERTY(bool inviteeNotFound READ inviteeNotFound NOTIFY changed)
  Q_PROPERTY(QString savedInviteNotice READ savedInviteNoticeText NOTIFY changed)
  Q_PROPERTY(QVariantList waitingInvites READ waitingInvites NOTIFY changed)
  Q_PROPERTY(bool verifying READ verifying NOTIFY changed)
  Q_PROPERTY(QString verifyTitle READ verifyTitle NOTIFY changed)
  Q_PROPERTY(QString inviteeFingerprint READ inviteeFingerprint NOTIFY changed)
  Q_PROPERTY(QString inviteeKeyNotice READ inviteeKeyNotice NOTIFY changed)
  Q_PROPERTY(bool inviteeKeyChanged READ inviteeKeyChanged NOTIFY changed)
  Q_PROPERTY(QString myFingerprint READ myFingerprintText NOTIFY changed)
  Q_PROPERTY(bool showMyQR READ showMyQR NOTIFY changed)
  Q_PROPERTY(QVariantList groupMenuItems READ groupMenuItems NOTIFY changed)
  Q_PROPERTY(QString newGroupName READ newGroupNameText WRITE setNewGroupNameText NOTIFY changed)
  Q_PROPERTY(bool canSaveGroup READ canSaveGroup NOTIFY changed)
  Q_PROPERTY(QString groupNotice READ groupNoticeText NOTIFY changed)
  Q_PROPERTY(bool previewingGroup READ previewingGroup NOTIFY changed)
  Q_PROPERTY(QString groupPreviewTitle READ groupPreviewTitle NOTIFY changed)
  Q_PROPERTY(QVariantList groupPreviewLines READ groupPreviewLines NOTIFY changed)
  Q_PROPERTY(bool canConfirmGroup READ canConfirmGroup NOTIFY changed)

 public:
  struct Folder {
    std::string id;
    std::string title;
    friend bool operator==(const Folder&, const Folder&) = default;
  };

  // The auto-add scope of a new collection.
  struct ScopeChoice {
    enum class Kind { manual, category, library, folder };
    Kind kind = Kind::manual;
    std::string category;  // category: the stored name
    Folder folder;         // folder
    static ScopeChoice manual() { return {}; }
    static ScopeChoice ofCategory(std::string name) { return {Kind::category, std::move(name), {}}; }
    static ScopeChoice library() { return {Kind::library, {}, {}}; }
    static ScopeChoice ofFolder(Folder f) { return {Kind::folder, {}, std::move(f)}; }
    std::string label() const;
    std::string scopeType() const;
    std::optional<std::string> scopeRef() const;
    friend bool operator==(const ScopeChoice&, const ScopeChoice&) = default;
  };

  using ReadyInvite = std::pair<sync_core::PendingInvite, CollectionsService::ResolvedInvitee>;

  ShareToCollectionSheet(std::vector<catalogkit::VideoAsset> assets, std::filesystem::path previewsRoot,
                         std::optional<Folder> presetFolder, CollectionsService::Services services = {},
                         QObject* parent = nullptr);
  ~ShareToCollectionSheet() override;

  // The start-up: configure, collections, own fingerprint, groups, first selection, ready invites.
  void loadOnAppear(const AuthManager& auth, const MacSyncKeyManager& keys);
  void loadOnAppear(const CollectionsAccount& account);

  Q_INVOKABLE void selectCollection(const QString& collectionId);
  Q_INVOKABLE void chooseScope(int index);
  Q_INVOKABLE void createCollection();
  Q_INVOKABLE void share();
  Q_INVOKABLE void lookUpInvitee();
  Q_INVOKABLE void saveInviteForLater();
  Q_INVOKABLE void removeMember(const QString& userId);
  Q_INVOKABLE void withdrawInvite(const QString& email);
  Q_INVOKABLE void beginVerification(const QString& email);
  Q_INVOKABLE void cancelVerification();
  Q_INVOKABLE void toggleMyQR();
  Q_INVOKABLE void addVerifiedInvitee();
  Q_INVOKABLE void shareWithGroup(const QString& groupId);
  // The group menu's choice: who the group would add to the selected collection (their
  // fingerprints), who it leaves out and why; confirmGroupShare() adds exactly those shown.
  Q_INVOKABLE void previewGroup(const QString& groupId);
  Q_INVOKABLE void confirmGroupShare();
  Q_INVOKABLE void cancelGroupShare();
  Q_INVOKABLE void saveMembersAsGroup();
  Q_INVOKABLE void dismiss() { emit dismissRequested(); }

  // --- State
  CollectionsService& service() { return *service_; }
  std::vector<sync_core::CollectionInfo> ownedCollections() const;
  std::vector<ScopeChoice> scopeOptions() const;
  const std::optional<std::string>& selectedCollectionID() const { return selectedCollectionID_; }
  const std::string& newCollectionName() const { return newCollectionName_; }
  void setNewCollectionName(std::string name);
  const ScopeChoice& newCollectionScope() const { return newCollectionScope_; }
  void setNewCollectionScope(ScopeChoice scope);
  bool isCreating() const { return isCreating_; }
  const std::optional<CollectionsService::ShareOutcome>& outcome() const { return outcome_; }
  const std::string& inviteEmail() const { return inviteEmail_; }
  void setInviteEmail(std::string email);
  bool isResolving() const { return isResolving_; }
  const std::optional<CollectionsService::ResolvedInvitee>& pendingInvitee() const { return pendingInvitee_; }
  const std::optional<sync_core::PendingInvite>& completingInvite() const { return completingInvite_; }
  const std::optional<std::string>& savedInviteNotice() const { return savedInviteNotice_; }
  const std::vector<ReadyInvite>& readyInvites() const { return readyInvites_; }
  const std::optional<std::string>& myFingerprint() const { return myFingerprint_; }
  const std::string& newGroupName() const { return newGroupName_; }
  void setNewGroupName(std::string name);
  const std::optional<std::string>& groupNotice() const { return groupNotice_; }
  // Tasks of the sheet still running (tests wait for 0, with the service's own).
  int pendingOperations() const { return pending_ + service_->pendingOperations(); }

  // --- What the view shows
  bool configured() const { return service_->isConfigured(); }
  QString title() const;
  QVariantList collectionRows() const;
  QString selectedCollectionIDText() const;
  QString newCollectionNameText() const { return QString::fromStdString(newCollectionName_); }
  void setNewCollectionNameText(const QString& text) { setNewCollectionName(text.toStdString()); }
  QVariantList scopeOptionLabels() const;
  QString scopeLabel() const { return QString::fromStdString(newCollectionScope_.label()); }
  bool showsScopeNote() const { return newCollectionScope_.kind != ScopeChoice::Kind::manual; }
  bool canCreate() const;
  bool isSharing() const { return isSharing_; }
  QString shareButtonText() const;
  QString lastErrorText() const;
  bool hasOutcome() const { return outcome_.has_value(); }
  // {text, tone: "success" | "warning"}
  QVariantList summaryLines() const;
  // {userID, fingerprint, keyChanged}
  QVariantList memberRows() const;
  QString inviteEmailText() const { return QString::fromStdString(inviteEmail_); }
  void setInviteEmailText(const QString& text) { setInviteEmail(text.toStdString()); }
  bool canLookUp() const;
  QString lookUpNotice() const;
  bool inviteeNotFound() const { return inviteeNotFound_; }
  QString savedInviteNoticeText() const;
  // {email, ready}
  QVariantList waitingInvites() const;
  bool verifying() const { return pendingInvitee_.has_value(); }
  QString verifyTitle() const;
  QString inviteeFingerprint() const;
  // "verified before" when the key matches the one pinned before; a blocking "key changed" text
  // (adding is refused) when it does not; nothing on first use.
  QString inviteeKeyNotice() const;
  bool inviteeKeyChanged() const;
  QString myFingerprintText() const;
  bool showMyQR() const { return showMyQR_; }
  // {groupID, title}
  QVariantList groupMenuItems() const;
  QString newGroupNameText() const { return QString::fromStdString(newGroupName_); }
  void setNewGroupNameText(const QString& text) { setNewGroupName(text.toStdString()); }
  bool canSaveGroup() const;
  QString groupNoticeText() const;
  bool previewingGroup() const { return groupPreview_.has_value(); }
  QString groupPreviewTitle() const;
  // {text, kind: "adding", "skipped" or "removed"}
  QVariantList groupPreviewLines() const;
  bool canConfirmGroup() const { return groupPreview_ && !groupPreview_->plan.adding.empty() && selectedCollectionID_; }

  static constexpr const char* kKeyChangedText = "Key changed — verify again";

 signals:
  void changed();
  void dismissRequested();

 private:
  struct GroupSave;
  void addNextGroupMember(std::shared_ptr<GroupSave> save);
  // Runs `work` on the worker pool and `apply` with its value on the GUI thread, while the
  // sheet lives.
  template <typename T>
  void runBlocking(std::function<T()> work, std::function<void(T)> apply);
  void finishStartUp();
  void touch() { emit changed(); }

  std::vector<catalogkit::VideoAsset> assets_;
  std::filesystem::path previewsRoot_;
  std::optional<Folder> presetFolder_;
  std::unique_ptr<CollectionsService> service_;
  std::optional<std::string> selectedCollectionID_;
  std::string newCollectionName_;
  ScopeChoice newCollectionScope_;
  bool isCreating_ = false;
  std::string inviteEmail_;
  bool isResolving_ = false;
  std::optional<CollectionsService::ResolvedInvitee> pendingInvitee_;
  std::optional<sync_core::PendingInvite> completingInvite_;
  bool inviteeNotFound_ = false;
  std::optional<std::string> savedInviteNotice_;
  std::vector<ReadyInvite> readyInvites_;
  std::optional<std::string> myFingerprint_;
  bool showMyQR_ = false;
  std::string newGroupName_;
  std::optional<std::string> groupNotice_;
  struct GroupPreview {
    std::string groupId;
    std::string name;
    std::string collectionId;
    sync_core::CollectionKeyEngine::GroupSharePlan plan;
  };
  std::optional<GroupPreview> groupPreview_;
  void finishGroupShare(const CollectionsService::GroupShare& share);
  bool isSharing_ = false;
  std::optional<CollectionsService::ShareOutcome> outcome_;
  int pending_ = 0;
};

}  // namespace vantorel::app
