#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

class ContentView;
class LibraryPage;

// The library page as the main window shows it: the header's title and toolbar, the grid's
// click, open and drag rules over the whole filtered list, the empty state and the pagination
// bar. Everything is derived from the window's library, state, account and sharing counts when
// read, so the page keeps no state of its own. GUI thread only.
class LibraryPageState final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int listedCount READ listedCount NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
  Q_PROPERTY(bool showDrag READ showDrag NOTIFY changed)
  Q_PROPERTY(QString dragLabel READ dragLabel NOTIFY changed)
  Q_PROPERTY(bool showShare READ showShare NOTIFY changed)
  Q_PROPERTY(QString shareLabel READ shareLabel NOTIFY changed)
  Q_PROPERTY(bool selectAllEnabled READ selectAllEnabled NOTIFY changed)
  Q_PROPERTY(bool uncheckAllEnabled READ uncheckAllEnabled NOTIFY changed)
  Q_PROPERTY(bool hasFolderFilter READ hasFolderFilter NOTIFY changed)
  Q_PROPERTY(QString folderTitle READ folderTitle NOTIFY changed)
  Q_PROPERTY(int folderSharedCount READ folderSharedCount NOTIFY changed)
  Q_PROPERTY(QString folderSharedHelp READ folderSharedHelp NOTIFY changed)
  Q_PROPERTY(QList<QUrl> selectedURLs READ selectedURLs NOTIFY changed)
  Q_PROPERTY(bool showMultiDrag READ showDrag NOTIFY changed)
  Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
  // No clip in the catalog at all: the empty state then says so rather than blame filters.
  Q_PROPERTY(bool libraryEmpty READ libraryEmpty NOTIFY changed)
  Q_PROPERTY(bool showClearFilters READ showClearFilters NOTIFY changed)
  Q_PROPERTY(QString showingText READ showingText NOTIFY changed)
  Q_PROPERTY(QString pageText READ pageText NOTIFY changed)
  Q_PROPERTY(bool canGoPrevious READ canGoPrevious NOTIFY changed)
  Q_PROPERTY(bool canGoNext READ canGoNext NOTIFY changed)
  Q_PROPERTY(bool showWarningDetails READ showWarningDetails NOTIFY changed)

 public:
  explicit LibraryPageState(ContentView& window, QObject* parent = nullptr);

  // --- Header and toolbar.
  int listedCount() const;
  QString subtitle() const;
  int selectedCount() const;  // the whole selection, hidden clips included
  bool showDrag() const { return selectedCount() >= 2; }
  QString dragLabel() const;
  bool showShare() const;
  QString shareLabel() const;
  bool allListedSelected() const;
  bool selectAllEnabled() const { return !allListedSelected(); }
  bool uncheckAllEnabled() const { return selectedCount() > 0; }
  bool hasFolderFilter() const;
  QString folderTitle() const;
  // The folder's own entry (even 0), else the whole library's count when positive, else 0.
  int folderSharedCount() const;
  QString folderSharedHelp() const;
  bool showWarningDetails() const;
  // The listed selected clips, in list order, and their files as file URLs.
  std::vector<catalogkit::VideoAsset> selectedListedClips() const;
  QList<QUrl> selectedURLs() const;

  Q_INVOKABLE void shareSelection();
  Q_INVOKABLE void selectAllListed();
  Q_INVOKABLE void uncheckAll();
  Q_INVOKABLE void clearFolderFilter();
  Q_INVOKABLE void dismissWarning();
  Q_INVOKABLE void showFailures();

  // --- Grid.
  bool isEmpty() const { return listedCount() == 0; }
  bool libraryEmpty() const;
  bool showClearFilters() const;
  Q_INVOKABLE void clearFilters();
  // A single click with the modifiers of that click: shift extends the range over the whole
  // filtered list (across pages); control toggles.
  Q_INVOKABLE void select(const QString& clipID, int modifiers);
  Q_INVOKABLE void toggleSelection(const QString& clipID);
  // A double click: the selection as before its first click, then the clip opened.
  Q_INVOKABLE void open(const QString& clipID);
  // The one file of a card's own drag.
  Q_INVOKABLE QUrl fileURL(const QString& clipID) const;

  // --- Pagination bar.
  QString showingText() const;
  QString pageText() const;
  bool canGoPrevious() const;
  bool canGoNext() const;
  Q_INVOKABLE void previousPage();
  Q_INVOKABLE void nextPage();

 signals:
  void changed();
  void failuresRequested();

 private:
  struct Paging {
    std::int64_t total = 0;
    std::int64_t shownPages = 1;
    std::int64_t index = 0;
    std::int64_t first = 0;
    std::int64_t end = 0;
  };
  Paging paging() const;
  const catalogkit::VideoAsset* clipOf(const Uuid& id) const;

  ContentView& window_;
  LibraryPage& page_;
};

}  // namespace vantorel::app
