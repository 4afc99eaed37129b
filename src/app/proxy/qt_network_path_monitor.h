#pragma once

#include <QNetworkInformation>
#include <QObject>

#include <memory>
#include <optional>

#include "platform/system/machine_conditions.h"

namespace vantorel::app {

// The path as the network information backend reports it: online and metered. An unknown
// reachability tells nothing (none); local or site-only reachability is not satisfied.
std::optional<system::NetworkPath> networkPathFrom(QNetworkInformation::Reachability reachability, bool metered);

// The network path through QNetworkInformation (NetworkManager on Linux desktops), whose
// reports arrive on the GUI thread. Without a backend nothing is reported, so the network
// counts as usable. Start and cancel on the GUI thread.
class QtNetworkPathMonitor final : public system::NetworkPathMonitor {
 public:
  QtNetworkPathMonitor();
  ~QtNetworkPathMonitor() override;
  void start(Handler handler) override;
  void cancel() override;

 private:
  std::unique_ptr<QObject> context_;  // owns the signal connections
};

}  // namespace vantorel::app
