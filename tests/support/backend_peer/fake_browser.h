#pragma once

#include <string>

namespace vantorel::testing {

// Where a browser ends up after following an address's redirects (at most ten): an answer
// without a Location header, or an address of another scheme than http(s) (an app's link),
// which it does not open.
struct BrowserVisit {
  std::string finalURL;
  long status = 0;  // 0 when it stopped at an app's link
  std::string body;
};

BrowserVisit followInBrowser(const std::string& url);

}  // namespace vantorel::testing
