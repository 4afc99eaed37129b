#include "catalogkit/pipeline/batch_logger.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/foundation/number_text.h"

namespace vantorel::catalogkit {

std::string BatchLogger::timecode(double seconds) {
  const double rounded = std::round(seconds);
  const auto s = std::isfinite(rounded) && rounded > 0 && rounded < 9.2e18 ? static_cast<long long>(rounded) : 0LL;
  if (s < 3600) return text::formatPrintf("%02lld:%02lld", s / 60, s % 60);
  return text::formatPrintf("%02lld:%02lld:%02lld", s / 3600, s % 3600 / 60, s % 60);
}

std::string BatchLogger::itemLine(const Item& item) {
  std::vector<std::string> parts;
  parts.push_back("- " + item.relativePath + " (" + item.absolutePath + ")");
  if (item.duration) parts.push_back("dur " + timecode(*item.duration));
  if (item.width && item.height) parts.push_back(std::to_string(*item.width) + "x" + std::to_string(*item.height));
  if (item.frameRate) parts.push_back(text::formatPrintf("%.2f fps", *item.frameRate));
  std::string line;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += " \u2022 ";
    line += parts[i];
  }
  return line;
}

std::optional<std::string> BatchLogger::listTextLocked(SizeClass sizeClass) const {
  const std::map<Uuid, Item>& items = sizeClass == SizeClass::large ? largeItems_ : smallItems_;
  if (items.empty()) return std::nullopt;
  std::vector<const Item*> sorted;
  for (const auto& [token, item] : items) sorted.push_back(&item);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Item* a, const Item* b) { return a->relativePath < b->relativePath; });
  std::string text = std::string("[Batch][") + (sizeClass == SizeClass::large ? "large" : "small") + "] " +
                     std::to_string(items.size()) + " file(s) queued before LLM:\n";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) text += "\n";
    text += itemLine(*sorted[i]);
  }
  return text;
}

Uuid BatchLogger::add(Item item, SizeClass sizeClass) {
  const Uuid token = Uuid::random();
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    (sizeClass == SizeClass::large ? largeItems_ : smallItems_)[token] = std::move(item);
    text = listTextLocked(sizeClass);
  }
  if (text && logger_) logger_->info(*text);
  return token;
}

void BatchLogger::remove(SizeClass sizeClass, const Uuid& token) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    (sizeClass == SizeClass::large ? largeItems_ : smallItems_).erase(token);
    text = listTextLocked(sizeClass);
  }
  if (text && logger_) logger_->info(*text);
}

void BatchLogger::remove(BatchLogger* logger, std::optional<SizeClass> sizeClass, const std::optional<Uuid>& token) {
  if (logger == nullptr || !sizeClass || !token) return;
  logger->remove(*sizeClass, *token);
}

void BatchLogger::flush(SizeClass sizeClass) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    text = listTextLocked(sizeClass);
  }
  if (text && logger_) logger_->info(*text);
}

std::size_t BatchLogger::count(SizeClass sizeClass) const {
  std::lock_guard lock(mutex_);
  return (sizeClass == SizeClass::large ? largeItems_ : smallItems_).size();
}

}  // namespace vantorel::catalogkit
