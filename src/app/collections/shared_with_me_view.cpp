/*
 * Drives the page of shared collections on top of the collections service it owns. `reload` is the
 * main path: it configures the service, refreshes the list, applies the auto-add scopes, settles
 * the selection and loads that collection's clips, each step starting in the callback of the one
 * before. The rows and cards are built from the service's data on each read, and one `changed`
 * signal tells the page to read them again. `pending_` counts the page's own operations under way,
 * so every path that raises it must lower it once.
 */
#include "app/collections/shared_with_me_view.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vantorel::app {

SharedWithMeView::SharedWithMeView(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      service_(std::make_unique<CollectionsService>(services_.collections)) {
  for (auto signal : {&CollectionsService::collectionsChanged, &CollectionsService::clipsByCollectionChanged,
                      &CollectionsService::isRefreshingChanged})
    connect(service_.get(), signal, this, &SharedWithMeView::changed);
}

SharedWithMeView::~SharedWithMeView() = default;

void SharedWithMeView::reload(const CollectionsAccount& account) {
  // The number marks this run as the newest. If run 2 begins while run 1 waits for its refresh,
  // run 1's callback finds 1 != 2 and stops there.
  const std::uint64_t run = ++run_;
  if (account.userId != selectionUserId_) {
    selectionUserId_ = account.userId;
    selectedCollectionID_.reset();
  }
  // Each step goes on only while no newer run has begun.
  auto current = [this, run] {
    // On a stale run this also does the closing bookkeeping, so a caller must return right after a
    // false answer; asking again would lower `pending_` twice.
    if (run == run_) return true;
    ++endedRuns_;
    --pending_;
    return false;
  };
  // Nothing was added to `pending_` yet, so this exit has nothing to give back. The run number has
  // moved on all the same, which ends an older run.
  if (!service_->configure(account)) {
    emit changed();
    return;
  }
  emit changed();
  ++pending_;
  service_->refresh([this, current] {
    if (!current()) return;
    const auto assets = services_.assets ? services_.assets() : std::vector<catalogkit::VideoAsset>{};
    service_->applyAutoAddScopes(assets, services_.previewsRoot, [this, current](std::int64_t added) {
      if (!current()) return;
      auto select = [this, current] {
        if (!current()) return;
        // A selection the refreshed list no longer holds goes; the first collection takes its place.
        const auto& listed = service_->collections();
        // With "b" selected and a refreshed list of "a" and "c", "b" is dropped and "a" is taken.
        // An empty list leaves no selection, and the run ends without loading clips.
        if (selectedCollectionID_ && std::none_of(listed.begin(), listed.end(), [&](const auto& c) {
              return c.collectionID == *selectedCollectionID_;
            }))
          selectedCollectionID_.reset();
        if (!selectedCollectionID_ && !listed.empty()) selectedCollectionID_ = listed.front().collectionID;
        // Sent before the clips load, so the page shows the selection while it waits.
        emit changed();
        if (!selectedCollectionID_) {
          --pending_;
          return;
        }
        service_->loadClips(*selectedCollectionID_, [this, current] {
          if (!current()) return;
          --pending_;
          emit changed();
        });
      };
      // When scopes added clips the list is fetched once more before the selection is settled;
      // otherwise `select` runs straight away.
      if (added > 0) return service_->refresh(select);
      select();
    });
  });
}

// The id is not checked against the list; one that is not listed counts as not owned. A reload
// still under way keeps this choice if its refreshed list holds it. The clips arrive through the
// service's own change signal.
void SharedWithMeView::selectCollection(const QString& collectionId) {
  selectedCollectionID_ = collectionId.toStdString();
  emit changed();
  service_->loadClips(*selectedCollectionID_);
}

// Looks in the selected collection alone. The pointer leads into the service's own data and holds
// until that changes, so a caller that waits for a callback must copy the clip first.
const sync_core::SharedClip* SharedWithMeView::findClip(const std::string& clipId) const {
  if (!selectedCollectionID_) return nullptr;
  const auto& clips = service_->clipsByCollection();
  const auto found = clips.find(*selectedCollectionID_);
  if (found == clips.end()) return nullptr;
  for (const auto& item : found->second)
    if (item.clip.clipID == clipId) return &item.clip;
  return nullptr;
}

void SharedWithMeView::removeClip(const QString& clipId) {
  if (!selectedCollectionID_ || !selectedIsOwned()) return;
  const std::string id = clipId.toStdString();
  ++pending_;
  // The callback carries no result: a clip that can still be found afterwards was not removed.
  service_->removeClip(id, *selectedCollectionID_, [this, id] {
    --pending_;
    // The page shows no other error line: a removal that did not happen must say so here.
    if (findClip(id)) notice_ = service_->lastError().value_or("Couldn't remove the clip.");
    emit changed();
  });
}

void SharedWithMeView::beginResecure(const QString& clipId) {
  if (resecureBusyClipID_ || !selectedIsOwned()) return;
  const sync_core::SharedClip* clip = findClip(clipId.toStdString());
  if (!clip) return;
  // Copied because the service may reload its clips before the callback uses the title.
  const sync_core::SharedClip target = *clip;
  const auto assets = services_.assets ? services_.assets() : std::vector<catalogkit::VideoAsset>{};
  const auto source = std::find_if(assets.begin(), assets.end(), [&](const catalogkit::VideoAsset& a) {
    // The asset's id is printed in lower case to match the spelling of `clipID`.
    return a.id().toLowerString() == target.clipID;
  });
  if (source == assets.end() || !services_.resecure) {
    notice_ = kNoSourceText;
    emit changed();
    return;
  }
  // Set before the call: it refuses a second re-secure and dims this clip's card. It is cleared as
  // soon as the result is known, while `pending_` stays raised until the clips are loaded again.
  resecureBusyClipID_ = target.clipID;
  notice_.reset();
  emit changed();
  ++pending_;
  services_.resecure(*service_, *source, [this, target](bool ok) {
    notice_ = ok ? "Re-secured \u201c" + target.meta.title + "\u201d — members now stream the new key."
                 : service_->lastError().value_or(kResecureFailedText);
    resecureBusyClipID_.reset();
    emit changed();
    // A reload may have dropped the selection meanwhile; then there are no clips to load.
    if (!selectedCollectionID_) {
      --pending_;
      return;
    }
    service_->loadClips(*selectedCollectionID_, [this] {
      --pending_;
      emit changed();
    });
  });
}

void SharedWithMeView::play(const QString& clipId) {
  if (const sync_core::SharedClip* clip = findClip(clipId.toStdString())) {
    playingClip_ = *clip;
    // One sheet per played clip: a new one for every play, the old one closed first.
    playerSheet_.reset();
    if (services_.makePlayerSheet) playerSheet_ = services_.makePlayerSheet(*playingClip_);
    // `changed` comes first, so the page already sees the new `playerSheet` when `playRequested`
    // asks it to show one.
    emit changed();
    emit playRequested();
  }
}

std::string SharedWithMeView::durationText(double seconds) {
  // Not a number, or too large for whole seconds: no length to show.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.0e15) return "0:00";
  // Rounding comes before the split, so 59.5 gives 60 and "1:00", never "0:60". Minutes are not
  // split into hours: 3725 gives "62:05".
  const long long total = std::llround(seconds);  // halves away from zero
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, std::llabs(total % 60));
  return text;
}

