/*
 * Paints two film effects as Quick items: a random scatter of dots and a pair of perforated side
 * columns. Static functions compute the geometry and the paint methods draw it. The grain keeps
 * its drawing in an image, so its random pattern stays still between repaints, while the columns
 * are drawn anew on each paint. Changes of size or of a column property only request an update.
 */
#include "app/library/film_grain_texture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

#include "app/shell/app_theme.h"

namespace vantorel::app {

FilmGrainTexture::FilmGrainTexture(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
  connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

int FilmGrainTexture::dotCount(double width, double height) {
  // Written as negated comparisons so that a NaN size also counts as empty.
  if (!(width > 0) || !(height > 0)) return 0;
  // 320 x 180 gives 57600 / 55 = 1047 dots; 100 x 100 would give 181 and is raised to 500.
  return std::max(500, static_cast<int>(std::trunc(width * height / 55.0)));
}

std::vector<FilmGrainTexture::Dot> FilmGrainTexture::dots(double width, double height, std::mt19937& random) {
  const int count = dotCount(width, height);
  std::vector<Dot> out;
  out.reserve(static_cast<std::size_t>(count));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> across(0.0, width);
  std::uniform_real_distribution<double> down(0.0, height);
  std::uniform_real_distribution<double> stretch(0.65, 1.35);
  for (int i = 0; i < count; ++i) {
    const double x = across(random);
    const double y = down(random);
    const double r = unit(random);
    // Of the dots, about 78% are 1 wide, 17% are 1.5 and 5% are 2.
    const double w = r < 0.78 ? 1.0 : (r < 0.95 ? 1.5 : 2.0);
    const double h = w * stretch(random);
    // The mean of four uniform draws gathers around 0.5, so very faint and very bright dots are
    // rare.
    const double opacity = (unit(random) + unit(random) + unit(random) + unit(random)) / 4.0;
    out.push_back({QRectF(x, y, w, h), opacity});
  }
  return out;
}

void FilmGrainTexture::paint(QPainter* painter) {
  const QSizeF size(width(), height());
  if (dotCount(size.width(), size.height()) == 0) return;
  if (cached_.isNull() || cachedSize_ != size) {
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    cached_ = QImage((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter below works in item units: at ratio 2 a 320 x 180 item gets
    // 640 x 360 pixels, yet the dots keep their coordinates.
    cached_.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialized pixels, so it must be cleared before the dots are blended
    // in.
    cached_.fill(Qt::transparent);
    QPainter into(&cached_);
    into.setRenderHint(QPainter::Antialiasing);
    into.setPen(Qt::NoPen);
    // Painting may happen on the scene graph's render thread, so each thread has its own
    // generator, seeded once.
    thread_local std::mt19937 random{std::random_device{}()};
    for (const Dot& dot : dots(size.width(), size.height(), random)) {
      into.setBrush(QColor::fromRgbF(1, 1, 1, static_cast<float>(dot.opacity)));
      into.drawEllipse(dot.rect);
    }
    cachedSize_ = size;
  }
  painter->drawImage(QPointF(0, 0), cached_);
}

// --- Perforations.

FilmPerforations::FilmPerforations(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &FilmPerforations::geometryChanged, this, [this] { update(); });
}

std::vector<QRectF> FilmPerforations::holes(double columnWidth, double height, int count, double size) {
  std::vector<QRectF> out;
  if (count <= 0) return out;
  // Leaves 6 free at each end and spreads the rest evenly. Height 168 with 6 holes of 12 gives
  // (168 - 12 - 72) / 7 = 12, so the holes start at 18, 42 and so on to 138.
  const double gap = (height - 12 - size * count) / (count + 1);
  for (int i = 0; i < count; ++i) {
    out.emplace_back(columnWidth / 2 - size / 2, 6 + gap * (i + 1) + size * i, size, size);
  }
  return out;
}

void FilmPerforations::paintColumn(QPainter* painter, const QRectF& column, bool leading) {
  QColor brown = AppTheme::color(QStringLiteral("filmBrown"));
  QColor charcoal = AppTheme::color(QStringLiteral("filmCharcoal"));
  brown.setAlphaF(0.9f);
  charcoal.setAlphaF(0.9f);
  // The gradient runs from the outer top corner to the inner bottom corner, which makes the two
  // columns mirror images.
  QLinearGradient back(leading ? column.topLeft() : column.topRight(), leading ? column.bottomRight() : column.bottomLeft());
  back.setColorAt(0, brown);
  back.setColorAt(1, charcoal);
  painter->fillRect(column, back);
  const double lineX = leading ? column.right() - 1 : column.left();
  painter->fillRect(QRectF(lineX, column.top(), 1, column.height()), AppTheme::color(QStringLiteral("filmCopperLine")));

  QColor black = AppTheme::color(QStringLiteral("filmBlack"));
  QColor rim = AppTheme::color(QStringLiteral("filmBrownLine"));
  rim.setAlphaF(rim.alphaF() * 0.8f);
  QColor glow = AppTheme::color(QStringLiteral("orange"));
  glow.setAlphaF(0.12f);
  for (QRectF hole : holes(column.width(), column.height(), perforationCount_, perforationSize_)) {
    // holes() works in column coordinates; without this shift the right column's holes would land
    // on the left one.
    hole.translate(column.topLeft());
    // The drop shadow: black at 0.8, one point down.
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 204));
    painter->drawEllipse(hole.translated(0, 1));
    painter->setBrush(black);
    painter->drawEllipse(hole);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(rim, 1));
    painter->drawEllipse(hole);
    painter->setPen(QPen(glow, 1));
    painter->drawEllipse(hole);
  }
}

void FilmPerforations::paint(QPainter* painter) {
  if (width() <= 0 || height() <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing);
  // Half the item is the most a column gets, so the two cannot overlap: an item 40 wide has
  // columns of 20, not 24.
  const double w = std::min(columnWidth_, width() / 2);
  paintColumn(painter, QRectF(0, 0, w, height()), true);
  paintColumn(painter, QRectF(width() - w, 0, w, height()), false);
}

}  // namespace vantorel::app
