#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/settings/settings_binding.h"

namespace vantorel::app {

// The export section's card: the codecs it lists (AV1 only where FFmpeg can encode it), the
// texts that follow the codec, the custom long-edge field's cleaning and the scene-cuts folder
// with its bookmark. The six values are the container's bindings; the field text and the shown
// folder path are the card's own. Main thread only.
class ExportSettingsCardModel : public QObject {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(vantorel::app::SettingsBinding* exportCodec READ exportCodec WRITE setExportCodec NOTIFY bindingsChanged)
  Q_PROPERTY(vantorel::app::SettingsBinding* exportBitrateKbps READ exportBitrateKbps WRITE setExportBitrateKbps
                 NOTIFY bindingsChanged)
  Q_PROPERTY(vantorel::app::SettingsBinding* exportResolution READ exportResolution WRITE setExportResolution
                 NOTIFY bindingsChanged)
  Q_PROPERTY(vantorel::app::SettingsBinding* exportCustomMaxDimension READ exportCustomMaxDimension
                 WRITE setExportCustomMaxDimension NOTIFY bindingsChanged)
  Q_PROPERTY(vantorel::app::SettingsBinding* exportIncludeAudio READ exportIncludeAudio WRITE setExportIncludeAudio
                 NOTIFY bindingsChanged)
  Q_PROPERTY(vantorel::app::SettingsBinding* sceneExportFolderBookmark READ sceneExportFolderBookmark
                 WRITE setSceneExportFolderBookmark NOTIFY bindingsChanged)

  // One map per listed codec, in order: raw, label.
  Q_PROPERTY(QVariantList codecEntries READ codecEntries CONSTANT)
  Q_PROPERTY(QVariantList resolutionEntries READ resolutionEntries CONSTANT)
  Q_PROPERTY(bool av1Available READ av1Available CONSTANT)
  Q_PROPERTY(bool isProRes READ isProRes NOTIFY codecChanged)
  Q_PROPERTY(QString bitrateDescription READ bitrateDescription NOTIFY codecChanged)
  Q_PROPERTY(QString noticeText READ noticeText CONSTANT)
  Q_PROPERTY(QString customDimensionText READ customDimensionText WRITE setCustomDimensionText
                 NOTIFY customDimensionTextChanged)
  Q_PROPERTY(QString resolvedFolderPath READ resolvedFolderPath NOTIFY resolvedFolderPathChanged)

 public:
  static constexpr std::int64_t kMaxLongEdge = 16384;
  static constexpr const char* kFolderPrompt = "Select";
  static constexpr const char* kFolderMessage = "Choose folder for exported scene cuts";

  // Whether this process's FFmpeg has an AV1 encoder; asked once, on first use, and kept.
  static bool av1EncodingAvailable();

  // `av1Probe` answers whether AV1 is listed (default: av1EncodingAvailable).
  explicit ExportSettingsCardModel(QObject* parent = nullptr);
  explicit ExportSettingsCardModel(std::function<bool()> av1Probe, QObject* parent = nullptr);

  SettingsBinding* exportCodec() const { return codec_; }
  void setExportCodec(SettingsBinding* binding);
  SettingsBinding* exportBitrateKbps() const { return bitrate_; }
  void setExportBitrateKbps(SettingsBinding* binding);
  SettingsBinding* exportResolution() const { return resolution_; }
  void setExportResolution(SettingsBinding* binding);
  SettingsBinding* exportCustomMaxDimension() const { return customMaxDimension_; }
  void setExportCustomMaxDimension(SettingsBinding* binding);
  SettingsBinding* exportIncludeAudio() const { return includeAudio_; }
  void setExportIncludeAudio(SettingsBinding* binding);
  SettingsBinding* sceneExportFolderBookmark() const { return folderBookmark_; }
  void setSceneExportFolderBookmark(SettingsBinding* binding);

  QVariantList codecEntries() const;
  QVariantList resolutionEntries() const;
  bool av1Available() const { return av1Available_; }
  bool isProRes() const;
  QString bitrateDescription() const;
  QString noticeText() const;
  // "Auto (ProRes)" for the ProRes group, else the value in whole megabits ("20 Mbps").
  Q_INVOKABLE QString bitrateLabel(double kbps) const;

  QString customDimensionText() const { return customDimensionText_; }
  // The field's edit: only its numeric characters are kept; a decimal integer of at least 2
  // among them is stored, held to kMaxLongEdge. The field then shows the kept characters.
  void setCustomDimensionText(const QString& text);
  // The field comes on screen: it shows the stored long edge as a whole number.
  Q_INVOKABLE void fillCustomDimensionText();
  // What a stored long edge shows as: truncated toward zero; a value that is no finite 64-bit
  // number shows as the exporter's default, 1920.
  static QString longEdgeText(double stored);
  // The integer a cleaned text stores, if any.
  static std::optional<std::int64_t> storedLongEdge(const QString& digits);

  QString resolvedFolderPath() const { return resolvedFolderPath_; }
  // The card comes on screen: the bookmark resolved again ("Not set" when it does not).
  Q_INVOKABLE void refreshFolder();
  // The chooser's confirmed folder: bookmarked and shown; a folder that cannot be bookmarked
  // changes nothing. False then.
  Q_INVOKABLE bool chooseFolder(const QString& path);
  Q_INVOKABLE void clearFolder();

 signals:
  void bindingsChanged();
  void codecChanged();
  void customDimensionTextChanged();
  void resolvedFolderPathChanged();

 private:
  void watchCodec();
  void setResolvedFolderPath(const QString& path);

  bool av1Available_ = false;
  QPointer<SettingsBinding> codec_;
  QPointer<SettingsBinding> bitrate_;
  QPointer<SettingsBinding> resolution_;
  QPointer<SettingsBinding> customMaxDimension_;
  QPointer<SettingsBinding> includeAudio_;
  QPointer<SettingsBinding> folderBookmark_;
  QMetaObject::Connection codecConnection_;
  QString customDimensionText_;
  QString resolvedFolderPath_;
};

}  // namespace vantorel::app
