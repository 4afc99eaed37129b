#pragma once
// Puts the C library's numbers under German rules (a comma before the decimals) for a scope, as
// a desktop session under de_DE gives the application. A system without the locale generated
// gets it compiled into a private folder that LOCPATH names.
#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

#include <clocale>
#include <memory>
#include <string>

namespace vantorel::app::testing {

class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    if (const char* now = std::setlocale(LC_NUMERIC, nullptr)) previous_ = now;
    if (std::setlocale(LC_NUMERIC, kName) == nullptr) compile();
    active_ = std::localeconv()->decimal_point == std::string(",");
  }
  ~CommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, previous_.c_str());
    if (hadLocPath_) {
      qputenv("LOCPATH", oldLocPath_);
    } else {
      qunsetenv("LOCPATH");
    }
  }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // False when the locale could be neither found nor compiled here.
  bool active() const { return active_; }

 private:
  static constexpr const char* kName = "de_DE.UTF-8";

  void compile() {
    folder_ = std::make_unique<QTemporaryDir>();
    if (!folder_->isValid()) return;
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", folder_->filePath(kName)});
    if (!localedef.waitForFinished(60'000) || localedef.exitCode() != 0) return;
    hadLocPath_ = qEnvironmentVariableIsSet("LOCPATH");
    oldLocPath_ = qgetenv("LOCPATH");
    qputenv("LOCPATH", folder_->path().toLocal8Bit());
    std::setlocale(LC_NUMERIC, kName);
  }

  std::string previous_ = "C";
  std::unique_ptr<QTemporaryDir> folder_;
  bool hadLocPath_ = false;
  QByteArray oldLocPath_;
  bool active_ = false;
};

}  // namespace vantorel::app::testing
