/*
 * Builds the version line from two build-time macros, putting a dash where a given part is empty.
 */
#include "app/settings/app_version.h"

#ifndef VANTOREL_SHORT_VERSION
// Used only when the build defines no value of its own, so the code compiles either way.
#define VANTOREL_SHORT_VERSION ""
#endif
#ifndef VANTOREL_BUILD_NUMBER
#define VANTOREL_BUILD_NUMBER ""
#endif

namespace vantorel::app {

namespace {
constexpr std::string_view kMissing = "\u2014";
}

std::string versionLine(std::string_view shortVersion, std::string_view buildVersion) {
  std::string line = "Vantorel v";
  line += shortVersion.empty() ? kMissing : shortVersion;
  line += " (";
  line += buildVersion.empty() ? kMissing : buildVersion;
  line += ")";
  return line;
}

std::string applicationVersionLine() { return versionLine(VANTOREL_SHORT_VERSION, VANTOREL_BUILD_NUMBER); }

}  // namespace vantorel::app
