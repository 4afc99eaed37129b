#pragma once

#include <string>
#include <string_view>

namespace vantorel::app {

// The about section's line: "Vantorel v<short> (<build>)", each missing value an em dash.
std::string versionLine(std::string_view shortVersion, std::string_view buildVersion);
// The line of this build: the project's version and the build number given at configure time.
std::string applicationVersionLine();

}  // namespace vantorel::app
