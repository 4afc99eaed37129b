#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <vector>

namespace vantorel::app {

class MacProxySettings;

// The local proxy cache limit in whole gigabytes (1024 MB each): five presets or a custom
// number, written through the proxy settings. The custom field holds what the person typed
// until it is committed (Return, or choosing "Custom").
class ProxyCacheLimitControlModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList presetsGB READ presetsList CONSTANT)
  Q_PROPERTY(bool isCustom READ isCustom NOTIFY changed)
  Q_PROPERTY(QString customGB READ customGB WRITE setCustomGB NOTIFY changed)
  Q_PROPERTY(int selectedTag READ selectedTag NOTIFY changed)

 public:
  static constexpr int kCustomTag = -1;
  static constexpr std::int64_t kMegabytesPerGigabyte = 1024;
  // The worker turns megabytes into bytes in a signed 64-bit integer: a larger limit would wrap.
  static constexpr std::int64_t kMaxGigabytes = 8589934591;

  explicit ProxyCacheLimitControlModel(MacProxySettings* settings, QObject* parent = nullptr);

  const std::vector<int>& presetsGB() const { return presets_; }
  bool isCustom() const { return isCustom_; }
  const QString& customGB() const { return customGB_; }
  void setCustomGB(const QString& text);
  // The limit in force in whole gigabytes, rounded down.
  std::int64_t currentGigabytes() const;
  // A preset, or kCustomTag.
  int selectedTag() const;

  // When the control comes into view: a limit that is no preset opens the custom field.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void select(int tag);
  Q_INVOKABLE void commitCustom();

 signals:
  void changed();

 private:
  QVariantList presetsList() const;
  bool isPreset(std::int64_t gigabytes) const;
  void store(std::int64_t gigabytes);

  QPointer<MacProxySettings> settings_;
  std::vector<int> presets_{10, 20, 40, 80, 160};
  bool isCustom_ = false;
  QString customGB_;
};

}  // namespace vantorel::app
