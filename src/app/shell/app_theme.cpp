#include "app/shell/app_theme.h"

#include <QColorSpace>
#include <QColorTransform>

#include <cassert>

namespace vantorel::app {

namespace {

using Entries = std::vector<std::pair<QString, QVariant>>;

QColor grey(double w) { return QColor::fromRgbF(float(w), float(w), float(w)); }
QColor srgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }
QColor at(QColor c, double opacity) {
  c.setAlphaF(float(c.alphaF() * opacity));
  return c;
}

const QPointF kLeading(0, 0.5), kTrailing(1, 0.5);
const QPointF kTopLeading(0, 0), kBottomTrailing(1, 1);
const QPointF kTop(0.5, 0), kBottom(0.5, 1), kCentre(0.5, 0.5);

class Builder {
 public:
  QColor color(const QString& name) const { return lookup(name).value<QColor>(); }
  ThemeGradient gradient(const QString& name) const { return lookup(name).value<ThemeGradient>(); }
  void add(const QString& name, QVariant value) { entries.emplace_back(name, std::move(value)); }
  void addColor(const QString& name, const QColor& c) { add(name, QVariant::fromValue(c)); }
  void addGradient(const QString& name, const ThemeGradient& g) { add(name, QVariant::fromValue(g)); }
  void alias(const QString& name, const QString& of) { add(name, lookup(of)); }

  Entries entries;