void SharedWithMeView::stopPlaying() {
  playingClip_.reset();
  // Deferred: the request to close may come from the sheet itself.
  if (playerSheet_) playerSheet_.release()->deleteLater();
  emit changed();
}

QVariantList SharedWithMeView::collectionRows() const {
  QVariantList rows;
  for (const auto& c : service_->collections()) {
    QVariantMap row;
    row["collectionID"] = QString::fromStdString(c.collectionID);
    row["name"] = c.name ? QString::fromStdString(*c.name) : QStringLiteral("Untitled");
    row["subtitle"] = c.isOwned ? QStringLiteral("Shared by you") : QStringLiteral("Shared with you");
    row["owned"] = c.isOwned;
    // An empty optional equals no string, so without a selection no row is marked; `dimmed` in the
    // cards works the same way.
    row["selected"] = selectedCollectionID_ == c.collectionID;
    rows.push_back(row);
  }
  return rows;
}

QVariantList SharedWithMeView::clipCards() const {
  QVariantList cards;
  // An empty list stands both for no selection and, below, for clips that are not loaded yet.
  if (!selectedCollectionID_) return cards;
  const auto& clips = service_->clipsByCollection();
  const auto found = clips.find(*selectedCollectionID_);
  if (found == clips.end()) return cards;
  for (const auto& item : found->second) {
    QVariantMap card;
    card["clipID"] = QString::fromStdString(item.clip.clipID);
    card["title"] = QString::fromStdString(item.clip.meta.title);
    card["duration"] = QString::fromStdString(durationText(item.clip.meta.durationSeconds));
    card["dimmed"] = resecureBusyClipID_ == item.clip.clipID;
    card["hasPoster"] = item.poster.has_value();
    // The key is set only when there is a picture, so the page should test `hasPoster` first.
    if (item.poster) card["poster"] = *item.poster;
    cards.push_back(card);
  }
  return cards;
}

bool SharedWithMeView::selectedIsOwned() const {
  if (!selectedCollectionID_) return false;
  for (const auto& c : service_->collections())
    if (c.collectionID == *selectedCollectionID_) return c.isOwned;
  return false;
}

}  // namespace vantorel::app
