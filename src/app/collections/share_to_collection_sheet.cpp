/*
 * Holds the state behind a sheet that shares a fixed list of clips into a collection: the
 * selection, the typed texts, the invitee being verified and the notices, which the later methods
 * turn into strings and rows for the view. Work goes to a CollectionsService the sheet owns, and
 * results come back through callbacks that change the fields and then call touch(). loadOnAppear
 * comes first, because it configures that service and chooses the starting collection. Most
 * actions then work on `selectedCollectionID_` and do nothing without one. `pending_` counts the
 * chains in flight, so each path that ends a counted chain has to lower it exactly once.
 */
#include "app/collections/share_to_collection_sheet.h"

#include <QVariantMap>

#include <algorithm>
#include <set>

#include "app/account/backend_configuration.h"
#include "platform/foundation/base64.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/hls/hls_cloud_client.h"

namespace vantorel::app {

namespace {

// Spaces and tabs at both ends only: line breaks and letter case stay as typed.
std::string trimSpacesAndTabs(const std::string& text) {
  // Text that is empty or blank throughout has no first character to keep and gives an empty
  // string, which the callers treat as nothing typed.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // Finds a character for certain, as the search above did. A line break counts as text: " Trip\n
  // " becomes "Trip\n".
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Only exactly one is singular, so 0 reads "0 clips".
std::string clipsText(std::int64_t count) { return std::to_string(count) + (count == 1 ? " clip" : " clips"); }

QString q(const std::string& text) { return QString::fromStdString(text); }

// The length of an X25519 public key; a decoded key of another size is turned away at look-up.
constexpr std::size_t kX25519KeyBytes = 32;

// Drops `invite` and answers the invites still listed; a removal that fails leaves the invite
// in that listing, which is how the caller sees it.
std::vector<sync_core::PendingInvite> removeInviteAndRelist(const std::shared_ptr<sync_core::CollectionKeyEngine>& engine,
                                                            const sync_core::PendingInvite& invite) {
  // Without an engine the answer is an empty list, the same as when no invite is waiting.
  std::vector<sync_core::PendingInvite> invites;
  if (!engine) return invites;
  // Removal and listing have separate handlers, so a failed removal still leads to a fresh
  // listing.
  try {
    engine->removePendingInvite(invite.email, invite.collectionID);
  } catch (const std::exception&) {
    // The listing below shows whether it is still there.
  }
  try {
    invites = engine->pendingInvites();
  } catch (const std::exception&) {
    invites.clear();
  }
  return invites;
}

}  // namespace

std::string ShareToCollectionSheet::ScopeChoice::label() const {
  switch (kind) {
    case Kind::manual: return "Only clips I add";
    case Kind::category: return "Auto-add new \u201c" + category + "\u201d clips";
    case Kind::library: return "Auto-add my whole library";
    case Kind::folder: return "Auto-add new \u201c" + folder.title + "\u201d clips";
  }
  return {};
}

// These exact strings are stored with the collection and compared again when clips are added
// automatically. A changed spelling would stop the scope from matching, without an error.
std::string ShareToCollectionSheet::ScopeChoice::scopeType() const {
  switch (kind) {
    case Kind::manual: return "manual";
    case Kind::category: return "category";
    case Kind::library: return "library";
    case Kind::folder: return "folder";
  }
  return "manual";
}

// Goes with scopeType(): the category's raw name or the folder's id, and none for the two kinds
// that need no reference. The auto-add pass matches no clip for a category or folder scope that
// lacks one.
std::optional<std::string> ShareToCollectionSheet::ScopeChoice::scopeRef() const {
  if (kind == Kind::category) return category;
  if (kind == Kind::folder) return folder.id;
  return std::nullopt;
}

ShareToCollectionSheet::ShareToCollectionSheet(std::vector<catalogkit::VideoAsset> assets,
                                               std::filesystem::path previewsRoot, std::optional<Folder> presetFolder,
                                               CollectionsService::Services services, QObject* parent)
    : QObject(parent),
      assets_(std::move(assets)),
      previewsRoot_(std::move(previewsRoot)),
      presetFolder_(std::move(presetFolder)),
      service_(std::make_unique<CollectionsService>(std::move(services))) {
  // Changes of these five parts of the service reach the view through the sheet's single `changed`
  // signal, so methods that only call the service need no notification of their own.
  for (auto signal : {&CollectionsService::collectionsChanged, &CollectionsService::membersByCollectionChanged,
                      &CollectionsService::lastErrorChanged, &CollectionsService::pendingInvitesChanged,
                      &CollectionsService::shareGroupsChanged})
    connect(service_.get(), signal, this, &ShareToCollectionSheet::changed);
}

ShareToCollectionSheet::~ShareToCollectionSheet() = default;

// Runs `work`, then hands its value to `apply`. `work` should use only what it captured by value
// and leave the sheet's fields to `apply`. The callers here catch exceptions inside `work` and
// carry a failure in T when the user has to see it.
template <typename T>
void ShareToCollectionSheet::runBlocking(std::function<T()> work, std::function<void(T)> apply) {
  // The service lives exactly as long as the sheet, so its closures may reach the sheet.
  service_->run([work = std::move(work), apply = std::move(apply), this]() -> CollectionsService::Apply {
    T value = work();
    // Mutable, so that the value can be moved into `apply` rather than copied.
    return [value = std::move(value), apply, this](CollectionsService&) mutable {
      (void)this;
      apply(std::move(value));
    };
  });
}

// --- Start-up

void ShareToCollectionSheet::loadOnAppear(const AuthManager& auth, const MacSyncKeyManager& keys) {
  loadOnAppear(CollectionsAccount::of(auth, keys));
}

void ShareToCollectionSheet::loadOnAppear(const CollectionsAccount& account) {
  // An account the service does not accept loads nothing. The view is still told, and `pending_`
  // has not been raised yet.
  if (!service_->configure(account)) {
    touch();
    return;
  }
  touch();
  ++pending_;
  service_->refresh([this] {
    // Taken after the refresh rather than before it, so the reads below use the engine the service
    // holds by then.
    auto engine = service_->engine();
    struct Extras {
      std::optional<std::string> fingerprint;
      std::vector<sync_core::ShareGroupInfo> groups;
    };
    runBlocking<Extras>(
        [engine] {
          Extras extras;
          // Fingerprint and groups are read in separate tries: losing one leaves the other usable,
          // and start-up goes on with an empty value in place of the lost one.
          try {
            if (engine) extras.fingerprint = engine->ownFingerprint();
          } catch (const std::exception&) {
            extras.fingerprint.reset();
          }
          try {
            if (engine) extras.groups = engine->shareGroups();
          } catch (const std::exception&) {
            extras.groups.clear();
          }
          return extras;
        },
        [this](Extras extras) {
          myFingerprint_ = std::move(extras.fingerprint);
          service_->setShareGroups(std::move(extras.groups));
          // Runs after the groups are set and carries on the same pending step; `pending_` is
          // lowered only once the ready invites have arrived.
          finishStartUp();
        });
  });
}

void ShareToCollectionSheet::finishStartUp() {
  // Last step of start-up, reached with or without a collection to select, and the only place that
  // lowers the count raised in loadOnAppear.
  auto readyInvites = [this] {
    service_->resolvePendingInvites([this](std::vector<ReadyInvite> ready) {
      readyInvites_ = std::move(ready);
      --pending_;
      touch();
    });
  };
  const auto owned = ownedCollections();
  std::optional<std::string> first;
  if (presetFolder_) {
    // Looks for an owned collection that already follows the preset folder. Both type and
    // reference must match, as a category could have the same text as a folder id.
    const auto match = std::find_if(owned.begin(), owned.end(), [&](const sync_core::CollectionInfo& c) {
      return c.scopeType == "folder" && c.scopeRef == presetFolder_->id;
    });
    if (match != owned.end()) {
      // An existing collection for the folder takes over even if another one was selected before.
      first = match->collectionID;
    } else {
      // No collection follows the folder yet, so the creation form is filled in for it and no
      // collection is picked. A name the user has already typed is kept.
      if (newCollectionName_.empty()) newCollectionName_ = presetFolder_->title;
      newCollectionScope_ = ScopeChoice::ofFolder(*presetFolder_);
    }
  } else if (!selectedCollectionID_ && !owned.empty()) {
    first = owned.front().collectionID;
  }
  touch();
  // Nothing new to select, so there are no members to load and the invites come next at once.
  if (!first) return readyInvites();
  selectedCollectionID_ = first;
  touch();
  // The invites are resolved after the members have been loaded, so start-up still counts as
  // pending during both.
  service_->loadMembers(*first, readyInvites);
}

// --- Collections

std::vector<sync_core::CollectionInfo> ShareToCollectionSheet::ownedCollections() const {
  std::vector<sync_core::CollectionInfo> owned;
  for (const auto& c : service_->collections())
    if (c.isOwned) owned.push_back(c);
  return owned;
}

// The position in this list is what chooseScope receives. A preset folder comes first, then
// manual, the clips' categories without duplicates, and the library: with a preset and clips in
// "b", "a", "b" that makes folder 0, manual 1, a 2, b 3, library 4.
std::vector<ShareToCollectionSheet::ScopeChoice> ShareToCollectionSheet::scopeOptions() const {
  std::vector<ScopeChoice> options;
  if (presetFolder_) options.push_back(ScopeChoice::ofFolder(*presetFolder_));
  options.push_back(ScopeChoice::manual());
  std::set<std::string> categories;  // plain byte order
  for (const auto& clip : assets_) categories.insert(std::string(catalogkit::toRaw(clip.category)));
  for (const auto& name : categories) options.push_back(ScopeChoice::ofCategory(name));
  options.push_back(ScopeChoice::library());
  return options;
}

void ShareToCollectionSheet::selectCollection(const QString& collectionId) {
  selectedCollectionID_ = collectionId.toStdString();
  // The preview was planned for the collection selected before and says nothing about the new one.
  groupPreview_.reset();
  touch();
  service_->loadMembers(*selectedCollectionID_);
}

void ShareToCollectionSheet::setNewCollectionName(std::string name) {
  // Setting the same text again changes nothing and sends no signal, which keeps a two-way bound
  // text field from echoing. The other text setters do the same.
  if (name == newCollectionName_) return;
  newCollectionName_ = std::move(name);
  touch();
}

void ShareToCollectionSheet::setNewCollectionScope(ScopeChoice scope) {
  newCollectionScope_ = std::move(scope);
  touch();
}

void ShareToCollectionSheet::chooseScope(int index) {
  // Built anew from the clips and the preset folder, the same inputs scopeOptionLabels() uses, so
  // the index means the same entry. An index outside the list is ignored, -1 included.
  const auto options = scopeOptions();
  if (index < 0 || index >= static_cast<int>(options.size())) return;
  setNewCollectionScope(options[static_cast<std::size_t>(index)]);
}

void ShareToCollectionSheet::createCollection() {
  const std::string name = trimSpacesAndTabs(newCollectionName_);
  // A second press while the first creation is running would otherwise make two collections.
  if (name.empty() || isCreating_) return;
  isCreating_ = true;
  touch();
  ++pending_;
  service_->createCollection(
      name, newCollectionScope_.scopeType(), newCollectionScope_.scopeRef(), [this](std::optional<std::string> id) {
        // Shared by both outcomes, so the flag and the count are always released together.
        auto finish = [this] {
          isCreating_ = false;
          --pending_;
          touch();
        };
        // A failed creation keeps the typed name and the earlier selection, so the user can try
        // again.
        if (!id) return finish();
        selectedCollectionID_ = id;
        newCollectionName_.clear();
        touch();
        // The form stays busy until the new collection's members are loaded, not just until the
        // collection exists.
        service_->loadMembers(*id, finish);
      });
}

void ShareToCollectionSheet::share() {
  if (!selectedCollectionID_ || isSharing_) return;
  isSharing_ = true;
  touch();
  ++pending_;
  // The id is copied into the run, so choosing another collection meanwhile does not redirect
  // clips still to come. The previous outcome stays visible until this one replaces it.
  service_->shareClips(assets_, previewsRoot_, *selectedCollectionID_, [this](CollectionsService::ShareOutcome counts) {
    outcome_ = counts;
    isSharing_ = false;
    --pending_;
    touch();
  });
}

// --- Members and invitations

void ShareToCollectionSheet::setInviteEmail(std::string email) {
  if (email == inviteEmail_) return;
  inviteEmail_ = std::move(email);
  touch();
}

void ShareToCollectionSheet::lookUpInvitee() {
  const std::string email = trimSpacesAndTabs(inviteEmail_);
  // Covers a missing client, an empty address and a look-up already running, the same test the
  // view uses.
  if (!canLookUp()) return;
  isResolving_ = true;
  inviteeNotFound_ = false;
  touch();
  // Three results fit in here: an invitee, a failure text, or neither, which means that no usable
  // account was found and leads to the not-found notice.
  struct Lookup {
    std::optional<CollectionsService::ResolvedInvitee> invitee;
    std::optional<std::string> failure;
  };
  auto client = service_->client();
  auto engine = service_->engine();
  ++pending_;
  runBlocking<Lookup>(
      [client, engine, email] {
        Lookup lookup;
        try {
          if (!client) throw std::runtime_error("Not signed in.");
          const auto member = client->resolveMember(email);
          // No such member is a normal answer, not an error, so both fields stay empty.
          if (!member) return lookup;
          // Only a strictly encoded key of an X25519 key's length is one; anything else is as if
          // the account had none.
          const auto key = base64Decode(member->x25519PubBase64);
          if (!key || key->size() != kX25519KeyBytes) return lookup;
          // The fingerprint is computed here from the decoded key and the user id, and the key
          // itself travels along, so that what is shown and what is added later belong together.
          lookup.invitee = CollectionsService::ResolvedInvitee{
              member->userId, email, sync_core::ClipKeyService::fingerprint(*key, member->userId), *key};
          // Keys pinned in any collection before, and the member and key pinned to this
          // address, are the ones a look-up must match.
          if (engine) {
            const auto check = engine->checkMemberKey(member->userId, *key, email);
            lookup.invitee->keyHistory = check.history;
            lookup.invitee->verifiedFingerprint = check.verifiedFingerprint;
          }
        } catch (const std::exception& e) {
          lookup.failure = std::string("Lookup failed: ") + e.what();
        }
        return lookup;
      },
      [this](Lookup lookup) {
        if (lookup.failure) service_->setLastError(lookup.failure);
        // Assigned even when empty, so a look-up that finds nobody also clears the invitee of an
        // earlier one.
        pendingInvitee_ = std::move(lookup.invitee);
        // This lookup's own outcome decides; an older failure text must not hide the notice.
        inviteeNotFound_ = !pendingInvitee_ && !lookup.failure;
        isResolving_ = false;
        --pending_;
        touch();
      });
}

void ShareToCollectionSheet::saveInviteForLater() {
  const std::string email = trimSpacesAndTabs(inviteEmail_);
  if (!selectedCollectionID_) return;
  ++pending_;
  // The address and the selected collection are passed on as they are now; the reply may come
  // after the user has changed either.
  service_->inviteByEmail(email, *selectedCollectionID_, std::function<void(bool)>([this](bool saved) {
                            --pending_;
                            // A failed save leaves the service's text and the typed address.
                            if (saved) {
                              savedInviteNotice_ =
                                  "Invite saved — they'll appear here for verification once they sign up and "
                                  "enable sync.";
                              inviteeNotFound_ = false;
                              inviteEmail_.clear();
                            }
                            touch();
                          }));
}

void ShareToCollectionSheet::removeMember(const QString& userId) {
  if (!selectedCollectionID_) return;
  // Not counted in `pending_`: the list updates through the service's own change signals, which
  // the constructor connected.
  service_->removeMember(userId.toStdString(), *selectedCollectionID_);
}

void ShareToCollectionSheet::withdrawInvite(const QString& email) {
  if (!selectedCollectionID_) return;
  auto engine = service_->engine();
  // An invite is identified by collection and address together, as the same address may be waiting
  // in several collections.
  const sync_core::PendingInvite invite{*selectedCollectionID_, email.toStdString()};
  ++pending_;
  runBlocking<std::vector<sync_core::PendingInvite>>(
      [engine, invite] { return removeInviteAndRelist(engine, invite); },
      [this](std::vector<sync_core::PendingInvite> invites) {
        // The list is replaced by what the engine reports, not edited locally, so an invite whose
        // removal failed shows up again.
        service_->setPendingInvites(std::move(invites));
        --pending_;
        touch();
      });
}

// Opens the verification panel for an invite whose invitee has been resolved. An address that is
// not ready in the selected collection changes nothing.
void ShareToCollectionSheet::beginVerification(const QString& email) {
  if (!selectedCollectionID_) return;
  for (const auto& [invite, invitee] : readyInvites_) {
    if (invite.collectionID != *selectedCollectionID_ || invite.email != email.toStdString()) continue;
    // Remembered together with the invitee, since addVerifiedInvitee uses it to tell an invite
    // being completed from a direct addition.
    completingInvite_ = invite;
    pendingInvitee_ = invitee;
    touch();
    return;
  }
}

void ShareToCollectionSheet::cancelVerification() {
  pendingInvitee_.reset();
  // Must go along with the invitee. Left behind, it would make the next direct addition remove
  // this invite as completed.
  completingInvite_.reset();
  touch();
}

void ShareToCollectionSheet::toggleMyQR() {
  showMyQR_ = !showMyQR_;
  touch();
}

void ShareToCollectionSheet::addVerifiedInvitee() {
  // Refuses an invitee whose key differs from the one verified before, whatever the view offers,
  // so the rule does not hang on a disabled button.
  if (!pendingInvitee_ || !selectedCollectionID_ || inviteeKeyChanged()) return;
  // Exactly the key whose fingerprint the panel shows; it is not fetched again.
  const CollectionsService::ResolvedInvitee invitee = *pendingInvitee_;
  ++pending_;
  service_->addResolvedMember(invitee, *selectedCollectionID_, [this](bool added) {
    // The panel, the address and the invite all stay, so the addition can be tried again.
    if (!added) {
      --pending_;
      touch();
      return;
    }
    // A direct addition has no invite to remove and ends here.
    if (!completingInvite_) {
      pendingInvitee_.reset();
      inviteEmail_.clear();
      --pending_;
      touch();
      return;
    }
    // Copied, because the closures below run later and must name this invite even if the field has
    // changed by then.
    const sync_core::PendingInvite completed = *completingInvite_;
    auto engine = service_->engine();
    // The invite is removed only after the member was added; the other way round, a failed
    // addition would lose it. `pending_` still holds its one count for both steps.
    runBlocking<std::vector<sync_core::PendingInvite>>(
        [engine, completed] { return removeInviteAndRelist(engine, completed); },
        [this, completed](std::vector<sync_core::PendingInvite> invites) {
          service_->setPendingInvites(std::move(invites));
          // The ready list is kept apart from the service's pending invites and needs its own
          // removal, otherwise beginVerification could open the same person again.
          std::erase_if(readyInvites_, [&](const ReadyInvite& ready) {
            return ready.first.collectionID == completed.collectionID && ready.first.email == completed.email;
          });
          completingInvite_.reset();
          pendingInvitee_.reset();
          inviteEmail_.clear();
          --pending_;
          touch();
        });
  });
}

// --- Groups

void ShareToCollectionSheet::shareWithGroup(const QString& groupId) {
  if (!selectedCollectionID_) return;
  ++pending_;
  // The direct path without a preview, so no list of shown members goes along. The outcome ends in
  // the same method as a confirmed preview.
  service_->shareWithGroup(groupId.toStdString(), *selectedCollectionID_,
                           [this](CollectionsService::GroupShare share) { finishGroupShare(share); });
}

void ShareToCollectionSheet::finishGroupShare(const CollectionsService::GroupShare& share) {
  --pending_;
  // A share that did not run has only the service's failure text: no count beside it.
  if (!share.failed) {
    // Zero parts are left out: 3 added and 1 skipped reads "Added 3, 1 skipped (…)" with no word
    // about removed members.
    std::string notice = "Added " + std::to_string(share.added);
    if (!share.skipped.empty())
      notice += ", " + std::to_string(share.skipped.size()) + " skipped (never verified — add them directly first)";
    if (!share.removed.empty())
      notice += ", " + std::to_string(share.removed.size()) + " not added again (removed from this collection)";
    groupNotice_ = std::move(notice);
  }
  touch();
}

void ShareToCollectionSheet::previewGroup(const QString& groupId) {
  if (!selectedCollectionID_) return;
  auto engine = service_->engine();
  const std::string group = groupId.toStdString();
  const std::string collection = *selectedCollectionID_;
  // The name is taken now, while the group is in the list. For an unknown id it stays empty and
  // the plan is still requested.
  std::string name;
  for (const auto& g : service_->shareGroups()) {
    if (g.groupID == group) name = g.name;
  }
  // The old preview and notice go before the new plan arrives, so the user cannot confirm a group
  // other than the one just asked for.
  groupPreview_.reset();
  groupNotice_.reset();
  touch();
  struct Planned {
    std::optional<sync_core::CollectionKeyEngine::GroupSharePlan> plan;
    std::optional<std::string> failure;
  };
  ++pending_;
  runBlocking<Planned>(
      [engine, group, collection] {
        Planned out;
        try {
          if (!engine) throw std::runtime_error("Not signed in.");
          out.plan = engine->planGroupShare(group, collection);
        } catch (const std::exception& e) {
          out.failure = std::string("Couldn't read the group: ") + e.what();
        }
        return out;
      },
      [this, group, name, collection](Planned planned) {
        --pending_;
        if (planned.failure) service_->setLastError(planned.failure);
        // A preview of a collection no longer selected is not shown.
        if (planned.plan && selectedCollectionID_ == collection) {
          // The collection is stored with the plan, so confirmGroupShare can check that the
          // selection is still the one planned for.
          groupPreview_ = GroupPreview{group, name, collection, std::move(*planned.plan)};
        }
        touch();
      });
}

void ShareToCollectionSheet::confirmGroupShare() {
  // canConfirmGroup() has to come first, as the comparison after it reads both optionals. A
  // preview made for another collection is not carried out.
  if (!canConfirmGroup() || *selectedCollectionID_ != groupPreview_->collectionId) return;
  // The ids the preview listed go with the request, which ties it to the people the user saw. They
  // must be gathered before the preview is moved from below.
  std::vector<std::string> shown;
  for (const auto& member : groupPreview_->plan.adding) shown.push_back(member.userId);
  // Moved into a local so that the ids passed on survive the reset, which closes the preview
  // before the share has finished.
  const GroupPreview preview = std::move(*groupPreview_);
  groupPreview_.reset();
  ++pending_;
  service_->shareWithGroup(
      preview.groupId, preview.collectionId, [this](CollectionsService::GroupShare share) { finishGroupShare(share); },
      std::move(shown));
  touch();
}

void ShareToCollectionSheet::cancelGroupShare() {
  if (!groupPreview_) return;
  groupPreview_.reset();
  touch();
}

QString ShareToCollectionSheet::groupPreviewTitle() const {
  if (!groupPreview_) return {};
  // A plan that adds no one gets its own wording, since the lines under it then only tell why
  // people were left out.
  if (groupPreview_->plan.adding.empty()) return q("“" + groupPreview_->name + "” adds no one to this collection:");
  const std::size_t n = groupPreview_->plan.adding.size();
  return q("“" + groupPreview_->name + "” adds " + std::to_string(n) + (n == 1 ? " person" : " people") +
           " with the keys you verified:");
}

QVariantList ShareToCollectionSheet::groupPreviewLines() const {
  QVariantList lines;
  if (!groupPreview_) return lines;
  const auto line = [&](const std::string& text, const char* kind) {
    QVariantMap map;
    map["text"] = q(text);
    map["kind"] = QString::fromLatin1(kind);
    lines.push_back(map);
  };
  // Each person to be added gets a line with the fingerprint; those left out are only counted, and
  // only when there are some. Two to add, three skipped and none removed give three lines.
  for (const auto& member : groupPreview_->plan.adding) line(member.fingerprint, "adding");
  if (const auto n = groupPreview_->plan.skipped.size())
    line(std::to_string(n) + " never verified — add them directly first", "skipped");
  if (const auto n = groupPreview_->plan.removed.size())
    line(std::to_string(n) + " removed from this collection — not added again from a group", "removed");
  return lines;
}

void ShareToCollectionSheet::setNewGroupName(std::string name) {
  if (name == newGroupName_) return;
  newGroupName_ = std::move(name);
  touch();
}

// State of saving one group over several steps, shared by their callbacks. `next` counts the
// members tried and `added` those that worked, so the two differ after a failure.
struct ShareToCollectionSheet::GroupSave {
  std::string name;
  std::string groupId;
  std::vector<std::string> memberIds;
  std::size_t next = 0;
  std::int64_t added = 0;
};

void ShareToCollectionSheet::saveMembersAsGroup() {
  const std::string name = trimSpacesAndTabs(newGroupName_);
  if (name.empty() || !selectedCollectionID_) return;
  auto save = std::make_shared<GroupSave>();
  save->name = name;
  // The member ids are copied at the start, so a member list that reloads meanwhile does not
  // change who goes into the group.
  const auto& members = service_->membersByCollection();
  if (const auto found = members.find(*selectedCollectionID_); found != members.end())
    for (const auto& m : found->second) save->memberIds.push_back(m.userID);
  // Without loaded members no group is created, and the count has not been raised yet.
  if (save->memberIds.empty()) return;
  ++pending_;
  service_->createGroup(name, [this, save](std::optional<std::string> id) {
    if (!id) {
      --pending_;
      touch();
      return;
    }
    save->groupId = *id;
    addNextGroupMember(save);
  });
}

// Adds one member per round and calls itself from the callback, so the additions run in order. The
// end test comes first and is the only exit.
void ShareToCollectionSheet::addNextGroupMember(std::shared_ptr<GroupSave> save) {
  if (save->next == save->memberIds.size()) {
    // Counts the additions that worked: four members with one failure read "saved with 3 members."
    groupNotice_ = "Group \u201c" + save->name + "\u201d saved with " + std::to_string(save->added) +
                   (save->added == 1 ? " member." : " members.");
    newGroupName_.clear();
    --pending_;
    touch();
    return;
  }
  struct Step {
    std::optional<std::string> failure;
    std::optional<std::vector<sync_core::ShareGroupInfo>> groups;  // reloaded after an addition
  };
  auto engine = service_->engine();
  // Moves on before the attempt, so a member who cannot be added is passed over and the rest still
  // get their turn.
  const std::string userId = save->memberIds[save->next++];
  runBlocking<Step>(
      [engine, userId, groupId = save->groupId] {
        Step step;
        try {
          if (!engine) throw std::runtime_error("Not signed in.");
          engine->addGroupMember(userId, groupId);
        } catch (const std::exception& e) {
          step.failure = std::string("Couldn't add to the group: ") + e.what();
          return step;
        }
        try {
          step.groups = engine->shareGroups();
        } catch (const std::exception&) {
          // The addition itself worked, so a failed reload must not count as a failure. An empty
          // list is put in place because the apply step reads `groups` after each addition without
          // testing it.
          step.groups.emplace();
        }
        return step;
      },
      [this, save](Step step) {
        if (step.failure) {
          service_->setLastError(step.failure);
        } else {
          // The groups are published after each member, so the count in the group menu follows the
          // progress.
          ++save->added;
          service_->setShareGroups(std::move(*step.groups));
        }
        addNextGroupMember(save);
      });
}

// --- What the view shows

QString ShareToCollectionSheet::title() const {
  return q("Share " + clipsText(static_cast<std::int64_t>(assets_.size())));
}

QVariantList ShareToCollectionSheet::collectionRows() const {
  QVariantList rows;
  for (const auto& c : ownedCollections()) {
    QVariantMap row;
    row["collectionID"] = q(c.collectionID);
    row["name"] = c.name ? q(*c.name) : QStringLiteral("Untitled");
    // Compares an optional with a string, so no row is selected while nothing is chosen.
    row["selected"] = selectedCollectionID_ == c.collectionID;
    rows.push_back(row);
  }
  return rows;
}

QString ShareToCollectionSheet::selectedCollectionIDText() const {
  return selectedCollectionID_ ? q(*selectedCollectionID_) : QString();
}

QVariantList ShareToCollectionSheet::scopeOptionLabels() const {
  QVariantList labels;
  // Keeps the order of scopeOptions(), which chooseScope relies on.
  for (const auto& option : scopeOptions()) labels.push_back(q(option.label()));
  return labels;
}

bool ShareToCollectionSheet::canCreate() const {
  // The same two tests createCollection makes, so an enabled button does not lead to a call that
  // does nothing.
  return !trimSpacesAndTabs(newCollectionName_).empty() && !isCreating_;
}

QString ShareToCollectionSheet::shareButtonText() const {
  if (isSharing_) return QStringLiteral("Sharing…");
  return title();
}

QString ShareToCollectionSheet::lastErrorText() const {
  return service_->lastError() ? q(*service_->lastError()) : QString();
}

QVariantList ShareToCollectionSheet::summaryLines() const {
  QVariantList lines;
  if (!outcome_) return lines;
  auto line = [&](std::string text, const char* tone) {
    QVariantMap m;
    m["text"] = q(text);
    m["tone"] = QString::fromLatin1(tone);
    lines.push_back(m);
  };
  // The shared line appears even for "0 clips shared", so each finished run leaves a visible
  // result. The warnings appear only for counts above zero.
  line(clipsText(outcome_->shared) + " shared", "success");
  if (outcome_->unpublished > 0)
    line(std::to_string(outcome_->unpublished) +
             " not shared yet — they don't have an encrypted stream. They'll be publishable after the next sync pass.",
         "warning");
  if (outcome_->failed > 0) line(std::to_string(outcome_->failed) + " failed — try again.", "warning");
  return lines;
}

QVariantList ShareToCollectionSheet::memberRows() const {
  QVariantList rows;
  if (!selectedCollectionID_) return rows;
  const auto& members = service_->membersByCollection();
  const auto found = members.find(*selectedCollectionID_);
  // Members not loaded yet look the same as none at all.
  if (found == members.end()) return rows;
  for (const auto& m : found->second) {
    QVariantMap row;
    row["userID"] = q(m.userID);
    // A published key that is not the pinned one is not the verified person's: never show its
    // fingerprint as if it were.
    row["keyChanged"] = m.publishedKeyDiffersFromPin;
    // A changed key takes precedence over a known fingerprint, and a member with neither gets an
    // empty text.
    row["fingerprint"] = m.publishedKeyDiffersFromPin ? QString::fromUtf8(kKeyChangedText)
                         : m.fingerprint               ? q(*m.fingerprint)
                                                       : QString();
    rows.push_back(row);
  }
  return rows;
}

bool ShareToCollectionSheet::canLookUp() const {
  return service_->client() && !trimSpacesAndTabs(inviteEmail_).empty() && !isResolving_;
}

QString ShareToCollectionSheet::lookUpNotice() const {
  // Shown only when the account is configured but there is no client; before configuration the
  // missing client is no news.
  return service_->isConfigured() && !service_->client() ? QString::fromLatin1(kMakerServicesOffNotice) : QString();
}

QString ShareToCollectionSheet::savedInviteNoticeText() const {
  return savedInviteNotice_ ? q(*savedInviteNotice_) : QString();
}

QVariantList ShareToCollectionSheet::waitingInvites() const {
  QVariantList rows;
  if (!selectedCollectionID_) return rows;
  for (const auto& invite : service_->pendingInvites()) {
    if (invite.collectionID != *selectedCollectionID_) continue;
    // Both collection and address must match, since the person may be ready for another collection
    // only.
    const bool ready = std::any_of(readyInvites_.begin(), readyInvites_.end(), [&](const ReadyInvite& r) {
      return r.first.collectionID == invite.collectionID && r.first.email == invite.email;
    });
    QVariantMap row;
    row["email"] = q(invite.email);
    row["ready"] = ready;
    rows.push_back(row);
  }
  return rows;
}

QString ShareToCollectionSheet::verifyTitle() const {
  return pendingInvitee_ ? q("Verify " + pendingInvitee_->email) : QString();
}

QString ShareToCollectionSheet::inviteeFingerprint() const {
  return pendingInvitee_ ? q(pendingInvitee_->fingerprint) : QString();
}

bool ShareToCollectionSheet::inviteeKeyChanged() const {
  // False without an invitee. The answer drives both the view and the refusal in
  // addVerifiedInvitee.
  return pendingInvitee_ && pendingInvitee_->keyHistory == sync_core::CollectionKeyEngine::MemberKeyHistory::changed;
}

QString ShareToCollectionSheet::inviteeKeyNotice() const {
  if (!pendingInvitee_) return {};
  using History = sync_core::CollectionKeyEngine::MemberKeyHistory;
  switch (pendingInvitee_->keyHistory) {
    // A first look-up has nothing to compare with, so there is no notice.
    case History::firstUse: return {};
    case History::verifiedBefore: return QStringLiteral("verified before: the same key you checked when you last shared with them.");
    case History::changed: {
      std::string text = CollectionsService::kKeyChangedText;
      // Old and new fingerprint stand on separate lines for comparison. The old one may be
      // unknown, and its line is then left out.
      if (pendingInvitee_->verifiedFingerprint) text += "\nVerified before: " + *pendingInvitee_->verifiedFingerprint;
      text += "\nNow published: " + pendingInvitee_->fingerprint;
      return q(text);
    }
  }
  return {};
}

QString ShareToCollectionSheet::myFingerprintText() const { return myFingerprint_ ? q(*myFingerprint_) : QString(); }

QVariantList ShareToCollectionSheet::groupMenuItems() const {
  QVariantList items;
  for (const auto& g : service_->shareGroups()) {
    QVariantMap item;
    item["groupID"] = q(g.groupID);
    // The number is the group's size, such as "Family (3)", not how many of its members a share
    // would add.
    item["title"] = q(g.name + " (" + std::to_string(g.memberIDs.size()) + ")");
    items.push_back(item);
  }
  return items;
}

bool ShareToCollectionSheet::canSaveGroup() const {
  // Mirrors the early returns of saveMembersAsGroup: a name beyond blanks, a selected collection,
  // and at least one loaded member.
  if (trimSpacesAndTabs(newGroupName_).empty() || !selectedCollectionID_) return false;
  const auto& members = service_->membersByCollection();
  const auto found = members.find(*selectedCollectionID_);
  return found != members.end() && !found->second.empty();
}

QString ShareToCollectionSheet::groupNoticeText() const { return groupNotice_ ? q(*groupNotice_) : QString(); }

}  // namespace vantorel::app
