/*
 * Each page action becomes an optional change run on the worker pool against a memory store opened
 * for that call, followed by a read of the profile and the pending proposals. The snapshot comes
 * back through the main executor and replaces the profile, the proposals and the error text
 * together. A count of outstanding calls drives busy, and one signal announces both the start and
 * the end of a call.
 */
#include "app/settings/creator_profile_model.h"

#include <QPointer>
#include <QVariantMap>

#include <exception>
#include <system_error>
#include <memory>
#include <utility>

#include "catalogkit/agentstore/agent_memory_store.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/text.h"
#include "platform/log/logger.h"

namespace vantorel::app {

CreatorProfileModel::CreatorProfileModel(std::filesystem::path databaseURL, MainExecutor& mainExecutor,
                                         WorkerPool& pool, QObject* parent)
    : QObject(parent), databaseURL_(std::move(databaseURL)), mainExecutor_(mainExecutor), pool_(pool) {}

CreatorProfileModel::~CreatorProfileModel() = default;

QVariantList CreatorProfileModel::proposals() const {
  QVariantList out;
  for (const Proposal& p : proposals_) {
    out.append(QVariantMap{{QStringLiteral("id"), QVariant::fromValue<qint64>(p.id)},
                           {QStringLiteral("content"), QString::fromStdString(p.content)}});
  }
  return out;
}

// The empty function makes run() skip the change and only read.
void CreatorProfileModel::reload() { run({}, "The creator profile could not be read."); }

void CreatorProfileModel::save(const QString& text) {
  run([content = text::trimWhitespaceAndNewlines(text.toStdString())](catalogkit::AgentMemoryStore& store) {
    store.writeCreatorProfile(content);
  },
      "The creator profile could not be saved.");
}

void CreatorProfileModel::clear() {
  run([](catalogkit::AgentMemoryStore& store) { store.writeCreatorProfile(""); },
      "The creator profile could not be cleared.");
}

void CreatorProfileModel::approve(qint64 id) {
  run([id](catalogkit::AgentMemoryStore& store) { store.approveProposal(id); },
      "The suggestion could not be added to the profile.");
}

void CreatorProfileModel::dismiss(qint64 id) {
  run([id](catalogkit::AgentMemoryStore& store) { store.dismissProposal(id); }, "The suggestion could not be dismissed.");
}

void CreatorProfileModel::run(std::function<void(catalogkit::AgentMemoryStore&)> change, std::string failure) {
  ++pending_;
  emit changed();
  // The model can be deleted while its job is on the pool, so the job holds copies only and the
  // answer checks this pointer before touching a member.
  QPointer<CreatorProfileModel> self(this);
  pool_.submit([url = databaseURL_, change = std::move(change), failure = std::move(failure)]() -> Snapshot {
         Snapshot s;
         // A look at the page makes no catalog where none is yet.
         std::error_code missing;
         if (!change && !std::filesystem::exists(url, missing)) return s;
         try {
           catalogkit::AgentMemoryStore store(url, std::make_shared<Logger>());
           try {
             // A change that throws is caught here, inside the outer try, so the read below still
             // runs and the page shows the stored state beside the error.
             if (change) change(store);
           } catch (const std::exception& e) {
             s.error = failure + " " + e.what();
           }
           if (const auto profile = store.creatorProfile()) s.profile = profile->content;
           for (const auto& row : store.pendingProposals()) s.proposals.push_back({row.id, row.content});
         } catch (const std::exception& e) {
           // Reached when the store does not open or the read fails; this text replaces one left
           // by a failed change.
           s.error = failure + " " + e.what();
         }
         return s;
       })
      .onReady(mainExecutor_, [self](Future<Snapshot> done) {
        if (!self) return;
        Snapshot s = done.get();
        // Lowered before changed() goes out, so handlers read the new busy value. With two calls
        // outstanding the first answer leaves 1, and busy stays true.
        --self->pending_;
        self->profile_ = std::move(s.profile);
        self->proposals_ = std::move(s.proposals);
        self->errorText_ = QString::fromStdString(s.error);
        emit self->changed();
      });
}

}  // namespace vantorel::app
