/*
 * Works out which sync backend this process talks to and words the messages shown when that fails.
 * resolveBackendConfiguration runs resolveSetting twice, once for the address and once for the
 * key, so the two may come from different sources. Both runs add refusals to the same list of
 * problems, which notice() later joins into one text. A setting nobody supplies keeps its built-in
 * value and the source builtIn, and that source, not the value, is what the later checks go by.
 */
#include "app/account/backend_configuration.h"

#include <QUrl>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/account/supabase_token_provider.h"
#include "app/shell/app_paths.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/catalog_configuration.h"
#include "platform/net/http_session.h"

namespace vantorel::app {

namespace {

// Absent, non-text, empty and placeholder values all come back as none, so callers need a single
// test.
std::optional<std::string> configuredText(const std::optional<json::Value>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string text = value->get<std::string>();
  // Searching backwards from position 0 can match only at the start: "$(URL)" is dropped, while
  // "a$(URL)" is kept.
  if (text.empty() || text.rfind("$(", 0) == 0) return std::nullopt;
  return text;
}

// Strict mode rejects malformed text instead of repairing it. The host test matters for input such
// as "localhost:8080", which parses as scheme "localhost" with path "8080" and no host, and is
// therefore refused.
bool isAbsoluteURL(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

// An address a credential may go to: https, or http to this machine, with nothing around it.
bool isUsableBackendURL(const std::string& text) {
  // The bytes are read as unsigned so that those from 0x80 up don't turn negative where char is
  // signed; they would then count as below 0x20 and be refused here. This loop stops blanks, line
  // breaks and other control characters before the text is parsed.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return isAbsoluteURL(text) && net::isSecureOrLoopbackURL(text);
}

// The key travels in a request header: printable ASCII only, so that no value can add a header.
bool isUsableKey(const std::string& text) {
  // Unlike the address, a key may hold no byte above 0x7e. An empty text would pass this loop;
  // resolveSetting has already dropped it through configuredText.
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// How a setting is named in a message: the variable, or the key and the file it is in.
std::string settingName(const char* key, const char* variable, BackendSettingSource source,
                        const BackendSettingSources& sources) {
  // There is no default case, so a compiler can warn when a new source is left out. builtIn leaves
  // the switch for the last return.
  switch (source) {
    case BackendSettingSource::environment:
      return std::string("The environment variable ") + variable;
    case BackendSettingSource::userSettings:
      return std::string("The setting \"") + key + "\" in " + sources.userSettingsFile.string();
    case BackendSettingSource::installedFile:
      return std::string("The installed setting \"") + key + "\" in " + sources.installedFile.string();
    case BackendSettingSource::builtIn:
      break;
  }
  return std::string("The built-in \"") + key + "\"";
}

// With the source builtIn the value is empty, not the built-in text, so callers must look at the
// source before they use the value.
struct Resolved {
  std::string value;
  BackendSettingSource source = BackendSettingSource::builtIn;
};

// The first usable value of the key, strongest source first; refused values are noted.
Resolved resolveSetting(const char* key, const char* variable, bool (*usable)(const std::string&),
                        const char* refusal, const BackendSettingSources& sources,
                        std::vector<std::string>& problems) {
  // False means "ask the next source". A value of the wrong type or one that fails the check
  // leaves a sentence in `problems`; an absent, empty or placeholder value is passed over
  // silently. For example, the number 5 in the user's file is noted as not a text, and the
  // installed file is asked next.
  const auto consider = [&](const std::optional<json::Value>& value, BackendSettingSource source) -> bool {
    if (!value) return false;
    if (!value->is_string()) {
      problems.push_back(settingName(key, variable, source, sources) + " is not a text, so it was not used.");
      return false;
    }
    const auto text = configuredText(value);
    if (!text) return false;
    if (!usable(*text)) {
      problems.push_back(settingName(key, variable, source, sources) + " " + refusal + ", so it was not used.");
      return false;
    }
    return true;
  };

  // Calling an empty std::function would throw, so sources without a lookup skip this step.
  if (sources.environment) {
    if (const char* text = sources.environment(variable)) {
      // Wrapping the variable as a JSON text sends it through the same checks as the file values.
      // A variable that is set but empty is thereby treated as absent.
      const std::optional<json::Value> value = json::Value(std::string(text));
      // Once consider has said true, configuredText is known to hold a value, so it can be
      // dereferenced without another test.
      if (consider(value, BackendSettingSource::environment))
        return {*configuredText(value), BackendSettingSource::environment};
    }
  }
  // An empty path leaves a source out altogether. Otherwise the file is opened and parsed anew for
  // each setting, so nothing is cached between calls.
  if (!sources.userSettingsFile.empty()) {
    const auto value = installedInfoValue(key, sources.userSettingsFile);
    if (consider(value, BackendSettingSource::userSettings))
      return {*configuredText(value), BackendSettingSource::userSettings};
  }
  if (!sources.installedFile.empty()) {
    const auto value = installedInfoValue(key, sources.installedFile);
    if (consider(value, BackendSettingSource::installedFile))
      return {*configuredText(value), BackendSettingSource::installedFile};
  }
  return {};
}

}  // namespace

// The path is only put together here; whether the file exists shows when installedInfoValue tries
// to open it.
std::filesystem::path installedInfoFile() {
  return AppPaths::libraryFolder().parent_path() / "share" / "vantorel" / "Info.json";
}

// An unreadable file, broken JSON, a top level that is no object and a missing key all give none,
// so the caller can't tell them apart. A key holding JSON null is still found, and resolveSetting
// then notes it as not a text.
std::optional<json::Value> installedInfoValue(const std::string& key, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = json::tryParse(text.str());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find(key);
  if (it == parsed->end()) return std::nullopt;
  // The value is copied out, since the parsed document ends with this call.
  return *it;
}

// Whatever can't be used falls back to the built-in address without a note, unlike resolveSetting,
// which records a refusal.
std::string backendURLFrom(const std::optional<json::Value>& value) {
  if (auto text = configuredText(value)) {
    if (isAbsoluteURL(*text)) return *text;
  }
  return kDefaultBackendURL;
}

std::string publishableKeyFrom(const std::optional<json::Value>& value) {
  return configuredText(value).value_or(kDefaultBackendPublishableKey);
}

// The problems come first, separated by single spaces, then the advice on setting up a backend. An
// address without a key gets its sentence from resolveBackendConfiguration through `problems`, not
// from here.
std::string BackendConfiguration::notice() const {
  std::string text;
  for (const std::string& problem : problems) text += (text.empty() ? "" : " ") + problem;
  if (!configured()) {
    if (!text.empty()) text += " ";
    text += std::string("No sync backend is configured on this computer, so sign-in, sync and sharing are off; "
                        "everything else works as usual. To use one, set \"") +
            kBackendURLKey + "\" and \"" + kBackendKeyKey + "\" in " + settingsFile + " (or " +
            kBackendURLVariable + " and " + kBackendKeyVariable + " for one session).";
  }
  return text;
}

// The url field holds the built-in address even when nothing is configured, so usable() has to be
// asked before the hosts are compared.
bool BackendConfiguration::reachesMakerServices() const {
  return usable() && isOnBackendHost(url, catalogkit::kMakerApiBaseUrl);
}

std::string BackendConfiguration::unreachableText() const {
  if (!configured()) return notice();
  std::string where;
  // The built-in source has returned above, so the default case stands for the installed file. It
  // points to the user's settings because resolveSetting asks those first.
  switch (urlSource) {
    case BackendSettingSource::environment:
      where = std::string("the environment variable ") + kBackendURLVariable;
      break;
    case BackendSettingSource::userSettings:
      where = std::string("\"") + kBackendURLKey + "\" in " + settingsFile;
      break;
    default:
      where = std::string("\"") + kBackendURLKey + "\" in " + settingsFile + ", which overrides the installed one";
      break;
  }
  return "Couldn't reach the sync backend at " + url + ". Check " + where + ", and that the backend is running.";
}

BackendSettingSources applicationBackendSettingSources() {
  BackendSettingSources sources;
  // The variable is looked up at each call, so a later resolution sees the environment as it is
  // then.
  sources.environment = [](const char* name) -> const char* { return std::getenv(name); };
  sources.userSettingsFile = UserDefaults::standard().fileName().toStdString();
  sources.installedFile = installedInfoFile();
  return sources;
}

// As an example, take a plain http address of another computer in the environment and an https one
// in the installed file. The first is noted in `problems`, the second is used, and urlSource
// becomes installedFile.
BackendConfiguration resolveBackendConfiguration(const BackendSettingSources& sources) {
  BackendConfiguration configuration;
  configuration.settingsFile = sources.userSettingsFile.string();
  const Resolved url = resolveSetting(kBackendURLKey, kBackendURLVariable, isUsableBackendURL,
                                      "is not an https address (plain http only to this computer)", sources,
                                      configuration.problems);
  const Resolved key = resolveSetting(kBackendKeyKey, kBackendKeyVariable, isUsableKey,
                                      "holds spaces or characters a key cannot have", sources,
                                      configuration.problems);
  // Copying a built-in result would overwrite the default address with an empty text.
  if (url.source != BackendSettingSource::builtIn) {
    configuration.url = url.value;
    configuration.urlSource = url.source;
  }
  // A key found without an address is kept, but configured() stays false and so does usable().
  if (key.source != BackendSettingSource::builtIn) {
    configuration.publishableKey = key.value;
    configuration.keySource = key.source;
  }
  // The built-in key is refused by any other deployment: say so before the first exchange, and
  // where the key goes, beside the address it was set with.
  if (configuration.configured() && configuration.keySource == BackendSettingSource::builtIn) {
    const std::string file = configuration.settingsFile;
    std::string where;
    // The advice follows the source of the address, so the key ends up next to it. The default
    // case is the user's settings file, because configured() has ruled out the built-in source.
    switch (configuration.urlSource) {
      case BackendSettingSource::environment:
        where = std::string("set ") + kBackendKeyVariable + " beside " + kBackendURLVariable + " (or \"" +
                kBackendKeyKey + "\" in " + file + ")";
        break;
      case BackendSettingSource::installedFile:
        where = std::string("set \"") + kBackendKeyKey + "\" in " + sources.installedFile.string() + " or " + file +
                " (or " + kBackendKeyVariable + " for one session)";
        break;
      default:
        where = std::string("set \"") + kBackendKeyKey + "\" beside it in " + file + " (or " + kBackendKeyVariable +
                " for one session)";
        break;
    }
    // Added last, so notice() shows it after any refusal. A key refused for a space therefore
    // yields two sentences: why it was refused, and that no key is set.
    configuration.problems.push_back(settingName(kBackendURLKey, kBackendURLVariable, configuration.urlSource, sources) +
                                     " names a backend but no publishable key is set, so sign-in, sync and sharing "
                                     "are off: " + where + ".");
  }
  return configuration;
}

}  // namespace vantorel::app
