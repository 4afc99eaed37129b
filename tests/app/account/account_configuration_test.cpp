#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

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
