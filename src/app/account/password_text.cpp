/*
 * Counts visible characters by stepping between grapheme boundaries: "ab" stops at 1 and 2, then
 * -1 ends the loop with 2.
 */
#include "app/account/password_text.h"

#include <QTextBoundaryFinder>

namespace vantorel::app {

int userPerceivedLength(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

}  // namespace vantorel::app
