/*
 * Text headed for a report passes through one ordered chain of regex replacements, and the two
 * hooks apply it to messages, exception values and breadcrumb messages. The scope helpers run the
 * same chain over text extras before these become a context, because the event hook leaves
 * contexts and tags as they are. toJson lays out the finished event and scrubs nothing itself, so
 * the hook has to run first.
 */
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

// Servers quote the address they refused; the user's address is theirs alone. In a query it
// arrives percent-encoded, once or twice ("%40", "%2540").
const text::Regex& emailPattern() {
  static const text::Regex pattern(R"([A-Za-z0-9._%+\-]+(?:@|%40|%2540)[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+)");
  return pattern;
}

// Anything token-shaped a server or a relay may echo: a signed web token, a bearer credential,
// the value of a secret-named field however short (a stream's "tok=", a key, a signature, a
// session), and any long run of letters and digits (keys, opaque
// tokens). A canonical UUID stays: clip and job ids are what a report is read by.
const text::Regex& webTokenPattern() {
  // The third segment is optional, so a token that arrives without its signature is still caught.
  static const text::Regex pattern(R"(\beyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+(?:\.[A-Za-z0-9_\-]+)?)");
  return pattern;
}

const text::Regex& bearerPattern() {
  static const text::Regex pattern(R"(\b(bearer|basic)\s+[A-Za-z0-9._~+/\-]+=*)", text::Regex::caseInsensitive);
  return pattern;
}

const text::Regex& secretFieldPattern() {
  // Groups 1 and 2 hold the field name and its separator, which the replacement puts back. The
  // value ends at white space, a quote, "&", "," or ";": "tok=abc&x=1" becomes "tok=<token>&x=1",
  // and the quoted form "key":"abc" keeps its closing quote.
  static const text::Regex pattern(
      R"(\b((?:[a-z]+_)?tok(?:en)?|[a-z]*_?key|password|passwd|passphrase|[a-z]*_?secret|auth|authorization|sig|signature|session(?:_?id)?|credentials?)(\s*=\s*["']?|["']\s*:\s*["'])[^\s&"',;]+)",
      text::Regex::caseInsensitive);
  return pattern;
}

const text::Regex& longRunPattern() {
  // The lookbehind lets a match begin just at the start of a run. A UUID has 36 characters and
  // would pass the length test, so the negative lookahead spares it, but only when no further run
  // character follows. The last two lookaheads ask for at least one digit and one letter, so 32
  // letters alone stay.
  static const text::Regex pattern(
      R"((?<![A-Za-z0-9_\-])(?![0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}(?![A-Za-z0-9_\-]))(?=[A-Za-z0-9_\-]*[0-9])(?=[A-Za-z0-9_\-]*[A-Za-z])[A-Za-z0-9_\-]{32,})");
  return pattern;
}

}  // namespace

std::string redactForCrashReport(std::string_view input) {
  std::string scrubbed = pathPattern().replaceAll(input, "<path>");
  scrubbed = emailPattern().replaceAll(scrubbed, "<email>");
  scrubbed = webTokenPattern().replaceAll(scrubbed, "<token>");
  // Runs before the secret fields, whose value stops at white space. In the other order
  // "authorization=Bearer abc" would become "authorization=<token> abc" and the credential would
  // stay.
  scrubbed = bearerPattern().replaceAll(scrubbed, "$1 <token>");
  scrubbed = secretFieldPattern().replaceAll(scrubbed, "$1$2<token>");
  scrubbed = longRunPattern().replaceAll(scrubbed, "<token>");
  scrubbed = mediaFilePattern().replaceAll(scrubbed, "<file>");
  // The cut comes last: made first, it could leave 20 characters of a 40-character key, too few
  // for the long-run pattern.
  return text::graphemePrefix(scrubbed, kMaxCharacters);
}

void setScrubbedExtraContext(CrashScope& scope, const CrashExtras& extras) {
  if (extras.empty()) return;
  json::Value extra = json::Value::object();
  for (const auto& [key, value] : extras) {
    extra[key] = value.is_string() ? json::Value(redactForCrashReport(value.get<std::string>())) : value;
  }
  // Assigned, not merged: an earlier "extra" context in this scope is replaced whole.
  scope.contexts["extra"] = std::move(extra);
}

void scrubContextValues(CrashScope& scope, CrashLevel level, const CrashExtras& extras) {
  scope.level = toRaw(level);
  setScrubbedExtraContext(scope, extras);
}

CrashEvent scrubEventBeforeSend(CrashEvent event) {
  if (event.message) event.message = redactForCrashReport(*event.message);
  for (CrashException& exception : event.exceptions) {
    if (exception.value) exception.value = redactForCrashReport(*exception.value);
  }
  for (CrashBreadcrumb& breadcrumb : event.breadcrumbs) {
    // These were normally scrubbed when recorded; a second pass leaves a replaced field as it is,
    // since "tok=<token>" gives "tok=<token>" again.
    if (breadcrumb.message) breadcrumb.message = redactForCrashReport(*breadcrumb.message);
  }
  return event;
}

CrashBreadcrumb scrubBreadcrumb(CrashBreadcrumb breadcrumb) {
  if (breadcrumb.message) breadcrumb.message = redactForCrashReport(*breadcrumb.message);
  return breadcrumb;
}

const char* toRaw(CrashLevel level) {
  switch (level) {
    case CrashLevel::debug: return "debug";
    case CrashLevel::info: return "info";
    case CrashLevel::warning: return "warning";
    case CrashLevel::error: return "error";
    case CrashLevel::fatal: return "fatal";
  }
  // Reached only by a value outside the enumerators.
  return "error";
}

json::Value CrashEvent::toJson() const {
  json::Value event = json::Value::object();
  event["event_id"] = eventId;
  // Converted to double before dividing, which keeps the milliseconds: 1500 becomes 1.5 seconds.
  event["timestamp"] = double(timestampMs) / 1000.0;
  event["platform"] = "native";
  event["level"] = toRaw(level);
  event["environment"] = environment;
  if (message) event["message"] = json::Value{{"formatted", *message}};
  if (!exceptions.empty()) {
    json::Value values = json::Value::array();
    for (const CrashException& exception : exceptions) {
      json::Value item{{"type", exception.type}};
      if (exception.value) item["value"] = *exception.value;
      values.push_back(std::move(item));
    }
    event["exception"] = json::Value{{"values", std::move(values)}};
  }
  if (!breadcrumbs.empty()) {
    json::Value values = json::Value::array();
    for (const CrashBreadcrumb& breadcrumb : breadcrumbs) {
      json::Value item{{"timestamp", double(breadcrumb.timestampMs) / 1000.0},
                       {"level", toRaw(breadcrumb.level)},
                       {"category", breadcrumb.category}};
      if (breadcrumb.message) item["message"] = *breadcrumb.message;
      values.push_back(std::move(item));
    }
    event["breadcrumbs"] = json::Value{{"values", std::move(values)}};
  }
  if (!tags.empty()) event["tags"] = tags;
  if (!contexts.empty()) event["contexts"] = contexts;
  if (userId) event["user"] = json::Value{{"id", *userId}};
  return event;
}

std::string errorTypeName(const std::exception& error) {
  // std::exception is polymorphic, so typeid on the reference yields the thrown object's own type,
  // not the base.
  const char* mangled = typeid(error).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // A failed demangling falls back to the raw name. The text is copied here because the buffer,
  // allocated with malloc, is freed next; freeing null does nothing.
  std::string name = status == 0 && readable ? readable : mangled;
  std::free(readable);
  return name;
}

}  // namespace vantorel::app
