/*
 * Backs the export settings card by translating between stored setting values and what the card
 * shows. The settings live in SettingsBinding objects handed in from outside, and absent bindings
 * are tolerated throughout. The codec binding is also watched, since the bitrate texts depend on
 * whether it names a ProRes codec. Typed long-edge text is filtered, parsed and stored only when
 * usable, while the export folder is kept as an encoded bookmark and shown as a resolved path.
 */
#include "app/settings/export_settings_card_model.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QVariantMap>

#include <cmath>
#include <limits>
#include <string>

#include "app/export/export_configuration.h"
#include "app/export/scene_export_service.h"
#include "platform/system/folder_bookmark.h"

namespace vantorel::app {

namespace {

using Codec = ExportConfiguration::Codec;
using Resolution = ExportConfiguration::Resolution;

// A value without a case falls through to an empty label. codecEntries walks allCases, so a codec
// added there needs its label here.
QString codecLabel(Codec codec) {
  switch (codec.value()) {
    case Codec::h264: return QStringLiteral("H.264");
    case Codec::h265: return QStringLiteral("H.265 (HEVC)");
    case Codec::av1: return QStringLiteral("AV1");
    case Codec::prores422: return QStringLiteral("ProRes 422");
    case Codec::prores422HQ: return QStringLiteral("ProRes 422 HQ");
    case Codec::prores4444: return QStringLiteral("ProRes 4444");
  }
  return {};
}

QString resolutionLabel(Resolution resolution) {
  switch (resolution.value()) {
    case Resolution::original: return QStringLiteral("Original");
    case Resolution::cap1080p: return QStringLiteral("Cap 1080p");
    case Resolution::cap720p: return QStringLiteral("Cap 720p");
    case Resolution::custom: return QStringLiteral("Custom");
  }
  return {};
}

}  // namespace

// The lookup runs once per process, on the first call, and its answer is reused.
bool ExportSettingsCardModel::av1EncodingAvailable() {
  // The encoders the scene cut itself tries, so a listed AV1 is one the cut can write.
  static const bool available =
      avcodec_find_encoder_by_name("libsvtav1") != nullptr || avcodec_find_encoder_by_name("libaom-av1") != nullptr;
  return available;
}

ExportSettingsCardModel::ExportSettingsCardModel(QObject* parent)
    : ExportSettingsCardModel(&ExportSettingsCardModel::av1EncodingAvailable, parent) {}

// The probe is asked once, here, so the codec list and the notice agree for the model's lifetime.
// An empty probe counts as no AV1, since calling an empty std::function would throw.
ExportSettingsCardModel::ExportSettingsCardModel(std::function<bool()> av1Probe, QObject* parent)
    : QObject(parent), av1Available_(av1Probe ? av1Probe() : false) {}

// The new binding is stored before watchCodec runs, which connects to whatever codec_ holds.
// codecChanged follows because another binding may hold another codec.
void ExportSettingsCardModel::setExportCodec(SettingsBinding* binding) {
  if (codec_ == binding) return;
  codec_ = binding;
  watchCodec();
  emit bindingsChanged();
  emit codecChanged();
}

void ExportSettingsCardModel::watchCodec() {
  // Without this the previous binding would go on announcing codec changes for a card that no
  // longer uses it.
  QObject::disconnect(codecConnection_);
  if (codec_) {
    codecConnection_ = connect(codec_, &SettingsBinding::valueChanged, this, &ExportSettingsCardModel::codecChanged);
  }
}

void ExportSettingsCardModel::setExportBitrateKbps(SettingsBinding* binding) {
  if (bitrate_ == binding) return;
  bitrate_ = binding;
  emit bindingsChanged();
}

void ExportSettingsCardModel::setExportResolution(SettingsBinding* binding) {
  if (resolution_ == binding) return;
  resolution_ = binding;
  emit bindingsChanged();
}

void ExportSettingsCardModel::setExportCustomMaxDimension(SettingsBinding* binding) {
  if (customMaxDimension_ == binding) return;
  customMaxDimension_ = binding;
  emit bindingsChanged();
}

void ExportSettingsCardModel::setExportIncludeAudio(SettingsBinding* binding) {
  if (includeAudio_ == binding) return;
  includeAudio_ = binding;
  emit bindingsChanged();
}

void ExportSettingsCardModel::setSceneExportFolderBookmark(SettingsBinding* binding) {
  if (folderBookmark_ == binding) return;
  folderBookmark_ = binding;
  emit bindingsChanged();
}

// AV1 is left out when the probe found no encoder. The raw text is the form that isProRes reads
// back through fromRaw.
QVariantList ExportSettingsCardModel::codecEntries() const {
  QVariantList entries;
  for (Codec codec : Codec::allCases()) {
    if (codec == Codec::av1 && !av1Available_) continue;
    entries.append(QVariantMap{{QStringLiteral("raw"), QString::fromStdString(codec.rawValue())},
                               {QStringLiteral("label"), codecLabel(codec)}});
  }
  return entries;
}

QVariantList ExportSettingsCardModel::resolutionEntries() const {
  QVariantList entries;
  for (Resolution resolution : Resolution::allCases()) {
    entries.append(QVariantMap{{QStringLiteral("raw"), QString::fromStdString(resolution.rawValue())},
                               {QStringLiteral("label"), resolutionLabel(resolution)}});
  }
  return entries;
}

// No binding, or a stored text that names no known codec, counts as not ProRes, so the card then
// shows the ordinary bitrate texts.
bool ExportSettingsCardModel::isProRes() const {
  if (!codec_) return false;
  const auto codec = Codec::fromRaw(codec_->textValue().toStdString());
  return codec && codec->isProRes();
}

QString ExportSettingsCardModel::bitrateDescription() const {
  return isProRes() ? QStringLiteral("Not applicable for ProRes (variable bitrate).")
                    : QStringLiteral("Average bitrate for compressed output. Higher = better quality, larger files.");
}

QString ExportSettingsCardModel::bitrateLabel(double kbps) const {
  if (isProRes()) return QStringLiteral("Auto (ProRes)");
  // "%.0f" rounds half to even on the C library; QString::number rounds the same way and
  // never groups digits or follows the locale.
  return QString::number(kbps / 1000.0, 'f', 0) + QStringLiteral(" Mbps");
}

QString ExportSettingsCardModel::noticeText() const {
  // The exports here are FFmpeg's software encoders on any machine, so the note speaks of time,
  // not hardware.
  QString text = QStringLiteral("ProRes is encoded in software and takes longer than H.264.");
  if (av1Available_) text += QStringLiteral(" AV1 too.");
  return text;
}

// The bound is 2 to the power 63: casting a double at or beyond it to qint64 is undefined, so such
// values, infinities and NaN show "1920". Fractions are cut off, so 1280.9 shows "1280".
QString ExportSettingsCardModel::longEdgeText(double stored) {
  if (!std::isfinite(stored) || !(std::fabs(stored) < 9223372036854775808.0)) return QStringLiteral("1920");
  return QString::number(static_cast<qint64>(stored));
}

// Gives nothing for text that should leave the stored value alone: empty, not plain decimal, too
// large for 64 bits, or below 2. Larger valid numbers are lowered to kMaxLongEdge.
std::optional<std::int64_t> ExportSettingsCardModel::storedLongEdge(const QString& digits) {
  if (digits.isEmpty()) return std::nullopt;
  std::int64_t value = 0;
  for (QChar c : digits) {
    // Other scripts' numerals survive the cleaning but are no decimal integer.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int digit = c.unicode() - '0';
    // Tests before multiplying, as signed overflow is undefined. With value 922337203685477580 a
    // digit 7 still fits and gives exactly the maximum, while a digit 8 is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < 2) return std::nullopt;
  return std::min(value, kMaxLongEdge);
}

// Keeps only number characters, so "12a80" becomes "1280". The text and the stored value may
// differ: a lone "1" on the way to "1920" stays in the field while the earlier setting remains.
void ExportSettingsCardModel::setCustomDimensionText(const QString& text) {
  if (text == customDimensionText_) return;
  QString kept;
  for (auto it = text.cbegin(); it != text.cend(); ++it) {
    char32_t code = it->unicode();
    // Numerals outside the basic plane take two QChars and must be judged as one code point; the
    // bounds test comes before the next character is read.
    if (it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate()) {
      code = QChar::surrogateToUcs4(*it, *(it + 1));
      if (QChar::isNumber(code)) kept.append(*it).append(*(it + 1));
      // Steps onto the second half, and the loop's own step then moves past the pair.
      ++it;
      continue;
    }
    if (QChar::isNumber(code)) kept.append(*it);
  }
  if (const auto value = storedLongEdge(kept); value && customMaxDimension_) {
    customMaxDimension_->setValue(static_cast<double>(*value));
  }
  customDimensionText_ = kept;
  // Emitted even when the cleaned text equals the old one: typing "1920x" over "1920" changes
  // nothing here, yet the field must be told to drop the "x".
  emit customDimensionTextChanged();
}

// Replaces the typed text with the stored value, or 1920 without a binding, so a rejected or
// capped entry gives way to what is actually set.
void ExportSettingsCardModel::fillCustomDimensionText() {
  const QString text = longEdgeText(customMaxDimension_ ? customMaxDimension_->doubleValue() : 1920);
  if (text == customDimensionText_) return;
  customDimensionText_ = text;
  emit customDimensionTextChanged();
}

// A bookmark that does not resolve empties the shown path but stays stored, so a later refresh can
// still find the folder.
void ExportSettingsCardModel::refreshFolder() {
  const QByteArray data = folderBookmark_ ? folderBookmark_->bytesValue() : QByteArray();
  const auto folder = SceneExportService::resolveBookmark(data);
  setResolvedFolderPath(folder ? QString::fromStdString(folder->string()) : QString());
}

// When no bookmark can be made, false is returned before anything changes, so the earlier folder
// stays stored and shown.
bool ExportSettingsCardModel::chooseFolder(const QString& path) {
  if (!folderBookmark_ || path.isEmpty()) return false;
  const auto bookmark = system::FolderBookmark::make(path.toStdString());
  if (!bookmark) return false;
  const std::string data = bookmark->encode();
  // The explicit size keeps any zero bytes in the encoded data, which a plain C string conversion
  // would cut at.
  folderBookmark_->setValue(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
  setResolvedFolderPath(QString::fromStdString(bookmark->path));
  return true;
}

// An empty byte array is stored as "no folder"; the shown path is emptied even without a binding.
void ExportSettingsCardModel::clearFolder() {
  if (folderBookmark_) folderBookmark_->setValue(QByteArray());
  setResolvedFolderPath({});
}

void ExportSettingsCardModel::setResolvedFolderPath(const QString& path) {
  if (path == resolvedFolderPath_) return;
  resolvedFolderPath_ = path;
  emit resolvedFolderPathChanged();
}

}  // namespace vantorel::app
