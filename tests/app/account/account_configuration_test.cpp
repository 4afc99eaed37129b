#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <map>

#include "app/account/backend_configuration.h"
#include "app/shell/crash_reporting.h"

namespace vantorel::app {
namespace {

TEST(BackendConfiguration, ConfiguredValuesCountOnlyWhenTheyAreRealValues) {
  struct Case {
    const char* name;
    std::optional<json::Value> value;
    std::string url;
    std::string key;
  };
  const std::string customURL = "https://abcd.supabase.co";
  const Case cases[] = {
      {"missing key", std::nullopt, kDefaultBackendURL, kDefaultBackendPublishableKey},
      {"empty text", json::Value(""), kDefaultBackendURL, kDefaultBackendPublishableKey},
      {"build placeholder", json::Value("$(SUPABASE_URL)"), kDefaultBackendURL, kDefaultBackendPublishableKey},
      {"not a string", json::Value(42), kDefaultBackendURL, kDefaultBackendPublishableKey},
      {"not a URL", json::Value("not a url"), kDefaultBackendURL, "not a url"},
      {"no host", json::Value("https://"), kDefaultBackendURL, "https://"},
      {"a project URL", json::Value(customURL), customURL, customURL},
      {"placeholder later in the text", json::Value("sb_$(KEY)"), kDefaultBackendURL, "sb_$(KEY)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backendURLFrom(c.value), c.url) << c.name;
    EXPECT_EQ(publishableKeyFrom(c.value), c.key) << c.name;
  }
  EXPECT_EQ(std::string(kDefaultBackendPublishableKey).size(), 46u);
}

TEST(BackendConfiguration, ValuesAreReadFromTheInstalledFile) {
  QTemporaryDir dir;
  const std::filesystem::path file = dir.path().toStdString() + "/Info.json";
  EXPECT_FALSE(installedInfoValue("SupabaseURL", file).has_value());
  std::ofstream(file) << R"json({"SupabaseURL": "https://abcd.supabase.co", "SupabaseAnonKey": "$(KEY)"})json";
  EXPECT_EQ(backendURLFrom(installedInfoValue("SupabaseURL", file)), "https://abcd.supabase.co");
  EXPECT_EQ(publishableKeyFrom(installedInfoValue("SupabaseAnonKey", file)), kDefaultBackendPublishableKey);
  std::ofstream(file) << "{not json";
  EXPECT_FALSE(installedInfoValue("SupabaseURL", file).has_value());
  // The file installed with the application holds placeholders only.
  const auto shipped = std::filesystem::path(VANTOREL_SOURCE_DIR) / "src/app/resources/Info.json";
  EXPECT_EQ(backendURLFrom(installedInfoValue("SupabaseURL", shipped)), kDefaultBackendURL);
  EXPECT_EQ(publishableKeyFrom(installedInfoValue("SupabaseAnonKey", shipped)), kDefaultBackendPublishableKey);
}

// The three places a backend can be named, in temporary files and a map for the environment.
struct SettingPlaces {
  SettingPlaces() {
    sources.userSettingsFile = dir.path().toStdString() + "/config/Vantorel/Vantorel.json";
    sources.installedFile = dir.path().toStdString() + "/share/vantorel/Info.json";
    std::filesystem::create_directories(sources.userSettingsFile.parent_path());
    std::filesystem::create_directories(sources.installedFile.parent_path());
    sources.environment = [this](const char* name) -> const char* {
      auto it = environment.find(name);
      return it == environment.end() ? nullptr : it->second.c_str();
    };
  }
  static void write(const std::filesystem::path& file, const json::Value& object) {
    std::ofstream(file) << json::dump(object);
  }
  BackendConfiguration resolve() const { return resolveBackendConfiguration(sources); }

  QTemporaryDir dir;
  std::map<std::string, std::string> environment;
  BackendSettingSources sources;
};

TEST(BackendConfiguration, TheStrongestPlaceThatNamesABackendWins) {
  const std::string envURL = "https://env.example.net", userURL = "https://user.example.net",
                    installedURL = "https://packager.example.net";
  struct Case {
    const char* name;
    bool inEnvironment, inUserSettings, inInstalledFile;
    std::string url;
    BackendSettingSource source;
  };
  const Case cases[] = {
      {"nowhere", false, false, false, kDefaultBackendURL, BackendSettingSource::builtIn},
      {"installed only", false, false, true, installedURL, BackendSettingSource::installedFile},
      {"user settings over the installed file", false, true, true, userURL, BackendSettingSource::userSettings},
      {"user settings alone", false, true, false, userURL, BackendSettingSource::userSettings},
      {"the environment over both", true, true, true, envURL, BackendSettingSource::environment},
      {"the environment alone", true, false, false, envURL, BackendSettingSource::environment},
  };
  for (const auto& c : cases) {
    SettingPlaces places;
    if (c.inEnvironment) {
      places.environment[kBackendURLVariable] = envURL;
      places.environment[kBackendKeyVariable] = "env-key";
    }
    if (c.inUserSettings) SettingPlaces::write(places.sources.userSettingsFile, {{"SupabaseURL", userURL}, {"SupabaseAnonKey", "user-key"}, {"other", 1}});
    if (c.inInstalledFile) SettingPlaces::write(places.sources.installedFile, {{"SupabaseURL", installedURL}, {"SupabaseAnonKey", "packager-key"}});
    const BackendConfiguration resolved = places.resolve();
    EXPECT_EQ(resolved.url, c.url) << c.name;
    EXPECT_EQ(resolved.urlSource, c.source) << c.name;
    EXPECT_EQ(resolved.keySource, c.source) << c.name;
    EXPECT_EQ(resolved.configured(), c.source != BackendSettingSource::builtIn) << c.name;
    EXPECT_TRUE(resolved.problems.empty()) << c.name << ": " << (resolved.problems.empty() ? "" : resolved.problems[0]);
    EXPECT_EQ(resolved.notice().empty(), resolved.configured()) << c.name;
  }

  // Empty values and build placeholders are no setting: the next place is asked, silently.
  SettingPlaces places;
  places.environment[kBackendURLVariable] = "";
  places.environment[kBackendKeyVariable] = "$(SUPABASE_ANON_KEY)";
  SettingPlaces::write(places.sources.userSettingsFile, {{"SupabaseURL", "$(SUPABASE_URL)"}, {"SupabaseAnonKey", ""}});
  SettingPlaces::write(places.sources.installedFile, {{"SupabaseURL", installedURL}, {"SupabaseAnonKey", "packager-key"}});
  const BackendConfiguration resolved = places.resolve();
  EXPECT_EQ(resolved.url, installedURL);
  EXPECT_EQ(resolved.publishableKey, "packager-key");
  EXPECT_TRUE(resolved.problems.empty());
}

TEST(BackendConfiguration, AValueThatCannotBeUsedIsRefusedWithItsKeyNamed) {
  struct Case {
    const char* name;
    BackendSettingSource place;
    const char* key;
    json::Value value;
    const char* named;  // how the message names the setting
  };
  const Case cases[] = {
      {"not an address", BackendSettingSource::userSettings, "SupabaseURL", "my project", "\"SupabaseURL\" in "},
      {"no host", BackendSettingSource::userSettings, "SupabaseURL", "https://", "\"SupabaseURL\" in "},
      {"another scheme", BackendSettingSource::userSettings, "SupabaseURL", "ftp://backend.example.net", "\"SupabaseURL\" in "},
      {"plain http to another machine", BackendSettingSource::environment, "SupabaseURL", "http://backend.example.net",
       "VANTOREL_SUPABASE_URL"},
      {"a space inside", BackendSettingSource::environment, "SupabaseURL", "https://backend.example.net/a b",
       "VANTOREL_SUPABASE_URL"},
      {"a number", BackendSettingSource::userSettings, "SupabaseURL", 42, "\"SupabaseURL\" in "},
      {"an installed address that is none", BackendSettingSource::installedFile, "SupabaseURL", "not a url",
       "installed setting \"SupabaseURL\""},
      {"a key with a header after it", BackendSettingSource::environment, "SupabaseAnonKey", "key\r\nX-Other: 1",
       "VANTOREL_SUPABASE_ANON_KEY"},
      {"a key with a space", BackendSettingSource::userSettings, "SupabaseAnonKey", "two words", "\"SupabaseAnonKey\" in "},
      {"a key that is a list", BackendSettingSource::userSettings, "SupabaseAnonKey", json::Value::array({"k"}),
       "\"SupabaseAnonKey\" in "},
  };
  const std::string goodURL = "https://packager.example.net";
  for (const auto& c : cases) {
    SettingPlaces places;
    // Good values in the installed file, so that a refused stronger value falls back to them.
    json::Value installed = {{"SupabaseURL", goodURL}, {"SupabaseAnonKey", "packager-key"}};
    const bool isURL = std::string(c.key) == "SupabaseURL";
    switch (c.place) {
      case BackendSettingSource::environment:
        places.environment[isURL ? kBackendURLVariable : kBackendKeyVariable] = c.value.get<std::string>();
        break;
      case BackendSettingSource::userSettings:
        SettingPlaces::write(places.sources.userSettingsFile, {{c.key, c.value}});
        break;
      default:
        installed[c.key] = c.value;
        break;
    }
    SettingPlaces::write(places.sources.installedFile, installed);
    const BackendConfiguration resolved = places.resolve();
    ASSERT_FALSE(resolved.problems.empty()) << c.name;
    EXPECT_NE(resolved.problems[0].find(c.named), std::string::npos) << c.name << ": " << resolved.problems[0];
    EXPECT_NE(resolved.problems[0].find("was not used"), std::string::npos) << c.name << ": " << resolved.problems[0];
    if (c.place == BackendSettingSource::userSettings) {
      EXPECT_NE(resolved.problems[0].find(places.sources.userSettingsFile.string()), std::string::npos) << c.name;
    }
    // The refused value is used nowhere; the notice the views show carries the sentence.
    if (isURL) {
      EXPECT_EQ(resolved.url, c.place == BackendSettingSource::installedFile ? kDefaultBackendURL : goodURL) << c.name;
    } else {
      EXPECT_EQ(resolved.publishableKey, "packager-key") << c.name;
    }
    EXPECT_NE(resolved.notice().find(resolved.problems[0]), std::string::npos) << c.name;
  }

  // An address of this computer may be plain http: a local deployment.
  SettingPlaces local;
  local.environment[kBackendURLVariable] = "http://127.0.0.1:54321";
  local.environment[kBackendKeyVariable] = "local-key";
  EXPECT_EQ(local.resolve().url, "http://127.0.0.1:54321");
  EXPECT_TRUE(local.resolve().problems.empty());

  // An address without its key would send the built-in key to a deployment that refuses it.
  SettingPlaces keyless;
  SettingPlaces::write(keyless.sources.userSettingsFile, {{"SupabaseURL", goodURL}});
  const BackendConfiguration resolved = keyless.resolve();
  ASSERT_EQ(resolved.problems.size(), 1u);
  EXPECT_NE(resolved.problems[0].find("no publishable key is set"), std::string::npos) << resolved.problems[0];
  EXPECT_FALSE(resolved.usable());
}

TEST(BackendConfiguration, AnAddressWithoutItsKeyIsToldWhereTheKeyGoes) {
  // Wherever the address was set, the notice names the key's variable and the settings file.
  struct Case {
    const char* name;
    bool inEnvironment, inUserSettings, inInstalledFile;
    const char* says;
  };
  const Case cases[] = {
      {"the environment", true, false, false, "The environment variable VANTOREL_SUPABASE_URL names a backend"},
      {"the user's settings", false, true, false, "The setting \"SupabaseURL\" in "},
      {"the installed file", false, false, true, "The installed setting \"SupabaseURL\" in "},
  };
  for (const Case& c : cases) {
    SettingPlaces places;
    if (c.inEnvironment) places.environment[kBackendURLVariable] = "https://e.example.net";
    if (c.inUserSettings) SettingPlaces::write(places.sources.userSettingsFile, {{"SupabaseURL", "https://u.example.net"}});
    if (c.inInstalledFile) SettingPlaces::write(places.sources.installedFile, {{"SupabaseURL", "https://i.example.net"}});
    const BackendConfiguration resolved = places.resolve();
    EXPECT_TRUE(resolved.configured()) << c.name;
    EXPECT_FALSE(resolved.usable()) << c.name;
    const std::string notice = resolved.notice();
    EXPECT_EQ(notice.rfind(c.says, 0), 0u) << c.name << ": " << notice;
    for (const std::string& part : {std::string(kBackendKeyVariable), std::string("\"SupabaseAnonKey\""),
                                    places.sources.userSettingsFile.string(), std::string("sign-in, sync and sharing are off")})
      EXPECT_NE(notice.find(part), std::string::npos) << c.name << ": " << part << " in: " << notice;
  }
  // With the key beside it, nothing is said and the backend is usable.
  SettingPlaces both;
  both.environment[kBackendURLVariable] = "https://e.example.net";
  both.environment[kBackendKeyVariable] = "k";
  EXPECT_TRUE(both.resolve().usable());
  EXPECT_EQ(both.resolve().notice(), "");
}

TEST(BackendConfiguration, TheMessagesNameTheSettingToChange) {
  SettingPlaces nothing;
  const BackendConfiguration none = nothing.resolve();
  ASSERT_FALSE(none.configured());
  for (const std::string& part : {std::string("No sync backend is configured"), std::string("\"SupabaseURL\""),
                                 std::string("\"SupabaseAnonKey\""), nothing.sources.userSettingsFile.string(),
                                 std::string(kBackendURLVariable), std::string(kBackendKeyVariable)})
    EXPECT_NE(none.notice().find(part), std::string::npos) << part << " in: " << none.notice();
  // Nothing configured: an unreachable built-in address is told as the missing setting.
  EXPECT_EQ(none.unreachableText(), none.notice());

  SettingPlaces user;
  SettingPlaces::write(user.sources.userSettingsFile, {{"SupabaseURL", "https://b.example.net"}, {"SupabaseAnonKey", "k"}});
  const BackendConfiguration configured = user.resolve();
  EXPECT_EQ(configured.notice(), "");
  EXPECT_EQ(configured.unreachableText(), "Couldn't reach the sync backend at https://b.example.net. Check \"SupabaseURL\" in " +
                                              user.sources.userSettingsFile.string() +
                                              ", and that the backend is running.");
  SettingPlaces env;
  env.environment[kBackendURLVariable] = "https://e.example.net";
  env.environment[kBackendKeyVariable] = "k";
  EXPECT_NE(env.resolve().unreachableText().find("the environment variable VANTOREL_SUPABASE_URL"), std::string::npos);
}

TEST(CrashReportScrub, PathsAndMediaNamesLeaveTheText) {
  const std::pair<std::string, std::string> cases[] = {
      {"Failed to open file:///Users/ann/Movies/beach.mov: denied", "Failed to open <path> denied"},
      {"Reading /Volumes/SSD/A001.MXF failed", "Reading <path> failed"},
      {"/Users/ann/My Clips/beach day.mov", "<path> Clips/<file>"},
      {"clip My Trip 01.MOV has no video track", "<file> has no video track"},
      {"export of 'IMG_0042.heic' failed", "export of '<file>' failed"},
      {"see /users/ann/x", "see /users/ann/x"},
      // This platform's roots.
      {"open /home/ann/Videos/raw failed", "open <path> failed"},
      {"copy to /media/ann/CARD/DCIM and /mnt/nas/x", "copy to <path> and <path>"},
      {"mounted at /run/media/ann/SSD", "mounted at <path>"},
      {"frames in \"/tmp/vantorel-1/f\"", "frames in \"<path>\""},
      {"no path here", "no path here"},
      // Addresses and anything token-shaped.
      {"Email address \"ann.lee+x@mail.example.co\" is invalid", "Email address \"<email>\" is invalid"},
      {"relay said: Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
       "relay said: Authorization: Bearer <token>"},
      {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln in body", "token <token> in body"},
      {"GET /p?access_token=abc.DEF-123&x=1", "GET /p?access_token=<token>&x=1"},
      {"{\"refresh_token\": \"r1\", \"password\":\"hunter2\"}", "{\"refresh_token\": \"<token>\", \"password\":\"<token>\"}"},
      {"key sb_publishable_0123456789abcdefghijklmnopqrstuv refused", "key <token> refused"},
      {"clip 5D2C4F1E-8A7B-4C3D-9E2F-1A0B9C8D7E6F failed", "clip 5D2C4F1E-8A7B-4C3D-9E2F-1A0B9C8D7E6F failed"},
      {"Invalid Refresh Token: Refresh Token Not Found", "Invalid Refresh Token: Refresh Token Not Found"},
      // Short values of secret-named fields, and addresses as a query encodes them.
      {"GET /seg/3.ts?tok=ab12&x=1", "GET /seg/3.ts?tok=<token>&x=1"},
      {"GET /v?sig=Zq9&session_id=s1&anon_key=k7 failed", "GET /v?sig=<token>&session_id=<token>&anon_key=<token> failed"},
      {"{\"tok\": \"x1\", \"client_secret\":\"cs\"}", "{\"tok\": \"<token>\", \"client_secret\":\"<token>\"}"},
      {"resolve?email=ann.lee%2Bx%40mail.example.co&y=2", "resolve?email=<email>&y=2"},
      {"invite ANN%40EXAMPLE.COM and bo%2540example.org", "invite <email> and <email>"},
      {"stock=12 monkey business", "stock=12 monkey business"},
  };
  for (const auto& [input, scrubbed] : cases) EXPECT_EQ(redactForCrashReport(input), scrubbed) << input;

  EXPECT_EQ(redactForCrashReport(std::string(800, 'x')), std::string(500, 'x'));
  // Characters, not bytes: 600 two-byte letters are cut at 500 letters.
  std::string umlauts;
  for (int i = 0; i < 600; ++i) umlauts += "\xC3\xA4";
  EXPECT_EQ(redactForCrashReport(umlauts).size(), 1000u);
}

TEST(CrashReportScrub, ExtrasGoUnderExtraWithTheirTextsScrubbed) {
  CrashScope scope;
  setScrubbedExtraContext(scope, {});
  EXPECT_TRUE(scope.contexts.empty());
  setScrubbedExtraContext(scope, {{"count", 3}, {"path", "at /home/ann/x.mov now"}, {"flow", "sign_in"}});
  ASSERT_TRUE(scope.contexts.count("extra"));
  const json::Value& extra = scope.contexts.at("extra");
  EXPECT_EQ(extra.at("count"), 3);
  EXPECT_EQ(extra.at("path"), "at <path> now");
  EXPECT_EQ(extra.at("flow"), "sign_in");
  EXPECT_FALSE(scope.level.has_value());
}

}  // namespace
}  // namespace vantorel::app
