#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <optional>
#include <string_view>

class QLocalServer;
class QLocalSocket;

namespace vantorel::app {

// One running instance per user. The desktop entry starts a second process with the incoming
// URL; that process hands it to the first over a local socket (in $XDG_RUNTIME_DIR, else this
// user's private 0700 folder) and exits. The first posts it as "VantorelOpenURL" on the GUI
// thread. Only "vantorel://auth/callback" links of at most 8 KiB are forwarded or posted, and
// only from a peer of this user; anything else is dropped.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::size_t kMaxURLBytes = 8192;  // kMaxInstanceLinkBytes

  // Whether `url` is a sign-in callback: scheme "vantorel", host "auth", path "/callback",
  // nothing else before its query or fragment, at most 8 KiB.
  static bool isAcceptedURL(std::string_view url);
  // $XDG_RUNTIME_DIR/vantorel-instance when that folder is absolute, this user's and 0700;
  // else the same name in the private work folder.
  static std::filesystem::path socketPath();
  // The URL among the program's arguments: the first that is no option.
  static std::optional<std::string> urlArgument(int argc, char** argv);

  // Before the application object: when an instance answers at `socket`, hands it `url` (only
  // when accepted) and returns true, so the process ends; false when none answers. Plain
  // sockets, so a process that hands over never connects to the display.
  static bool handOver(const std::filesystem::path& socket, const std::optional<std::string>& url);

  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // Listens at `socket` (a stale socket left by a crashed instance is replaced); false when it
  // cannot, and the process then runs on alone.
  bool listen(const std::filesystem::path& socket);
  // Posts this process's own URL once the event loop has started, if accepted.
  void postAfterStart(const std::optional<std::string>& url);

 signals:
  // An accepted URL, posted on the GUI thread (also given to the notification hub).
  void openURL(const QString& url);

 private:
  void accept();
  void post(const QString& url);

  QLocalServer* server_ = nullptr;
};

}  // namespace vantorel::app
