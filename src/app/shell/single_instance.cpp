#include "app/shell/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include "app/shell/instance_link.h"
#include "app/shell/notification_hub.h"
#include "platform/foundation/user_folders.h"

namespace vantorel::app {

namespace {

constexpr const char* kSocketName = "vantorel-instance";
constexpr int kPeerTimeoutMs = 2000;

bool isPrivateFolder(const char* folder) {
  if (!folder || folder[0] != '/') return false;
  struct stat info {};
  if (::stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool fillAddress(const std::filesystem::path& socket, sockaddr_un& address) {
  const std::string path = socket.string();
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(std::size_t(sent));
  }
  return true;
}

}  // namespace

bool SingleInstance::isAcceptedURL(std::string_view text) { return isAcceptedInstanceLink(text); }

std::filesystem::path SingleInstance::socketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (isPrivateFolder(runtime)) return std::filesystem::path(runtime) / kSocketName;
  return privateWorkFolder() / kSocketName;
}

std::optional<std::string> SingleInstance::urlArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') return std::string(argv[i]);
  }
  return std::nullopt;
}

bool SingleInstance::handOver(const std::filesystem::path& socket, const std::optional<std::string>& url) {
  sockaddr_un address;
  if (!fillAddress(socket, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return false;
  }
  // The first instance answers: from here on this process ends, whatever it could hand over.
  if (url && isAcceptedURL(*url)) sendAll(fd, *url);
  ::shutdown(fd, SHUT_WR);
  // The first instance closes once it has read it all; bounded, so a stalled one holds no one.
  pollfd wait{fd, POLLIN, 0};
  char byte;
  while (::poll(&wait, 1, kPeerTimeoutMs) > 0 && ::read(fd, &byte, 1) > 0) {
  }
  ::close(fd);
  return true;
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();  // removes the socket file
}

bool SingleInstance::listen(const std::filesystem::path& socket) {
  sockaddr_un address;
  if (!fillAddress(socket, address)) return false;
  delete server_;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = QString::fromStdString(socket.string());
  // Nobody answered there (handOver came first), so a file left there is a dead instance's.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) {
    delete server_;
    server_ = nullptr;
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  return true;
}

void SingleInstance::postAfterStart(const std::optional<std::string>& url) {
  if (!url || !isAcceptedURL(*url)) return;
  QTimer::singleShot(0, this, [this, text = QString::fromStdString(*url)] { post(text); });
}

void SingleInstance::accept() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::geteuid()) {
      peer->abort();
      peer->deleteLater();
      continue;
    }
    auto* received = new QByteArray;
    auto* timer = new QTimer(peer);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, peer, [peer] { peer->abort(); });
    timer->start(kPeerTimeoutMs);
    connect(peer, &QLocalSocket::readyRead, peer, [peer, received] {
      *received += peer->readAll();
      if (std::size_t(received->size()) > kMaxURLBytes) {
        received->clear();
        peer->abort();
      }
    });
    connect(peer, &QLocalSocket::disconnected, this, [this, peer, received] {
      *received += peer->readAll();
      const QByteArray text = std::move(*received);
      delete received;
      peer->deleteLater();
      if (isAcceptedURL(std::string_view(text.constData(), std::size_t(text.size())))) {
        post(QString::fromUtf8(text));
      }
    });
    // The peer has written all and half-closed; closing our side tells it we are done.
    connect(peer, &QLocalSocket::readChannelFinished, peer, [peer] { peer->disconnectFromServer(); });
  }
}

void SingleInstance::post(const QString& url) {
  emit openURL(url);
  emit NotificationHub::shared().VantorelOpenURL(url);
}

}  // namespace vantorel::app
