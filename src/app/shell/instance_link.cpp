#include "app/shell/instance_link.h"

#include <QString>
#include <QUrl>

namespace vantorel::app {

namespace {

// The text itself, not only what QUrl makes of it: no percent-encoded path, no white space
// around it, nothing between the path and the query or fragment.
bool beginsAsCallback(std::string_view text) {
  constexpr std::string_view authority = "vantorel://auth";
  constexpr std::string_view path = "/callback";
  if (text.size() < authority.size() + path.size()) return false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != authority[i]) return false;
  }
  if (text.substr(authority.size(), path.size()) != path) return false;
  const std::string_view rest = text.substr(authority.size() + path.size());
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

bool isAcceptedInstanceLink(std::string_view text) {
  if (text.size() > kMaxInstanceLinkBytes || !beginsAsCallback(text)) return false;
  const QUrl url(QString::fromUtf8(text.data(), qsizetype(text.size())), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("vantorel")) return false;
  // The authority must be exactly "auth": no user, password or port.
  if (url.authority(QUrl::FullyEncoded) != QLatin1String("auth")) return false;
  return url.path(QUrl::FullyEncoded) == QLatin1String("/callback");
}

}  // namespace vantorel::app
