/*
 * Keeps holders in a map under rising ids, so a walk follows registration order, and runs their
 * hooks around work that needs the database closed. The Registration that add returns erases its
 * entry when destroyed. closeAll and reopenAll look each copied id up again, so a holder dropped
 * by an earlier hook is skipped and one added meanwhile is not called in that walk.
 */
#include "app/mainwindow/catalog_lifecycle.h"

#include <vector>

namespace vantorel::app {

CatalogBusyError::~CatalogBusyError() = default;

struct CatalogLifecycle::Entries {
  std::uint64_t next = 0;
  std::map<std::uint64_t, Holder> holders;  // ordered by registration
};

// The weak pointer lets a Registration outlive its CatalogLifecycle: once the entries are gone,
// reset just drops the link.
struct CatalogLifecycle::Registration::Link {
  std::weak_ptr<Entries> entries;
  std::uint64_t id = 0;
};

CatalogLifecycle::Registration::~Registration() { reset(); }

void CatalogLifecycle::Registration::reset() {
  if (!link_) return;
  if (auto entries = link_->entries.lock()) entries->holders.erase(link_->id);
  link_.reset();
}

CatalogLifecycle::CatalogLifecycle() : entries_(std::make_shared<Entries>()) {}
CatalogLifecycle::~CatalogLifecycle() = default;

CatalogLifecycle::Registration CatalogLifecycle::add(Holder holder) {
  const std::uint64_t id = entries_->next++;
  entries_->holders.emplace(id, std::move(holder));
  auto link = std::make_shared<Registration::Link>();
  link->entries = entries_;
  link->id = id;
  return Registration(std::move(link));
}

std::optional<std::string> CatalogLifecycle::busyHolder() const {
  for (const auto& [id, holder] : entries_->holders) {
    if (holder.isBusy && holder.isBusy()) return holder.name;
  }
  return std::nullopt;
}

void CatalogLifecycle::closeAll() {
  closed_ = true;
  // A hook may register or drop holders; walk a copy of the ids.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, holder] : entries_->holders) ids.push_back(id);
  for (std::uint64_t id : ids) {
    auto it = entries_->holders.find(id);
    if (it != entries_->holders.end() && it->second.close) {
      // Called through a copy, because the hook may drop its own registration and so destroy the
      // stored function while it runs.
      auto close = it->second.close;
      close();
    }
  }
}

void CatalogLifecycle::reopenAll() {
  // Cleared before the hooks run, so a holder that checks isClosed while reopening is not turned
  // away.
  closed_ = false;
  std::vector<std::uint64_t> ids;
  for (const auto& [id, holder] : entries_->holders) ids.push_back(id);
  for (std::uint64_t id : ids) {
    auto it = entries_->holders.find(id);
    if (it != entries_->holders.end() && it->second.reopen) {
      auto reopen = it->second.reopen;
      reopen();
    }
  }
}

std::size_t CatalogLifecycle::holderCount() const { return entries_->holders.size(); }

}  // namespace vantorel::app
