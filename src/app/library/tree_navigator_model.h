#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>

#include "app/library/tree_expanded_state.h"
#include "app/library/tree_row_model.h"
#include "app/library/tree_stats.h"

namespace vantorel::app {

class AppState;
class LibraryViewModel;

// The tree page: its rows over the library view model's tree, the cached "AI Organization"
// figures, the three largest categories and the clip count. Each page makes its own, so the
// expansion starts empty every time the page is shown. The figures are refreshed when the page
// comes on screen, when the clip count changes and when the tree changes (a re-plan can move
// clips without changing their number). GUI thread only.
class TreeNavigatorModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // Set once, before the page shows: the library view model and the app state (not named
  // "appState", which views already use for the state itself).
  Q_PROPERTY(QObject* viewModel READ viewModelObject WRITE setViewModelObject NOTIFY attached)
  Q_PROPERTY(QObject* mainState READ appStateObject WRITE setAppStateObject NOTIFY attached)
  Q_PROPERTY(QObject* rows READ rowsObject NOTIFY attached)
  Q_PROPERTY(qint64 assetCount READ assetCount NOTIFY assetCountChanged)
  Q_PROPERTY(QString countText READ countText NOTIFY assetCountChanged)
  Q_PROPERTY(qint64 categories READ categories NOTIFY statsChanged)
  Q_PROPERTY(qint64 subcategories READ subcategories NOTIFY statsChanged)
  Q_PROPERTY(qint64 avgDepth READ avgDepth NOTIFY statsChanged)
  // Up to three entries {name, count, percentage, fraction, gradient}, largest first.
  Q_PROPERTY(QVariantList topCategories READ topCategories NOTIFY topCategoriesChanged)

 public:
  explicit TreeNavigatorModel(QObject* parent = nullptr);
  ~TreeNavigatorModel() override;

  // The C++ route of the two properties; the page comes on screen at once.
  void attach(AppState& state, LibraryViewModel& viewModel);

  TreeRowModel* rows() const { return rows_.get(); }
  TreeExpandedState& expandedState() { return expanded_; }
  const TreeStats& cachedStats() const { return cachedStats_; }
  std::int64_t assetCount() const;
  QString countText() const;
  qint64 categories() const { return cachedStats_.categories; }
  qint64 subcategories() const { return cachedStats_.subcategories; }
  qint64 avgDepth() const { return cachedStats_.avgDepth; }
  QVariantList topCategories() const { return topCategories_; }

  Q_INVOKABLE void refreshStats();

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void attached();
  void assetCountChanged();
  void statsChanged();
  void topCategoriesChanged();
  // A double-clicked clip, by its id's text.
  void assetSelected(const QString& clipID);

 private:
  QObject* viewModelObject() const;
  void setViewModelObject(QObject* object);
  QObject* appStateObject() const;
  void setAppStateObject(QObject* object);
  QObject* rowsObject() const { return rows_.get(); }
  void tryAttach();
  void clipsChanged();
  void recountCategories();

  QPointer<AppState> state_;
  QPointer<LibraryViewModel> viewModel_;
  bool complete_ = false;
  TreeExpandedState expanded_;
  std::unique_ptr<TreeRowModel> rows_;
  TreeStats cachedStats_;
  std::int64_t lastAssetCount_ = 0;
  QVariantList topCategories_;
};

}  // namespace vantorel::app
