#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include "app/shell/view_network_guard.h"

namespace vantorel::app::testing {

// A loopback HTTP listener that records every connection and the path it asks for, for views
// fed with text that names it in an <img>. drain() tells when the views' picture loaders have
// issued everything they were asked for before: it fetches a picture the guard lets through by
// name on the same engine, twice in a row, and waits for both to arrive.
class ViewFetchRecorder {
 public:
  ViewFetchRecorder() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Every connection counts, also one that never sends a request line (a TLS hello).
        const qsizetype at = paths_.size();
        paths_.append(QStringLiteral("<connection>"));
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, at] {
          if (!socket->canReadLine()) return;
          const QList<QByteArray> parts = socket->readLine().split(' ');
          if (parts.size() >= 2) paths_[at] = QString::fromLatin1(parts[1]);
          socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  bool listening() const { return server_.isListening(); }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  // An <img> of this listener, with a query that stands for data carried off.
  QString hostileImage(const QString& field) const {
    return QStringLiteral("<img src=\"%1/x?d=%2\">").arg(base(), field);
  }
  const QStringList& paths() const { return paths_; }

  // The paths that reached the listener other than drain()'s own.
  QStringList unasked() const {
    QStringList out;
    for (const QString& path : paths_) {
      if (!path.startsWith(QLatin1String("/drain-"))) out.append(path);
    }
    return out;
  }

  bool drain(QQmlEngine& engine) {
    for (int round = 0; round < 2; ++round) {
      const QString path = QStringLiteral("/drain-%1").arg(++drains_);
      const QUrl url(base() + path);
      ViewNetworkGuard::shared().allow(url);
      QQmlComponent component(&engine);
      component.setData(QStringLiteral("import QtQuick\nImage { source: \"%1\" }").arg(url.toString()).toUtf8(), QUrl());
      std::unique_ptr<QObject> picture(component.create());
      if (!picture) return false;
      const QDeadlineTimer cap(30000);
      while (!paths_.contains(path) && !cap.hasExpired()) QTest::qWait(5);
      if (!paths_.contains(path)) return false;
    }
    return true;
  }

 private:
  QTcpServer server_;
  QStringList paths_;
  int drains_ = 0;
};

}  // namespace vantorel::app::testing
