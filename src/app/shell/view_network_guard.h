#pragma once

// The views' only way to the network. Text that other people, the backend or a model wrote ends
// up in the views; a rich-text image or an image source in it would be fetched without a click.
// Every engine that hosts the module's views takes its network access from here, and an http(s)
// request goes out only when a view asked for that URL by name (allow()); every other one fails
// at once, before a socket is opened.

#include <QMutex>
#include <QQmlNetworkAccessManagerFactory>
#include <QSet>
#include <QUrl>

namespace vantorel::app {

class ViewNetworkGuard final : public QQmlNetworkAccessManagerFactory {
 public:
  ViewNetworkGuard() = default;
  ViewNetworkGuard(const ViewNetworkGuard&) = delete;
  ViewNetworkGuard& operator=(const ViewNetworkGuard&) = delete;

  // The guard of every engine of the process; it outlives them all.
  static ViewNetworkGuard& shared();

  // Lets exactly this URL through (same scheme, host, port, path and query).
  void allow(const QUrl& url);
  // Whether a request for `url` may leave: any non-network scheme, or an http(s) URL named by allow().
  bool permits(const QUrl& url) const;

  // Called by the engine on its loader threads.
  QNetworkAccessManager* create(QObject* parent) override;

 private:
  mutable QMutex mutex_;
  QSet<QUrl> allowed_;  // guarded by mutex_
};

}  // namespace vantorel::app
