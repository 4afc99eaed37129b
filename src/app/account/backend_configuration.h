#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/json.h"

namespace vantorel::app {

// Built-in settings of the hosted backend, used when nothing on this machine names one.
// The publishable key identifies the application to the backend; it is no user secret.
inline constexpr const char* kDefaultBackendURL = "https://vantorel.supabase.co";
inline constexpr const char* kDefaultBackendPublishableKey = "sb_publishable_VantorelDesktop0000000000000000";
// Said beside every control that needs the maker's own services when this backend's sign-in
// cannot be used there.
inline constexpr const char* kMakerServicesOffNotice =
    "Cloud processing, clip streaming and inviting people by email use the maker's own services, "
    "which don't take a sign-in of your own sync backend, so they are off.";
// Where e-mail links and OAuth flows come back to.
inline constexpr const char* kAuthRedirectURL = "vantorel://auth/callback";

// The keys of the backend's address and publishable key, in the user's settings file and the
// installed Info.json alike, and the environment variables that override both for a session.
inline constexpr const char* kBackendURLKey = "SupabaseURL";
inline constexpr const char* kBackendKeyKey = "SupabaseAnonKey";
inline constexpr const char* kBackendURLVariable = "VANTOREL_SUPABASE_URL";
inline constexpr const char* kBackendKeyVariable = "VANTOREL_SUPABASE_ANON_KEY";

// The application's installed configuration: <executable folder>/../share/vantorel/Info.json,
// a JSON object of keys such as "SupabaseURL" and "SupabaseAnonKey". The packager's default.
std::filesystem::path installedInfoFile();
// The key's value in a JSON object file; none when the file, the key or the JSON is missing.
std::optional<json::Value> installedInfoValue(const std::string& key,
                                              const std::filesystem::path& file = installedInfoFile());

// A configured text counts when it is a non-empty string that is no unexpanded build placeholder
// ("$(...)"); the URL must also be an absolute URL with a host.
std::string backendURLFrom(const std::optional<json::Value>& value);
std::string publishableKeyFrom(const std::optional<json::Value>& value);

// Where a backend setting came from, strongest first.
enum class BackendSettingSource { environment, userSettings, installedFile, builtIn };

// The backend the account, sync and sharing talk to, and what was wrong with the settings.
struct BackendConfiguration {
  std::string url = kDefaultBackendURL;
  std::string publishableKey = kDefaultBackendPublishableKey;
  BackendSettingSource urlSource = BackendSettingSource::builtIn;
  BackendSettingSource keySource = BackendSettingSource::builtIn;
  // Where the user's settings file is, for the messages.
  std::string settingsFile;
  // One sentence per refused or missing value, naming its key and where it was set.
  std::vector<std::string> problems;

  // Whether something on this machine names a backend; the built-in address is no deployment a
  // user of this build has.
  bool configured() const { return urlSource != BackendSettingSource::builtIn; }
  // Whether the account may talk to it at all: an address and its key, both set on this machine.
  // Otherwise nothing is sent anywhere, not even to the built-in address.
  bool usable() const { return configured() && keySource != BackendSettingSource::builtIn; }
  // Whether the maker's processing and streaming services (cloud processing, clip streaming, the
  // look-up of people by e-mail) may be used: only with a backend on their host, since no session
  // token goes to another.
  bool reachesMakerServices() const;
  // What the account, sync and sharing views say before any exchange: the problems, or that no
  // backend is configured, or which key is missing beside the address; empty when a backend is
  // configured without fault.
  std::string notice() const;
  // Said in place of a transport failure (no connection, no answer).
  std::string unreachableText() const;
};

// Where the settings are read from. The environment is a lookup like getenv.
struct BackendSettingSources {
  std::function<const char*(const char*)> environment;
  std::filesystem::path userSettingsFile;
  std::filesystem::path installedFile;
};

// The sources of this process: its environment, UserDefaults::standard()'s file and the
// installed Info.json.
BackendSettingSources applicationBackendSettingSources();

// Each setting from the strongest source that holds it: the environment, then the user's
// settings file, then the installed file, then the built-in value. Empty values and build
// placeholders count as absent; a value that is not a usable address or key is refused (noted
// in `problems`) and the next source is asked.
BackendConfiguration resolveBackendConfiguration(const BackendSettingSources& sources);

}  // namespace vantorel::app
