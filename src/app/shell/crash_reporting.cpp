#include "app/shell/crash_reporting.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/foundation/regex.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

namespace {

constexpr std::size_t kMaxCharacters = 500;

const text::Regex& pathPattern() {
  // The macOS roots of the reports' origin, and this platform's.
  static const text::Regex pattern(
      R"((?:file://|/Users/|/Volumes/|/home/|/run/media/|/media/|/mnt/|/tmp/)[^\s"']+)");
  return pattern;
}

const text::Regex& mediaFilePattern() {
  static const text::Regex pattern(R"([\w\-. ]+\.(mov|mp4|m4v|mxf|avi|hevc|mkv|jpg|jpeg|png|heic))",
                                   text::Regex::caseInsensitive);
  return pattern;
}

}  // namespace

std::string redactForCrashReport(std::string_view input) {
  std::string scrubbed = pathPattern().replaceAll(input, "<path>");
  scrubbed = mediaFilePattern().replaceAll(scrubbed, "<file>");
  return text::graphemePrefix(scrubbed, kMaxCharacters);
}

void setScrubbedExtraContext(CrashScope& scope, const CrashExtras& extras) {
  if (extras.empty()) return;
  json::Value extra = json::Value::object();
  for (const auto& [key, value] : extras) {
    extra[key] = value.is_string() ? json::Value(redactForCrashReport(value.get<std::string>())) : value;
  }
  scope.contexts["extra"] = std::move(extra);
}

std::string errorTypeName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : mangled;
  std::free(readable);
  return name;
}

}  // namespace vantorel::app
