/*
 * Asks the power-profiles daemon over D-Bus for its active profile, trying the entries of kNames
 * in order until one gives a usable reply.
 */
#include "app/proxy/power_profile_probe.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace vantorel::app {

namespace {

struct DaemonName {
  const char* service;
  const char* path;
};

constexpr DaemonName kNames[] = {
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
};

}  // namespace

PowerProfileProbe::PowerProfileProbe(QDBusConnection connection, std::chrono::milliseconds timeout)
    : connection_(std::move(connection)), timeout_(timeout) {}

bool PowerProfileProbe::isLowPowerModeEnabled() const {
  if (!connection_.isConnected()) return false;
  for (const DaemonName& name : kNames) {
    QDBusMessage get = QDBusMessage::createMethodCall(name.service, name.path, "org.freedesktop.DBus.Properties", "Get");
    get << QString(name.service) << QStringLiteral("ActiveProfile");
    const QDBusMessage reply = connection_.call(get, QDBus::Block, static_cast<int>(timeout_.count()));
    // An error or a time-out arrives as a message of another type, so the next name gets its turn;
    // two time-outs at the default 500 ms block for about a second.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
    // Get wraps the property in a variant; an argument of another type unwraps to an invalid value
    // and reads as off.
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    return value.metaType().id() == QMetaType::QString && value.toString() == QStringLiteral("power-saver");
  }
  return false;
}

}  // namespace vantorel::app
