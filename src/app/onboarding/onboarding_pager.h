#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vantorel::app {

// The introduction's page index and the direction of its latest move. The buttons and dots are
// its only inputs; it stores nothing, so a quit before the end starts again at page 0. Lives on
// the GUI thread.
class OnboardingPager : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int selection READ selection NOTIFY selectionChanged)
  Q_PROPERTY(bool goingForward READ goingForward NOTIFY goingForwardChanged)
  // Whether the latest change of the selection springs (reduce motion was off when it was made).
  Q_PROPERTY(bool animated READ animated NOTIFY goingForwardChanged)
  Q_PROPERTY(int pageCount READ pageCount CONSTANT)
  Q_PROPERTY(bool onLastPage READ onLastPage NOTIFY selectionChanged)

 public:
  static constexpr int kPageCount = 7;

  explicit OnboardingPager(QObject* parent = nullptr);

  int selection() const { return selection_; }
  bool goingForward() const { return goingForward_; }
  bool animated() const { return animated_; }
  int pageCount() const { return kPageCount; }
  bool onLastPage() const { return selection_ == kPageCount - 1; }

  // The one way the selection changes: the target is clamped to the pages, and the direction is
  // set before the selection (the page already shown counts as going back).
  Q_INVOKABLE void goToPage(int target);
  Q_INVOKABLE void goBack();
  // The last page finishes; any other moves on by one.
  Q_INVOKABLE void advance();
  // To the last page; it never finishes.
  Q_INVOKABLE void skip();

 signals:
  void selectionChanged();
  void goingForwardChanged();
  void finished();

 private:
  int selection_ = 0;
  bool goingForward_ = true;
  bool animated_ = true;
};

}  // namespace vantorel::app
