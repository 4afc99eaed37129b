#pragma once

// One engine choice of the pickers: an on-device model of a tier, or the cloud model; and the
// texts and symbols its menu pill shows. QML passes a choice as its code ("cloudGemini",
// "local:fast", "local:medium", "local:quality").

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "catalogkit/data/model_tier.h"

class QQmlEngine;
class QJSEngine;

namespace vantorel::app {

class ModelChoice {
 public:
  static ModelChoice local(catalogkit::ModelTier tier) { return ModelChoice(false, tier); }
  static ModelChoice cloudGemini() { return ModelChoice(true, catalogkit::ModelTier::medium); }

  bool isCloud() const { return cloud_; }
  // Meaningful only on the device.
  catalogkit::ModelTier tier() const { return tier_; }

  // Both the cloud, or both on the device with the same tier.
  friend bool operator==(const ModelChoice& a, const ModelChoice& b) {
    return a.cloud_ == b.cloud_ && (a.cloud_ || a.tier_ == b.tier_);
  }

  QString code() const;
  static std::optional<ModelChoice> fromCode(const QString& code);

 private:
  ModelChoice(bool cloud, catalogkit::ModelTier tier) : cloud_(cloud), tier_(tier) {}
  bool cloud_;
  catalogkit::ModelTier tier_;
};

inline constexpr const char* kCloudModelName = "Gemini 3.5 Flash";

// "Fast", "Medium", "Quality": the raw value with its first letter in upper case.
QString tierName(catalogkit::ModelTier tier);
// The pill's name: "Gemini 3.5 Flash", or "Local · " and the tier name.
QString pillName(const ModelChoice& choice);
// "bolt.fill" for the cloud, "desktopcomputer" on the device.
QString pillSymbol(const ModelChoice& choice);
// What a screen reader says after "Model".
QString pillAccessibilityValue(const ModelChoice& choice);

struct ModelMenuEntry {
  QString section;  // "Cloud" or "On-device · Free"
  ModelChoice choice;
  QString label;
  QString symbol;   // "checkmark" on the selected entry
};
// The cloud entry, then one entry per tier in tier order.
std::vector<ModelMenuEntry> modelMenuEntries(const ModelChoice& selection, catalogkit::ModelTier recommended);

// The rules above for the views, as the QML singleton `ModelChoices`; choices by code, tiers by
// raw value. An unknown code counts as medium on the device.
class ModelChoicesObject final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ModelChoices)
  QML_SINGLETON
  // Why the cloud model cannot be chosen (the maker's processing API takes no sign-in of this
  // backend), said beside its disabled entry; empty when it can be.
  Q_PROPERTY(QString cloudNotice READ cloudNotice CONSTANT)

 public:
  using QObject::QObject;
  static ModelChoicesObject* create(QQmlEngine*, QJSEngine*) { return new ModelChoicesObject(); }

  Q_INVOKABLE QString pillName(const QString& code) const;
  Q_INVOKABLE QString pillSymbol(const QString& code) const;
  Q_INVOKABLE bool isCloud(const QString& code) const;
  Q_INVOKABLE QString accessibilityValue(const QString& code) const;
  // {section, code, label, symbol} per entry, in menu order.
  Q_INVOKABLE QVariantList entries(const QString& selection, const QString& recommended) const;

  // The process's notice, set once at start-up before any view reads it.
  static void setCloudNotice(const QString& text);
  QString cloudNotice() const;
};

}  // namespace vantorel::app
