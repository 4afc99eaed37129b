/*
 * Checks the theme's colours and gradients against values worked out separately in the tests. The
 * colour tests read entries by name through AppTheme's static functions, and the conversion test
 * compares them with a second Display P3 to sRGB calculation kept here, so an error in the theme's
 * own conversion cannot hide. The gradient test looks at stops, geometry and the brush built from
 * them. The last test reads the same values through the QML singleton, which ties the two ways in
 * together.
 */
#include "app/shell/app_theme.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include <cmath>
#include <set>

namespace vantorel::app {
namespace {

// Display P3 to sRGB by the published matrices: both spaces share the sRGB transfer curve and
// the D65 white point; out-of-gamut components are clipped.
QColor p3ByMatrix(double r, double g, double b) {
  const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const auto encode = [](double c) {
    // Clamping happens in linear light, before the curve. Orange needs it at both ends: its red
    // comes to about 1.05 and its blue to about -0.003, which become 1 and 0.
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  };
  // Each row sums to 1 within rounding, so equal components come out unchanged and greys and white
  // keep their numbers.
  const double m[3][3] = {{1.2249401, -0.2249404, 0.0},
                          {-0.0420569, 1.0420571, 0.0},
                          {-0.0196376, -0.0786361, 1.0982735}};
  const double in[3] = {linear(r), linear(g), linear(b)};
  double out[3];
  for (int i = 0; i < 3; ++i) out[i] = encode(m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2]);
  return QColor::fromRgbF(float(out[0]), float(out[1]), float(out[2]));
}

// One 8-bit step of difference is allowed per channel for rounding, but alpha must be exactly
// opaque.
void expectNear(const QColor& a, const QColor& b, const char* name) {
  EXPECT_NEAR(a.redF(), b.redF(), 1.0 / 255) << name;
  EXPECT_NEAR(a.greenF(), b.greenF(), 1.0 / 255) << name;
  EXPECT_NEAR(a.blueF(), b.blueF(), 1.0 / 255) << name;
  EXPECT_EQ(a.alphaF(), 1.0f) << name;
}

TEST(AppTheme, DisplayP3ColoursAreConvertedToSrgb) {
  const struct {
    const char* name;
    double r, g, b;
  } rows[] = {{"coral", 0.91, 0.43, 0.31},
              {"gold", 0.98, 0.77, 0.31},
              {"red", 0.98, 0.26, 0.27},
              {"orange", 0.95, 0.44, 0.17},
              {"green", 0.20, 0.80, 0.40}};
  // For coral, green 0.43 is about 0.155 in linear light, the matrix takes it to about 0.127, and
  // encoding gives about 0.39. That gap from 0.43 is what the check after the loop relies on.
  for (const auto& row : rows) {
    expectNear(AppTheme::color(row.name), p3ByMatrix(row.r, row.g, row.b), row.name);
  }
  // Coral lies inside sRGB: nothing clipped, and not the P3 numbers read as sRGB.
  EXPECT_GT(std::abs(AppTheme::color("coral").greenF() - 0.43), 0.02);
}

TEST(AppTheme, RoleNamesAndAliasesReadTheSameValues) {
  const std::pair<const char*, const char*> same[] = {
      {"textPrimary", "white"},        {"textSecondary", "gray60"},     {"textTertiary", "gray50"},
      {"textQuaternary", "gray40"},    {"textAccent", "red"},          {"accent", "red"},
      {"selectionBorder", "red30"},    {"fieldBackground", "charcoal"}, {"amber", "gold"},
      {"filmBrown", "espresso"},       {"filmBlack", "nearBlack"},     {"cardBorder", "borderSubtle"},
      {"chipFill", "red10"},           {"chipBorderIdle", "borderSubtle"}, {"textMuted", "gray40"},
      {"accentShadow", "accentGlow"},  {"filmCopperLine", "umber30"},
  };
  for (const auto& [name, of] : same) EXPECT_EQ(AppTheme::color(name), AppTheme::color(of)) << name;
  EXPECT_EQ(AppTheme::gradient("accentGradient"), AppTheme::gradient("playerAccentGradient"));
  EXPECT_EQ(AppTheme::gradient("filmFrameGradient"), AppTheme::gradient("backdropGradient"));
  EXPECT_EQ(AppTheme::gradient("warmGlow"), AppTheme::gradient("emberGlowGradient"));
  EXPECT_EQ(AppTheme::color("nearBlack"), QColor::fromRgbF(0.05f, 0.05f, 0.05f));
  // QColor keeps 16 bits per channel, so 0.5 is not stored exactly and needs a small tolerance.
  EXPECT_NEAR(AppTheme::color("borderSubtle").alphaF(), 0.5, 1e-4);
  // rgb() reports full opacity whatever the colour's alpha, so this compares the channels alone.
  EXPECT_EQ(AppTheme::color("borderSubtle").rgb(), AppTheme::color("gray30").rgb());

  std::set<QString> names;
  for (const auto& [name, value] : AppTheme::entries()) {
    // insert() reports false for a name already in the set, which is how a repeated entry shows
    // up.
    EXPECT_TRUE(names.insert(name).second) << "twice: " << name.toStdString();
    EXPECT_TRUE(value.isValid()) << name.toStdString();
  }
  EXPECT_FALSE(AppTheme::value("noSuchColour").isValid());
}

TEST(AppTheme, TheAccountViewsColoursHaveTheirValues) {
  const auto near = [](const QColor& got, float r, float g, float b, float a, const char* name) {
    EXPECT_NEAR(got.redF(), r, 1.5 / 255) << name;
    EXPECT_NEAR(got.greenF(), g, 1.5 / 255) << name;
    EXPECT_NEAR(got.blueF(), b, 1.5 / 255) << name;
    EXPECT_NEAR(got.alphaF(), a, 1e-3) << name;
  };
  near(AppTheme::color("controlFill"), 0.15f, 0.15f, 0.15f, 0.6f, "controlFill");
  near(AppTheme::color("hairline"), 0.3f, 0.3f, 0.3f, 0.5f, "hairline");
  near(AppTheme::color("panel"), 0.12f, 0.11f, 0.10f, 1.0f, "panel");
  near(AppTheme::color("textSecondary"), 0.6f, 0.6f, 0.6f, 1.0f, "textSecondary");
  // The wash is the converted orange at a tenth of its opacity, so its channels are compared after
  // conversion, not with the P3 numbers.
  const QColor orange = AppTheme::fromDisplayP3(0.95, 0.44, 0.17);
  near(AppTheme::color("orangeWash"), orange.redF(), orange.greenF(), orange.blueF(), 0.1f, "orangeWash");
  EXPECT_EQ(AppTheme::color("accent"), AppTheme::fromDisplayP3(0.98, 0.26, 0.27));
}

TEST(AppTheme, GradientsKeepTheirStopsAndGeometry) {
  const ThemeGradient scrim = AppTheme::gradient("scrimGradient");
  // The count is asserted first because indexing past the end of the list would abort the run
  // instead of failing this test.
  ASSERT_EQ(scrim.stops.size(), 3);
  EXPECT_EQ(scrim.stops[0].second.alpha(), 0);  // fully transparent at the top
  EXPECT_DOUBLE_EQ(scrim.stops[1].first, 0.35);
  EXPECT_NEAR(scrim.stops[2].second.alphaF(), 0.9, 1e-4);
  EXPECT_EQ(scrim.start, QPointF(0.5, 0));
  EXPECT_EQ(scrim.end, QPointF(0.5, 1));

  const ThemeGradient backdrop = AppTheme::gradient("backdropGradient");
  ASSERT_EQ(backdrop.stops.size(), 3);
  EXPECT_DOUBLE_EQ(backdrop.stops[1].first, 0.5);  // spread evenly
  EXPECT_EQ(backdrop.start, QPointF(0, 0));
  EXPECT_EQ(backdrop.end, QPointF(1, 1));

  const ThemeGradient glow = AppTheme::gradient("screenGlowGradient");
  EXPECT_TRUE(glow.radial);
  EXPECT_EQ(glow.startRadius, 100);
  EXPECT_EQ(glow.endRadius, 600);
  const QBrush brush = glow.brush(QRectF(0, 0, 1000, 1000));
  ASSERT_TRUE(brush.gradient());
  // The brush has no inner radius in its stops, so the start radius becomes an offset: 100 of 600
  // puts the first stop at about 0.167.
  EXPECT_NEAR(brush.gradient()->stops().front().first, 100.0 / 600.0, 1e-9);

  const QVariantList categories = AppTheme::value("categoryGradients").toList();
  ASSERT_EQ(categories.size(), 3);
  EXPECT_EQ(categories[0].value<ThemeGradient>().stops.front().second, AppTheme::color("gold"));
  EXPECT_EQ(categories[2].value<ThemeGradient>().stops.back().second, AppTheme::color("coral"));
}

TEST(AppTheme, QmlReadsTheSingletonAndCannotChangeIt) {
  QQmlEngine engine;
  // The Vantorel module is looked up in the compiled-in resources.
  engine.addImportPath(QStringLiteral("qrc:/"));
  QQmlComponent component(&engine);
  component.setData(R"(
      import QtQuick
      import Vantorel
      QtObject {
          property color coral: AppTheme.coral
          property color muted: AppTheme.textMuted
          property color afterWrite: { AppTheme.coral = "blue"; return AppTheme.coral }
      })",
                    QUrl());
  // create() returns null when the QML fails to load, and the assertion then prints the
  // component's errors.
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  EXPECT_EQ(object->property("coral").value<QColor>(), AppTheme::color("coral"));
  EXPECT_EQ(object->property("muted").value<QColor>(), AppTheme::color("gray40"));
  // An assignment that threw would end the binding before its return, so this passes only if the
  // write is dropped quietly and the old value is read back.
  EXPECT_EQ(object->property("afterWrite").value<QColor>(), AppTheme::color("coral"));
}

}  // namespace
}  // namespace vantorel::app