 private:
  QVariant lookup(const QString& name) const {
    for (const auto& [key, value] : entries) {
      if (key == name) return value;
    }
    assert(false && "theme entry used before it is defined");
    return {};
  }
};

Entries build() {
  Builder t;
  const auto c = [&t](const char* name) { return t.color(QString::fromLatin1(name)); };
  const auto color = [&t](const char* name, const QColor& value) {
    t.addColor(QString::fromLatin1(name), value);
  };
  const auto gradient = [&t](const char* name, const ThemeGradient& value) {
    t.addGradient(QString::fromLatin1(name), value);
  };
  const auto alias = [&t](const char* name, const char* of) {
    t.alias(QString::fromLatin1(name), QString::fromLatin1(of));
  };
  using G = ThemeGradient;

  // Palette.
  color("coral", AppTheme::fromDisplayP3(0.91, 0.43, 0.31));
  color("gold", AppTheme::fromDisplayP3(0.98, 0.77, 0.31));
  color("red", AppTheme::fromDisplayP3(0.98, 0.26, 0.27));
  color("orange", AppTheme::fromDisplayP3(0.95, 0.44, 0.17));
  color("green", AppTheme::fromDisplayP3(0.20, 0.80, 0.40));
  color("white", QColor(Qt::white));
  color("black", QColor(Qt::black));
  color("clear", QColor(Qt::transparent));
  color("gray05", grey(0.05));
  color("gray08", grey(0.08));
  color("gray10", grey(0.10));
  color("gray15", grey(0.15));
  color("gray20", grey(0.20));
  color("gray30", grey(0.30));
  color("gray40", grey(0.40));
  color("gray50", grey(0.50));
  color("gray60", grey(0.60));
  color("gray80", grey(0.80));
  color("espresso", srgb(0.18, 0.12, 0.06));
  color("charcoal", srgb(0.12, 0.11, 0.10));
  color("nearBlack", srgb(0.05, 0.05, 0.05));
  color("umber", srgb(0.45, 0.27, 0.13));
  color("taupe", srgb(0.32, 0.28, 0.25));

  // Role colours and tints.
  alias("textPrimary", "white");
  alias("textSecondary", "gray60");
  alias("textTertiary", "gray50");
  alias("textQuaternary", "gray40");
  alias("textAccent", "red");
  alias("textWarm", "orange");
  alias("accent", "red");
  color("borderSubtle", at(c("gray30"), 0.5));
  color("surfaceFill", at(c("gray15"), 0.6));
  alias("fieldBackground", "charcoal");
  color("selectionBorder", at(c("red"), 0.3));
  color("warningFill", at(c("gold"), 0.12));
  color("warningBorder", at(c("gold"), 0.3));
  color("accentGlow", at(c("coral"), 0.2));
  color("userBubbleFill", at(c("coral"), 0.12));
  color("userBubbleBorder", at(c("coral"), 0.2));
  color("assistantBubbleFill", at(c("white"), 0.04));
  color("coral10", at(c("coral"), 0.1));
  color("coral30", at(c("coral"), 0.3));
  color("red10", at(c("red"), 0.1));
  color("red15", at(c("red"), 0.15));
  color("red30", at(c("red"), 0.3));
  color("red50", at(c("red"), 0.5));
  color("gold10", at(c("gold"), 0.1));
  color("orange10", at(c("orange"), 0.1));
  color("orange20", at(c("orange"), 0.2));
  color("umber30", at(c("umber"), 0.3));
  color("espresso40", at(c("espresso"), 0.4));

  // Gradients.
  gradient("accentGradient", G::linear({c("coral"), c("red")}, kLeading, kTrailing));
  gradient("playerAccentGradient", G::linear({c("coral"), c("red")}, kLeading, kTrailing));
  gradient("emberGradient", G::linear({c("orange"), c("red")}, kLeading, kTrailing));
  gradient("accentWashGradient",
           G::linear({at(c("coral"), 0.16), at(c("red"), 0.14)}, kTopLeading, kBottomTrailing));
  gradient("accentWashSoftGradient",
           G::linear({at(c("coral"), 0.12), at(c("red"), 0.12)}, kTopLeading, kBottomTrailing));
  gradient("selectionGradient",
           G::linearStops({{0, at(c("coral"), 0.2)}, {1, at(c("red"), 0.2)}}, QPointF(0, 0.5),
                          QPointF(1, 0.5)));
  gradient("warmWashGradient",
           G::linear({at(c("red"), 0.05), at(c("orange"), 0.05)}, kTopLeading, kBottomTrailing));
  gradient("graphiteGradient",
           G::linear({at(c("gray20"), 0.5), at(c("gray15"), 0.35)}, kTopLeading, kBottomTrailing));
  gradient("panelGradient",
           G::linear({at(c("gray10"), 0.3), at(c("gray05"), 0.3)}, kTopLeading, kBottomTrailing));
  gradient("panelGradientStrong",
           G::linear({at(c("gray10"), 0.5), at(c("gray05"), 0.5)}, kTopLeading, kBottomTrailing));
  gradient("backdropGradient",
           G::linear({at(c("espresso"), 0.3), at(c("charcoal"), 0.4), at(c("nearBlack"), 0.3)},
                     kTopLeading, kBottomTrailing));
  gradient("shimmerGradient", G::linear({c("clear"), at(c("white"), 0.3), c("clear")}, kLeading, kTrailing));
  gradient("bronzeGradient",
           G::linear({at(c("umber"), 0.6), at(c("taupe"), 0.7), at(c("espresso"), 0.6)}, kTopLeading,
                     kBottomTrailing));
  gradient("theaterWallGradient", G::linear({c("nearBlack"), c("charcoal"), c("nearBlack")}, kTop, kBottom));
  gradient("filmEdgeGradient",
           G::linear({at(c("espresso"), 0.3), c("clear"), at(c("espresso"), 0.3)}, kTop, kBottom));
  gradient("edgeShadeGradient",
           G::linear({at(c("black"), 0.18), c("clear"), at(c("black"), 0.18)}, kTop, kBottom));
  gradient("screenShadeGradient",
           G::linear({at(c("black"), 0.01), c("clear"), at(c("black"), 0.01)}, kTop, kBottom));
  gradient("screenGlossGradient", G::linear({at(c("white"), 0.2), c("clear")}, kTop, kCentre));
  gradient("redCoralFadeGradient", G::linear({at(c("red"), 0.6), at(c("coral"), 0.4)}, kTop, kBottom));
  gradient("coralRedFadeGradient", G::linear({at(c("coral"), 0.7), at(c("red"), 0.6)}, kTop, kBottom));
  gradient("grayFadeGradient", G::linear({c("gray20"), c("gray15")}, kTop, kBottom));
  gradient("darkGrayFadeGradient", G::linear({c("gray15"), c("gray08")}, kTop, kBottom));
  gradient("scrimGradient",
           G::linearStops({{0, at(c("black"), 0)}, {0.35, at(c("black"), 0.6)}, {1, at(c("black"), 0.9)}},
                          kTop, kBottom));
  gradient("emberGlowGradient", G::radialBetween({at(c("orange"), 0.15), c("clear")}, 0, 200));
  gradient("screenGlowGradient", G::radialBetween({at(c("orange"), 0.12), c("clear")}, 100, 600));
  gradient("vignetteGradient", G::radialBetween({c("clear"), at(c("black"), 0.6)}, 200, 400));
  t.add(QStringLiteral("categoryGradients"),
        QVariantList{QVariant::fromValue(G::linear({c("gold"), c("red")}, kLeading, kTrailing)),
                     QVariant::fromValue(G::linear({c("red"), c("coral")}, kLeading, kTrailing)),
                     QVariant::fromValue(G::linear({c("orange"), c("coral")}, kLeading, kTrailing))});

  // The names the library and progress views use for the same values.
  alias("amber", "gold");
  alias("textMuted", "gray40");
  alias("cardBorder", "borderSubtle");
  alias("selectionAccent", "red");
  alias("chipFill", "red10");
  alias("chipBorder", "red");
  alias("chipBorderIdle", "borderSubtle");
  alias("accentShadow", "accentGlow");
  alias("filmBrown", "espresso");
  alias("filmCharcoal", "charcoal");
  alias("filmBlack", "nearBlack");
  alias("filmCopper", "umber");
  alias("filmTaupe", "taupe");
  alias("filmBrownLine", "espresso40");
  alias("filmCopperLine", "umber30");
  alias("filmFrameGradient", "backdropGradient");
  alias("filmPlaceholderGradient", "bronzeGradient");
  alias("frameShadeGradient", "edgeShadeGradient");
  alias("placeholderGradient", "panelGradient");
  alias("warmGlow", "emberGlowGradient");
  alias("theaterBackdropGradient", "theaterWallGradient");
  alias("theaterGlow", "screenGlowGradient");
  alias("screenVignette", "vignetteGradient");
  alias("seatBackGradient", "redCoralFadeGradient");
  alias("seatGradient", "coralRedFadeGradient");
  alias("audienceHeadGradient", "grayFadeGradient");
  alias("audienceBodyGradient", "darkGrayFadeGradient");

  // The names the account and proxy views use.
  alias("controlFill", "surfaceFill");
  alias("hairline", "borderSubtle");
  alias("orangeWash", "orange10");
  alias("panel", "charcoal");
  return std::move(t.entries);
}

}  // namespace

