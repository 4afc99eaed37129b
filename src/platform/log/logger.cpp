#include "platform/log/logger.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vantorel {

namespace {
// Handlers that were ever installed. A log call on another thread may still be running a
// handler when it is replaced, so replaced handlers are retired here rather than destroyed.
// Handlers are installed a handful of times per process, so the list stays tiny.
std::mutex& retiredMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::unique_ptr<const Logger::Handler>>& retired() {
  static auto* list = new std::vector<std::unique_ptr<const Logger::Handler>>();
  return *list;
}
}  // namespace

std::optional<Logger::Level> Logger::levelFromRaw(int raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<Level>(raw);
}

void Logger::setHandler(Handler handler) {
  const Handler* fresh = nullptr;
  std::lock_guard lock(retiredMutex());  // serialises installers only; log calls never take it
  if (handler) {
    retired().push_back(std::make_unique<const Handler>(std::move(handler)));
    fresh = retired().back().get();
  }
  handler_.store(fresh, std::memory_order_release);
}

void Logger::deliver(Level level, const LogMessage& message) {
  if (level == Level::silent) return;  // never the level of a line
  std::string text = message.text();
  if (const Handler* h = handler_.load(std::memory_order_acquire)) (*h)(level, text);
}

}  // namespace vantorel
