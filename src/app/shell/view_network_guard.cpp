#include "app/shell/view_network_guard.h"

#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace vantorel::app {

namespace {

bool isNetworkScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QUrl normalized(const QUrl& url) { return url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments); }

class GuardedNetworkAccessManager final : public QNetworkAccessManager {
 public:
  GuardedNetworkAccessManager(const ViewNetworkGuard& guard, QObject* parent)
      : QNetworkAccessManager(parent), guard_(guard) {}

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override {
    if (guard_.permits(request.url())) {
      QNetworkRequest named(request);
      // A named URL may not hand the request on to one that was never named.
      if (isNetworkScheme(request.url())) named.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                                            QNetworkRequest::ManualRedirectPolicy);
      return QNetworkAccessManager::createRequest(op, named, outgoingData);
    }
    // A scheme no manager serves: the reply fails with ProtocolUnknownError and nothing is sent.
    return QNetworkAccessManager::createRequest(op, QNetworkRequest(QUrl(QStringLiteral("refused:"))), nullptr);
  }

 private:
  const ViewNetworkGuard& guard_;
};

}  // namespace

ViewNetworkGuard& ViewNetworkGuard::shared() {
  static ViewNetworkGuard guard;
  return guard;
}

void ViewNetworkGuard::allow(const QUrl& url) {
  const QMutexLocker lock(&mutex_);
  allowed_.insert(normalized(url));
}

bool ViewNetworkGuard::permits(const QUrl& url) const {
  if (!isNetworkScheme(url)) return true;
  const QMutexLocker lock(&mutex_);
  return allowed_.contains(normalized(url));
}

QNetworkAccessManager* ViewNetworkGuard::create(QObject* parent) {
  return new GuardedNetworkAccessManager(*this, parent);
}

}  // namespace vantorel::app
