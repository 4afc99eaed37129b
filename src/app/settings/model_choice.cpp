/*
 * Turns an engine choice into its text code and back, and builds the names, symbols and menu
 * entries shown for it. The free functions hold the rules on ModelChoice values; the QML object's
 * methods decode a code, call them and return Qt types, so views and C++ callers get the same
 * texts. fromCode() reports an unknown code as no value, and the fallback to medium is added only
 * at the QML boundary.
 */
#include "app/settings/model_choice.h"

namespace vantorel::app {

namespace {

using catalogkit::ModelTier;

// The size is passed along because a string_view need not end in a null character.
QString latin(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

ModelChoice choiceOrMedium(const QString& code) {
  return ModelChoice::fromCode(code).value_or(ModelChoice::local(ModelTier::medium));
}

}  // namespace

QString ModelChoice::code() const {
  if (cloud_) return QStringLiteral("cloudGemini");
  return QStringLiteral("local:") + latin(catalogkit::toRaw(tier_));
}

std::optional<ModelChoice> ModelChoice::fromCode(const QString& code) {
  if (code == QLatin1String("cloudGemini")) return cloudGemini();
  if (!code.startsWith(QLatin1String("local:"))) return std::nullopt;
  // The prefix is six characters long, so "local:fast" leaves "fast" for the tier lookup.
  const auto tier = catalogkit::modelTierFromRaw(code.mid(6).toStdString());
  if (!tier) return std::nullopt;
  return local(*tier);
}

QString tierName(ModelTier tier) {
  QString raw = latin(catalogkit::toRaw(tier));
  // Indexing the first character needs a raw value that is not empty; "fast" becomes "Fast".
  raw[0] = raw[0].toUpper();
  return raw;
}

QString pillName(const ModelChoice& choice) {
  if (choice.isCloud()) return QString::fromLatin1(kCloudModelName);
  return QStringLiteral("Local \u00B7 ") + tierName(choice.tier());
}

QString pillSymbol(const ModelChoice& choice) {
  return choice.isCloud() ? QStringLiteral("bolt.fill") : QStringLiteral("desktopcomputer");
}

QString pillAccessibilityValue(const ModelChoice& choice) {
  if (choice.isCloud()) return QString::fromLatin1(kCloudModelName) + QStringLiteral(", cloud model");
  return pillName(choice) + QStringLiteral(", on-device, free");
}

// Selection and recommendation are independent: with fast selected and medium recommended, fast
// gets the checkmark, medium keeps the computer symbol and gets the "(Recommended)" suffix, and
// the cloud entry shows the bolt.
std::vector<ModelMenuEntry> modelMenuEntries(const ModelChoice& selection, ModelTier recommended) {
  std::vector<ModelMenuEntry> entries;
  const ModelChoice cloud = ModelChoice::cloudGemini();
  entries.push_back({QStringLiteral("Cloud"), cloud, QString::fromLatin1(kCloudModelName),
                     selection == cloud ? QStringLiteral("checkmark") : QStringLiteral("bolt")});
  for (const ModelTier tier : catalogkit::allModelTiers()) {
    const ModelChoice choice = ModelChoice::local(tier);
    QString label = pillName(choice) + QStringLiteral(" \u2014 ") + latin(catalogkit::subtitle(tier));
    if (tier == recommended) label += QStringLiteral("  (Recommended)");
    entries.push_back({QStringLiteral("On-device \u00B7 Free"), choice, label,
                       selection == choice ? QStringLiteral("checkmark") : QStringLiteral("desktopcomputer")});
  }
  return entries;
}

namespace {
// Held outside any object because the setter is static and may run before QML creates the
// singleton.
QString& cloudNoticeText() {
  static QString text;
  return text;
}
}  // namespace

void ModelChoicesObject::setCloudNotice(const QString& text) { cloudNoticeText() = text; }

QString ModelChoicesObject::cloudNotice() const { return cloudNoticeText(); }

// The app:: qualifier is needed: inside the class the plain name finds this member, which hides
// the free function.
QString ModelChoicesObject::pillName(const QString& code) const { return app::pillName(choiceOrMedium(code)); }

QString ModelChoicesObject::pillSymbol(const QString& code) const { return app::pillSymbol(choiceOrMedium(code)); }

bool ModelChoicesObject::isCloud(const QString& code) const { return choiceOrMedium(code).isCloud(); }

QString ModelChoicesObject::accessibilityValue(const QString& code) const {
  return pillAccessibilityValue(choiceOrMedium(code));
}

QVariantList ModelChoicesObject::entries(const QString& selection, const QString& recommended) const {
  // An unknown recommended tier counts as medium, just as an unknown selection does.
  const ModelTier tier = catalogkit::modelTierFromRaw(recommended.toStdString()).value_or(ModelTier::medium);
  QVariantList out;
  for (const ModelMenuEntry& e : modelMenuEntries(choiceOrMedium(selection), tier)) {
    out.push_back(QVariantMap{{QStringLiteral("section"), e.section},
                              {QStringLiteral("code"), e.choice.code()},
                              {QStringLiteral("label"), e.label},
                              {QStringLiteral("symbol"), e.symbol}});
  }
  return out;
}

}  // namespace vantorel::app
