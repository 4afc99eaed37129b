// A request head as any local process may send it to the loopback server, and its Range
// header. Any bytes parse to nothing or to a request whose parts hold no line break or control
// character; a range lies inside the body.
#include "fuzz_target.h"

#include "platform/net/loopback_http_server.h"

VANTOREL_FUZZ_TARGET(loopback_request) {
  using namespace vantorel::net;
  if (size > 32 * 1024) return 0;
  const std::string_view text = vantorel::fuzz::text(data, size);
  if (const auto request = parseRequestHead(text)) {
    FUZZ_CHECK(!request->method.empty() && !request->target.empty());
    for (const char c : request->target) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20);
    for (const auto& [name, value] : request->headers) {
      FUZZ_CHECK(!name.empty());
      FUZZ_CHECK(value.find('\n') == std::string::npos && value.find('\r') == std::string::npos);
    }
    if (const auto range = request->header("range")) {
      for (const std::size_t body : {std::size_t{0}, std::size_t{1}, std::size_t{100}, size}) {
        if (const auto span = parseByteRange(*range, body)) FUZZ_CHECK(span->first <= span->second && span->second < body);
      }
    }
  }
  for (const std::size_t body : {std::size_t{1}, std::size_t{1000}}) {
    if (const auto span = parseByteRange(text, body)) FUZZ_CHECK(span->first <= span->second && span->second < body);
  }
  return 0;
}
