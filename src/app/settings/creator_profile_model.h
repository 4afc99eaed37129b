#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantorel {
class MainExecutor;
class WorkerPool;
namespace catalogkit {
class AgentMemoryStore;
}
}  // namespace vantorel

namespace vantorel::app {

// The creator profile page: the profile the director reads in every prompt, which the person
// edits or clears here, and the profile proposals a model made, each approved or dismissed.
// Nothing a model writes joins the profile but through approve(). Every read and write runs
// on the pool over a memory store of its own on the catalog file; the page shows the state
// read back after each one.
class CreatorProfileModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The settings page's model makes the creator profile's.")
  Q_PROPERTY(QString profile READ profile NOTIFY changed)
  // [{id, content}], oldest first.
  Q_PROPERTY(QVariantList proposals READ proposals NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  CreatorProfileModel(std::filesystem::path databaseURL, MainExecutor& mainExecutor, WorkerPool& pool,
                      QObject* parent = nullptr);
  ~CreatorProfileModel() override;

  QString profile() const { return QString::fromStdString(profile_); }
  QVariantList proposals() const;
  QString errorText() const { return errorText_; }
  bool busy() const { return pending_ > 0; }
  int pendingOperations() const { return pending_; }

  Q_INVOKABLE void reload();
  // The person's own text becomes the whole profile; blank text clears it.
  Q_INVOKABLE void save(const QString& text);
  Q_INVOKABLE void clear();
  Q_INVOKABLE void approve(qint64 id);
  Q_INVOKABLE void dismiss(qint64 id);

 signals:
  void changed();

 private:
  struct Proposal {
    std::int64_t id = 0;
    std::string content;
  };
  struct Snapshot {
    std::string profile;
    std::vector<Proposal> proposals;
    std::string error;  // empty when the change and the read went through
  };
  // Runs `change` (none: only the read) and reads the state back; `failure` is the sentence
  // shown when the change fails.
  void run(std::function<void(catalogkit::AgentMemoryStore&)> change, std::string failure);

  const std::filesystem::path databaseURL_;
  MainExecutor& mainExecutor_;
  WorkerPool& pool_;
  std::string profile_;
  std::vector<Proposal> proposals_;
  QString errorText_;
  int pending_ = 0;
};

}  // namespace vantorel::app
