/*
 * Turns the reachability and metered signals of QNetworkInformation into path reports for one
 * handler. Both connections hang on a context object, so destroying it in cancel drops them
 * together.
 */
#include "app/proxy/qt_network_path_monitor.h"

namespace vantorel::app {

std::optional<system::NetworkPath> networkPathFrom(QNetworkInformation::Reachability reachability, bool metered) {
  if (reachability == QNetworkInformation::Reachability::Unknown) return std::nullopt;
  system::NetworkPath path;
  path.satisfied = reachability == QNetworkInformation::Reachability::Online;
  path.expensive = metered;
  return path;
}

QtNetworkPathMonitor::QtNetworkPathMonitor() = default;

QtNetworkPathMonitor::~QtNetworkPathMonitor() { cancel(); }

void QtNetworkPathMonitor::start(Handler handler) {
  cancel();
  if (!QNetworkInformation::instance() &&
      !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
    return;
  }
  QNetworkInformation* info = QNetworkInformation::instance();
  if (!info) return;
  context_ = std::make_unique<QObject>();
  auto report = [info, handler = std::move(handler)] {
    if (const auto path = networkPathFrom(info->reachability(), info->isMetered())) handler(*path);
  };
  QObject::connect(info, &QNetworkInformation::reachabilityChanged, context_.get(), report);
  QObject::connect(info, &QNetworkInformation::isMeteredChanged, context_.get(), report);
  // The signals fire only on a change, so the present state is reported once here, before start
  // returns; an unknown reachability still reports nothing.
  report();
}

void QtNetworkPathMonitor::cancel() { context_.reset(); }

}  // namespace vantorel::app
