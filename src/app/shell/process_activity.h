#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace vantorel::app {

// Keeps the machine from idle sleep (and, when asked, the display from blanking) while long
// processing work runs: logind's Inhibit("sleep:idle", ..., "block") on the system bus, whose
// lock lasts while we hold its file descriptor, and the desktop's ScreenSaver.Inhibit on the
// session bus for the display. Without those services (or either bus) an activity holds
// nothing and still begins and ends. The calls never block the caller: a lock that arrives
// after its activity has ended is let go at once. GUI thread only.
class ProcessActivity final : public QObject {
  Q_OBJECT

 public:
  enum class Display { mayBlank, keepAwake };
  using Token = std::uint64_t;

  static constexpr const char* kWho = "Vantorel";

  // The buses are the caller's: logind is a system-bus service, the screen saver a session one.
  ProcessActivity(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent = nullptr);
  // Releases whatever is still held, after the replies still on their way (the services answer
  // at once; this is the process's end).
  ~ProcessActivity() override;

  // The process-wide one over the machine's system and session buses.
  static ProcessActivity& shared();

  Token begin(const QString& reason, Display display);
  // Ends the activity: its locks are released now, or as soon as they arrive. An unknown or
  // ended token is ignored.
  void end(Token token);

  // Activities begun and not ended.
  std::size_t activeCount() const;

 private:
  struct Held {
    bool ended = false;
    int waiting = 0;  // replies still to come
    std::optional<QDBusUnixFileDescriptor> sleepLock;
    std::optional<std::uint32_t> screenSaverCookie;
  };

  void release(Held& held);
  void forgetIfDone(Token token);

  QDBusConnection systemBus_;
  QDBusConnection sessionBus_;
  Token nextToken_ = 1;
  std::map<Token, Held> held_;
};

}  // namespace vantorel::app
