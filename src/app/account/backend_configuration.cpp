#include "app/account/backend_configuration.h"

#include <QUrl>

#include <fstream>
#include <sstream>

#include "app/shell/app_paths.h"

namespace vantorel::app {

namespace {

std::optional<std::string> configuredText(const std::optional<json::Value>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string text = value->get<std::string>();
  if (text.empty() || text.rfind("$(", 0) == 0) return std::nullopt;
  return text;
}

}  // namespace

std::filesystem::path installedInfoFile() {
  return AppPaths::libraryFolder().parent_path() / "share" / "vantorel" / "Info.json";
}

std::optional<json::Value> installedInfoValue(const std::string& key, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = json::tryParse(text.str());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find(key);
  if (it == parsed->end()) return std::nullopt;
  return *it;
}

std::string backendURLFrom(const std::optional<json::Value>& value) {
  if (auto text = configuredText(value)) {
    const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) return *text;
  }
  return kDefaultBackendURL;
}

std::string publishableKeyFrom(const std::optional<json::Value>& value) {
  return configuredText(value).value_or(kDefaultBackendPublishableKey);
}

}  // namespace vantorel::app
