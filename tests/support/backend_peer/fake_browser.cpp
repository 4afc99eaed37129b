/*
 * Fetches an address and follows each Location one hop at a time, so that an app's link is
 * returned as the final address, unopened and with status 0.
 */
#include "fake_browser.h"

#include "platform/net/http_session.h"

namespace vantorel::testing {

BrowserVisit followInBrowser(const std::string& start) {
  std::string url = start;
  // Eleven fetches cover the first address and ten redirects; an eleventh redirect is returned
  // unfetched.
  for (int hop = 0; hop <= 10; ++hop) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return {url, 0, {}};
    net::HttpRequest request;
    request.url = url;
    request.errorBodyCap = 64 * 1024;
    const net::HttpResponse response = net::performHttp(request, {});
    auto location = response.header("location");
    if (!location || response.status < 300 || response.status >= 400) {
      return {url, response.status, response.body};
    }
    url = *location;
  }
  return {url, 0, {}};
}

}  // namespace vantorel::testing
