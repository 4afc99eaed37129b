#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/json.h"

namespace vantorel::app {

// Built-in settings of the hosted backend, used when the installed configuration gives none.
// The publishable key identifies the application to the backend; it is no user secret.
inline constexpr const char* kDefaultBackendURL = "https://vantorel.supabase.co";
inline constexpr const char* kDefaultBackendPublishableKey = "sb_publishable_VantorelDesktop0000000000000000";
// Where e-mail links and OAuth flows come back to.
inline constexpr const char* kAuthRedirectURL = "vantorel://auth/callback";

// The application's installed configuration: <executable folder>/../share/vantorel/Info.json,
// a JSON object of keys such as "SupabaseURL" and "SupabaseAnonKey".
std::filesystem::path installedInfoFile();
// The key's value in that file; none when the file, the key or the JSON is missing.
std::optional<json::Value> installedInfoValue(const std::string& key,
                                              const std::filesystem::path& file = installedInfoFile());

// A configured text counts when it is a non-empty string that is no unexpanded build placeholder
// ("$(...)"); the URL must also be an absolute URL with a host.
std::string backendURLFrom(const std::optional<json::Value>& value);
std::string publishableKeyFrom(const std::optional<json::Value>& value);

}  // namespace vantorel::app
