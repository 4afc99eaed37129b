/*
 * Loads the clip list and the failed descriptions from the catalog on the worker pool and hands
 * them to AppState through the main executor. Two counters number the requests, one for the list
 * and one for the failures, and an answer whose number is no longer current is dropped. A full
 * reload raises both counters and a failures-only reload just its own, so either kind can overtake
 * the other without older failures replacing newer ones.
 */
#include "app/library/library_catalog_reader.h"

#include <QPointer>

#include <sqlite3.h>

#include <exception>
#include <system_error>

#include "app/shell/app_paths.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

LibraryCatalogReader::LibraryCatalogReader(AppState& state, Dependencies dependencies, QObject* parent)
    : QObject(parent), state_(state), deps_(std::move(dependencies)) {
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.read) deps_.read = catalogRead(AppPaths::catalogDatabaseFile());
  if (!deps_.readFailures) deps_.readFailures = catalogFailuresRead(AppPaths::catalogDatabaseFile());
}

LibraryCatalogReader::Read LibraryCatalogReader::catalogRead(std::filesystem::path databaseFile) {
  return [databaseFile = std::move(databaseFile)]() -> std::vector<catalogkit::VideoAsset> {
    std::error_code ec;
    // No catalog yet is an empty library, not a failure; opening would create the file.
    if (!std::filesystem::is_regular_file(databaseFile, ec)) return {};
    // Opened inside the call, so the store is created and closed on the worker that runs the read.
    catalogkit::CatalogStore store(databaseFile);
    return store.allAssetsForLibrary();
  };
}

LibraryCatalogReader::ReadFailures LibraryCatalogReader::catalogFailuresRead(std::filesystem::path databaseFile) {
  return [databaseFile = std::move(databaseFile)]() -> std::map<Uuid, std::string> {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(databaseFile, ec)) return {};
    catalogkit::CatalogStore store(databaseFile);
    // Declared after the store and therefore destroyed before it, as SQLite wants statements
    // finalized before their connection closes.
    catalogkit::SQLiteStatement select = store.database()->prepare(
        "SELECT video_id, error_msg FROM processing_tasks WHERE task_type = 'description' AND "
        "status = 'failed';");
    std::map<Uuid, std::string> failed;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
      const std::optional<std::string> idText = catalogkit::sqliteColumnText(select.get(), 0);
      const std::optional<Uuid> id = idText ? Uuid::fromString(*idText) : std::nullopt;
      // Rows whose id is missing or malformed are skipped. A null message is kept as an empty
      // reason, which shownFailures replaces with a general text; if a clip has several rows, the
      // last one read wins.
      if (id) failed[*id] = catalogkit::sqliteColumnText(select.get(), 1).value_or("");
    }
    // The loop also ends on an error, and throwing keeps a partly read list from passing as
    // complete.
    if (rc != SQLITE_DONE) throw store.database()->makeError(rc, "failedDescriptions");
    return failed;
  };
}

namespace {

// Swallows the error so that an unreadable failure table does not make the whole reload fail.
std::map<Uuid, std::string> failuresOrNone(const LibraryCatalogReader::ReadFailures& read) {
  try {
    return read();
  } catch (const std::exception&) {
    return {};
  }
}

// The catalog's rule decides: a described clip is not failed whatever an old task row says; one
// whose description failed is, by its task's reason or else by the text the attempt left.
AppState::ClipFailures shownFailures(const std::map<Uuid, std::string>& read,
                                     const std::vector<catalogkit::VideoAsset>& clips) {
  const auto reasonText = [](const std::string& reason) {
    return reason.empty() ? QStringLiteral("The clip could not be analyzed.") : QString::fromStdString(reason);
  };
  AppState::ClipFailures out;
  for (const catalogkit::VideoAsset& clip : clips) {
    const catalogkit::DescriptionState state = catalogkit::descriptionState(clip);
    if (state == catalogkit::DescriptionState::described) continue;
    // A failed task row counts even when the clip's own state is not failed, as long as the clip
    // is not described.
    if (const auto task = read.find(clip.id()); task != read.end()) {
      out.emplace(clip.id(), reasonText(task->second));
    } else if (state == catalogkit::DescriptionState::failed) {
      // The summary is used unless it is blank, then the raw description. The conditional yields a
      // temporary string, which binding to the const reference keeps alive to the end of the
      // block.
      const std::string& left = text::trimWhitespaceAndNewlines(clip.insights.summary).empty()
                                    ? clip.insights.rawDescription.value_or("")
                                    : clip.insights.summary;
      out.emplace(clip.id(), reasonText(text::trimWhitespaceAndNewlines(left)));
    }
  }
  return out;
}

struct Loaded {
  std::vector<catalogkit::VideoAsset> clips;
  std::map<Uuid, std::string> failures;
};

}  // namespace

void LibraryCatalogReader::reload() {
  const std::uint64_t generation = ++generation_;
  const std::uint64_t failuresGeneration = ++failuresGeneration_;
  // The job captures copies of the read functions, not the reader, so it can finish after the
  // reader is gone.
  deps_.pool->submit([read = deps_.read, readFailures = deps_.readFailures] {
        Loaded loaded;
        loaded.clips = read();
        loaded.failures = failuresOrNone(readFailures);
        return loaded;
      })
      .onReady(*deps_.mainExecutor, [self = QPointer<LibraryCatalogReader>(this), generation,
                                     failuresGeneration](Future<Loaded> done) {
        if (!self || generation != self->generation_) return;  // a newer reload was asked for
        try {
          Loaded loaded = done.get();
          // Taken now because the clips are moved into the state before the signal is sent.
          const int count = static_cast<int>(loaded.clips.size());
          // The failures first: the cards built for the new list already know them.
          if (failuresGeneration == self->failuresGeneration_) {
            self->state_.setClipFailures(shownFailures(loaded.failures, loaded.clips));
          }
          self->state_.setAssets(std::move(loaded.clips));
          emit self->loaded(count);
        } catch (const std::exception& error) {
          emit self->loadFailed(QString::fromUtf8(error.what()));
        }
      });
}

// Leaves generation_ alone, so a list reload under way still delivers its clips.
void LibraryCatalogReader::reloadFailures() {
  const std::uint64_t generation = ++failuresGeneration_;
  deps_.pool->submit([readFailures = deps_.readFailures] { return failuresOrNone(readFailures); })
      .onReady(*deps_.mainExecutor, [self = QPointer<LibraryCatalogReader>(this), generation](
                                        Future<std::map<Uuid, std::string>> done) {
        if (!self || generation != self->failuresGeneration_) return;
        try {
          // The reasons are matched against the clips held at this moment, not those held when the
          // read was requested.
          self->state_.setClipFailures(shownFailures(done.get(), self->state_.assets()));
        } catch (const std::exception&) {
        }
      });
}

}  // namespace vantorel::app
