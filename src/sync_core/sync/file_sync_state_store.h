#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "sync_core/sync/sync_ports.h"

namespace vantorel::sync_core {

// The cursors of one sync engine in one small JSON file:
// {"hwm","pushed","hwmId"?,"pushedId"?,"pullOrder":"server"}. A file without that "pullOrder"
// (written when pulls followed the writers' clocks) reads with the pull cursor at 0, no id.
// Every read goes to the file, every write rewrites it whole through a temporary file that is
// synced and renamed over the old one, so a crash never leaves a partial file. A missing or
// undecodable file reads as the default state (0, 0, no ids); a failed write keeps the old file
// and is dropped without a message.
//
// Concurrency: the operations of one store are serialised by `mutex_` (each write is a
// read-modify-write under it); two stores on one file are not ordered.
class FileSyncStateStore final : public SyncStateStore {
 public:
  struct State {
    std::int64_t hwm = 0;
    std::int64_t pushed = 0;
    std::optional<std::string> hwmId;
    std::optional<std::string> pushedId;
    friend bool operator==(const State&, const State&) = default;
  };

  static constexpr const char* kServerPullOrder = "server";

  // Touches no file.
  explicit FileSyncStateStore(std::filesystem::path url) : url_(std::move(url)) {}

  const std::filesystem::path& url() const { return url_; }

  std::int64_t hwm() override;
  void setHwm(std::int64_t value) override;
  std::int64_t pushed() override;
  void setPushed(std::int64_t value) override;
  std::optional<std::string> hwmId() override;
  void setHwmId(const std::optional<std::string>& id) override;
  void setHwm(std::int64_t value, const std::optional<std::string>& id) override;
  std::optional<std::string> pushedId() override;
  void setPushedId(const std::optional<std::string>& id) override;
  void setPushed(std::int64_t value, const std::optional<std::string>& id) override;

  // The file's content as this store reads it (the default state when unreadable).
  State read();

  // The state a file text decodes to: none unless it is a JSON object with integer "hwm" and
  // "pushed" and ids that are strings, null or missing.
  static std::optional<State> decode(std::string_view text);
  // Compact JSON; absent ids are left out.
  static std::string encode(const State& state);

  // Called after the temporary file is written and synced, before the rename (tests stop the
  // process there to show that the state file is never left partial).
  static void setBeforeRenameHookForTesting(std::function<void()> hook);

 private:
  State readLocked() const;
  void update(const std::function<void(State&)>& change);

  const std::filesystem::path url_;
  std::mutex mutex_;  // guards the file's read-modify-write cycles of this store
};

}  // namespace vantorel::sync_core
