#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "platform/foundation/json.h"

namespace vantorel::app {

// What a report carries besides the error: its level, tags and named contexts.
struct CrashScope {
  std::optional<std::string> level;
  std::map<std::string, std::string> tags;
  std::map<std::string, json::Value> contexts;
};

using CrashExtras = std::map<std::string, json::Value>;

// The reporting client's levels ("debug" to "fatal" in the reports).
enum class CrashLevel { debug, info, warning, error, fatal };
const char* toRaw(CrashLevel level);

struct CrashBreadcrumb {
  CrashLevel level = CrashLevel::info;
  std::string category;
  std::optional<std::string> message;
  std::int64_t timestampMs = 0;
};

struct CrashException {
  std::string type;
  std::optional<std::string> value;
};

// One report as it leaves the machine (after the event hook).
struct CrashEvent {
  std::string eventId;  // 32 lower-case hex digits
  std::int64_t timestampMs = 0;
  CrashLevel level = CrashLevel::error;
  std::string environment;
  std::optional<std::string> message;  // the formatted text
  std::vector<CrashException> exceptions;
  std::vector<CrashBreadcrumb> breadcrumbs;
  std::map<std::string, std::string> tags;
  std::map<std::string, json::Value> contexts;
  std::optional<std::string> userId;

  json::Value toJson() const;
};

// Text bound for crash reporting without the user's paths and media file names: runs starting
// "file://", "/Users/", "/Volumes/" or a Linux path root ("/home/", "/media/", "/mnt/",
// "/run/media/", "/tmp/") up to the first white space or quote become "<path>", names ending in
// a video or image extension become "<file>", e-mail addresses "<email>", token-shaped runs (a
// signed web token, a bearer or basic credential, the value of a token-, key-, password- or
// secret-named field, any run of 32 or more letters and digits but a UUID) "<token>", and the
// result is cut to 500 characters.
std::string redactForCrashReport(std::string_view text);

// The scope step of a component's own error report: with any extras, every text value scrubbed
// and the whole set as the context "extra"; empty extras set nothing.
void setScrubbedExtraContext(CrashScope& scope, const CrashExtras& extras);
// The same with the scope's level set first (a message's report).
void scrubContextValues(CrashScope& scope, CrashLevel level, const CrashExtras& extras);
inline void scrubContextValuesForError(CrashScope& scope, const CrashExtras& extras) {
  setScrubbedExtraContext(scope, extras);
}

// The hooks run on every event before it is sent and every breadcrumb as it is recorded: the
// message, each exception's value and each breadcrumb's message scrubbed; nothing is dropped
// and nothing else changes.
CrashEvent scrubEventBeforeSend(CrashEvent event);
CrashBreadcrumb scrubBreadcrumb(CrashBreadcrumb breadcrumb);

// The crash- and error-reporting client as the account uses it. The default sends nothing; the
// application swaps in the real client once the user has consented.
class CrashReporting {
 public:
  virtual ~CrashReporting() = default;
  // `errorType` is the error's type name; `description` its text.
  virtual void captureError(const std::string& errorType, const std::string& description,
                            const std::function<void(CrashScope&)>& configure) = 0;
  virtual void setUser(const std::string& id) = 0;
  virtual void clearUser() = 0;
  virtual void addBreadcrumb(CrashBreadcrumb) {}
  virtual void captureMessage(const std::string& /*text*/, const std::function<void(CrashScope&)>& /*configure*/) {}
};

class NoCrashReporting final : public CrashReporting {
 public:
  void captureError(const std::string&, const std::string&,
                    const std::function<void(CrashScope&)>&) override {}
  void setUser(const std::string&) override {}
  void clearUser() override {}
};

// The readable name of an exception's dynamic type ("vantorel::backend::AuthError").
std::string errorTypeName(const std::exception& error);

}  // namespace vantorel::app
