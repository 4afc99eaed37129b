/*
 * Turns a preset or typed number of gigabytes into the megabyte limit held by the proxy settings,
 * and reads that limit back for display. The limit itself lives only in the settings; the model
 * adds the custom mode and the typed text. Both kinds of pick end in store, which bounds the
 * value, and a change made elsewhere arrives through the settings' signal.
 */
#include "app/settings/proxy_cache_limit_control.h"

#include <algorithm>
#include <optional>

#include "app/proxy/mac_proxy_settings.h"

namespace vantorel::app {

namespace {

// Only numeric characters are kept; the rest must be ASCII digits to read as a number. A number
// past the largest storable limit is clamped to it rather than refused.
std::optional<std::int64_t> customGigabytes(const QString& text) {
  QString digits;
  bool asciiOnly = true;
  // Walks whole code points, so a digit outside the 16-bit range is seen as one character. "1,500
  // GB" gives 1500, while a numeric character such as "½" makes the whole text unreadable.
  for (const char32_t c : text.toUcs4()) {
    if (!QChar::isNumber(c)) continue;
    if (c < U'0' || c > U'9') asciiOnly = false;
    digits += QString::fromUcs4(&c, 1);
  }
  if (digits.isEmpty() || !asciiOnly) return std::nullopt;
  std::int64_t value = 0;
  for (const QChar c : digits) {
    value = value * 10 + (c.unicode() - u'0');
    // Checked after each digit, so the next multiplication by ten cannot overflow however long the
    // text is.
    if (value > ProxyCacheLimitControlModel::kMaxGigabytes) return ProxyCacheLimitControlModel::kMaxGigabytes;
  }
  return value;
}

}  // namespace

ProxyCacheLimitControlModel::ProxyCacheLimitControlModel(MacProxySettings* settings, QObject* parent)
    : QObject(parent), settings_(settings) {
  if (settings) connect(settings, &MacProxySettings::maxLocalProxyMBChanged, this, &ProxyCacheLimitControlModel::changed);
}

QVariantList ProxyCacheLimitControlModel::presetsList() const {
  QVariantList list;
  for (int gb : presets_) list.append(gb);
  return list;
}

bool ProxyCacheLimitControlModel::isPreset(std::int64_t gigabytes) const {
  return std::find(presets_.begin(), presets_.end(), gigabytes) != presets_.end();
}

std::int64_t ProxyCacheLimitControlModel::currentGigabytes() const {
  // For example 20479 MB reads as 19, and -1 MB as -1 rather than 0.
  const std::int64_t mb = settings_ ? settings_->maxLocalProxyMB() : MacProxySettings::kDefaultMaxLocalProxyMB;
  // Rounded down, also for a stored negative value.
  return mb >= 0 ? mb / kMegabytesPerGigabyte : -((-mb + kMegabytesPerGigabyte - 1) / kMegabytesPerGigabyte);
}

int ProxyCacheLimitControlModel::selectedTag() const {
  const std::int64_t g = currentGigabytes();
  return !isCustom_ && isPreset(g) ? static_cast<int>(g) : kCustomTag;
}

void ProxyCacheLimitControlModel::setCustomGB(const QString& text) {
  if (text == customGB_) return;
  customGB_ = text;
  emit changed();
}

void ProxyCacheLimitControlModel::appear() {
  const std::int64_t g = currentGigabytes();
  // Only the display changes here: a stored 500 MB shows "1" in the field but stays 500 until a
  // commit.
  if (isPreset(g)) return;
  isCustom_ = true;
  customGB_ = QString::number(std::max<std::int64_t>(g, 1));
  emit changed();
}

void ProxyCacheLimitControlModel::select(int tag) {
  if (tag != kCustomTag) {
    if (!isPreset(tag)) return;
    // Cleared before the store, whose change signal may make listeners read selectedTag at once.
    // The typed text stays, so choosing "Custom" again commits it anew.
    isCustom_ = false;
    store(tag);
    emit changed();
    return;
  }
  isCustom_ = true;
  if (customGB_.isEmpty()) customGB_ = QString::number(std::max<std::int64_t>(currentGigabytes(), 1));
  commitCustom();
}

void ProxyCacheLimitControlModel::commitCustom() {
  // Unreadable text falls back to the limit in force, and "0" becomes 1.
  const std::int64_t v = std::max<std::int64_t>(customGigabytes(customGB_).value_or(currentGigabytes()), 1);
  customGB_ = QString::number(v);
  store(v);
  emit changed();
}

void ProxyCacheLimitControlModel::store(std::int64_t gigabytes) {
  if (settings_) settings_->setMaxLocalProxyMB(std::clamp<std::int64_t>(gigabytes, 1, kMaxGigabytes) * kMegabytesPerGigabyte);
}

}  // namespace vantorel::app
