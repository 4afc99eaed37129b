#pragma once

namespace vantorel::app {

// The application's self-update component, as the about section uses it. Linux builds have none:
// the distribution's packages update the application, so the section shows no updates card.
class Updater {
 public:
  virtual ~Updater() = default;
  // Whether a user-initiated check can start now; read each time the card is built.
  virtual bool canCheckForUpdates() const = 0;
  // Starts a check; the component presents its outcome itself.
  virtual void checkForUpdates() = 0;
};

}  // namespace vantorel::app
