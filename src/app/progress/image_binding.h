#pragma once

#include <QImage>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vantorel::app {

// An optional image that its owner holds and a view writes: the two-way binding through which
// the film strip hands its focused frame to the theatre's screen. A null image is none.
class ImageBinding : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

 public:
  using QObject::QObject;

  QImage image() const { return image_; }
  bool hasImage() const { return !image_.isNull(); }
  // Announces a change only when the image's identity changes.
  void setImage(const QImage& image);
  int writes() const { return writes_; }

 signals:
  void imageChanged();

 private:
  QImage image_;
  int writes_ = 0;
};

}  // namespace vantorel::app