QColor AppTheme::fromDisplayP3(double red, double green, double blue) {
  static const QColorTransform toSrgb =
      QColorSpace(QColorSpace::DisplayP3).transformationToColorSpace(QColorSpace(QColorSpace::SRgb));
  return toSrgb.map(QColor::fromRgbF(float(red), float(green), float(blue))).toRgb();
}

const std::vector<std::pair<QString, QVariant>>& AppTheme::entries() {
  static const Entries theme = build();  // built once; concurrent first users wait for it
  return theme;
}

QVariant AppTheme::value(const QString& name) {
  for (const auto& [key, value] : entries()) {
    if (key == name) return value;
  }
  return {};
}

QColor AppTheme::color(const QString& name) { return value(name).value<QColor>(); }

ThemeGradient AppTheme::gradient(const QString& name) { return value(name).value<ThemeGradient>(); }

AppThemeObject::AppThemeObject(QObject* parent) : QQmlPropertyMap(this, parent) {
  for (const auto& [key, value] : AppTheme::entries()) insert(key, value);
}

AppThemeObject* AppThemeObject::create(QQmlEngine*, QJSEngine*) { return new AppThemeObject(); }

QVariant AppThemeObject::updateValue(const QString& key, const QVariant&) { return AppTheme::value(key); }

}  // namespace vantorel::app
