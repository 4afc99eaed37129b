/*
 * Supplies QML with the export sheets' wording and shows written files in the file manager. The
 * text methods turn QML's numbers into the argument types of the plain functions in export_texts
 * and the result into a QString. A reveal first resolves its URLs to local paths, then hands them
 * to a replaceable function or, when none is set, to the file manager.
 */
#include "app/chat/export_sheet_support.h"

#include <QUrl>

#include "app/chat/export_texts.h"
#include "app/shell/desktop_files.h"

namespace vantorel::app {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// A negative count becomes 0; cast directly, -1 would wrap to the largest size_t.
std::size_t count(int n) { return n < 0 ? 0 : static_cast<std::size_t>(n); }

// One slot for the whole process, built at first use: setRevealer writes it and reveal reads it.
ExportSheetSupport::Revealer& revealer() {
  static ExportSheetSupport::Revealer instance;
  return instance;
}

// A file URL is reduced to its path, text without a scheme is taken as a path already, and any
// other URL gives an empty path, which revealTargets drops.
std::filesystem::path localPath(const QString& value) {
  const QUrl url(value);
  if (url.isLocalFile()) return url.toLocalFile().toStdString();
  if (url.scheme().isEmpty()) return value.toStdString();
  return {};
}

}  // namespace

QString ExportSheetSupport::uncutTitle(int n) const { return text(uncutSheetTitle(count(n))); }
QString ExportSheetSupport::uncutExplanation(int n) const { return text(uncutSheetExplanation(count(n))); }
QString ExportSheetSupport::uncutExportLabel(int n) const { return text(uncutSheetExportLabel(count(n))); }
QString ExportSheetSupport::uncutUnselectLabel(int n) const { return text(uncutSheetUnselectLabel(count(n))); }
QString ExportSheetSupport::percent(double progress) const { return text(exportPercentText(progress)); }
QString ExportSheetSupport::doneCount(int n) const { return text(exportDoneCountText(n)); }
QString ExportSheetSupport::doneDrag(int n) const { return text(exportDoneDragText(n)); }

std::vector<std::filesystem::path> ExportSheetSupport::revealTargets(const QStringList& completedURLs,
                                                                     const QString& doneURL) {
  std::vector<std::filesystem::path> files;
  for (const QString& url : completedURLs)
    if (auto path = localPath(url); !path.empty()) files.push_back(std::move(path));
  if (files.empty())
    if (auto path = localPath(doneURL); !path.empty()) files.push_back(std::move(path));
  return files;
}

void ExportSheetSupport::reveal(const QStringList& completedURLs, const QString& doneURL) const {
  const auto files = revealTargets(completedURLs, doneURL);
  if (files.empty()) return;
  if (revealer())
    revealer()(files);
  else
    revealItemsInFileManager(files);
}

void ExportSheetSupport::setRevealer(Revealer r) { revealer() = std::move(r); }

}  // namespace vantorel::app
