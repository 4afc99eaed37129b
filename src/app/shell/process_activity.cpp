#include "app/shell/process_activity.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace vantorel::app {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindInterface = "org.freedesktop.login1.Manager";
constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kScreenSaverInterface = "org.freedesktop.ScreenSaver";

}  // namespace

ProcessActivity::ProcessActivity(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)) {}

ProcessActivity::~ProcessActivity() {
  for (auto& [token, held] : held_) held.ended = true;
  // A cookie still on its way would stay granted: its reply is taken in before going.
  for (auto* watcher : findChildren<QDBusPendingCallWatcher*>()) watcher->waitForFinished();
  for (auto& [token, held] : held_) release(held);
}

ProcessActivity& ProcessActivity::shared() {
  static ProcessActivity* activity = new ProcessActivity(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
  return *activity;
}

std::size_t ProcessActivity::activeCount() const {
  std::size_t n = 0;
  for (const auto& [token, held] : held_) n += held.ended ? 0 : 1;
  return n;
}

ProcessActivity::Token ProcessActivity::begin(const QString& reason, Display display) {
  const Token token = nextToken_++;
  Held& held = held_[token];

  if (systemBus_.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindInterface, "Inhibit");
    call << QStringLiteral("sleep:idle") << QString::fromLatin1(kWho) << reason << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call), this);
    ++held.waiting;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, token](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
      auto it = held_.find(token);
      if (it == held_.end()) return;
      --it->second.waiting;
      if (!reply.isError() && reply.value().isValid()) it->second.sleepLock = reply.value();
      if (it->second.ended) release(it->second);
      forgetIfDone(token);
    });
  }
  if (display == Display::keepAwake && sessionBus_.isConnected()) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, "Inhibit");
    call << QString::fromLatin1(kWho) << reason;
    auto* watcher = new QDBusPendingCallWatcher(sessionBus_.asyncCall(call), this);
    ++held.waiting;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, token](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<std::uint32_t> reply = *w;
      auto it = held_.find(token);
      if (it == held_.end()) return;
      --it->second.waiting;
      if (!reply.isError()) it->second.screenSaverCookie = reply.value();
      if (it->second.ended) release(it->second);
      forgetIfDone(token);
    });
  }
  return token;
}

void ProcessActivity::end(Token token) {
  auto it = held_.find(token);
  if (it == held_.end() || it->second.ended) return;
  it->second.ended = true;
  release(it->second);
  forgetIfDone(token);
}

void ProcessActivity::release(Held& held) {
  // logind keeps the lock while any copy of its descriptor is open; ours is the only one.
  held.sleepLock.reset();
  if (held.screenSaverCookie) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, "UnInhibit");
    call << *held.screenSaverCookie;
    sessionBus_.call(call, QDBus::NoBlock);
    held.screenSaverCookie.reset();
  }
}

void ProcessActivity::forgetIfDone(Token token) {
  auto it = held_.find(token);
  if (it != held_.end() && it->second.ended && it->second.waiting == 0) held_.erase(it);
}

}  // namespace vantorel::app
