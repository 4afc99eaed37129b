#pragma once
// A beat sheet's rows as "BADGE stem" lines, the way a reader scans the sheet.
#include <QStringList>

#include "app/chat/beat_sheet_model.h"

namespace vantorel::app::testing {

inline QStringList badges(const BeatSheetModel& sheet) {
  QStringList out;
  for (int i = 0; i < sheet.rowCount(); ++i) {
    out << sheet.data(sheet.index(i), BeatSheetModel::BadgeRole).toString() + " " +
               sheet.data(sheet.index(i), BeatSheetModel::FileStemRole).toString();
  }
  return out;
}

}  // namespace vantorel::app::testing
