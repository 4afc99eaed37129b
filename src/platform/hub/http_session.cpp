#include "platform/hub/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/concurrency/cancellation_error.h"
#include "platform/hub/hub_error.h"

namespace vantorel::hub {
namespace {

using Clock = std::chrono::steady_clock;

void globalInit() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

struct Exchange {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  Clock::time_point lastActivity = Clock::now();
  std::exception_ptr sinkError;
  bool tooLarge = false;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex->lastActivity = Clock::now();
  std::string_view line(data, n);
  // A new status line starts the headers of the next response (after a redirect or a 100).
  if (line.starts_with("HTTP/")) {
    ex->response.headers.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status < 200 || (ex->request->followRedirects && status >= 300 &&
                                          status < 400 && ex->response.headers.count("location"));
    if (!interim && ex->request->onHeaders) {
      try {
        ex->request->onHeaders(status, ex->response.headers);
      } catch (...) {
        ex->sinkError = std::current_exception();
        return 0;
      }
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  ex->response.headers[name] = std::string(value);
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex->lastActivity = Clock::now();
  // Only a success body goes to the sink; an error page is kept for the message.
  long status = 0;
  curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
  if (ex->request->sink && status >= 200 && status < 300) {
    try {
      ex->request->sink(data, n);
    } catch (...) {
      ex->sinkError = std::current_exception();
      return 0;
    }
    return n;
  }
  const std::size_t limit = ex->request->sink ? 64u * 1024u : ex->request->maxBodyBytes;
  if (ex->response.body.size() + n > limit) {
    ex->tooLarge = true;
    return 0;
  }
  ex->response.body.append(data, n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view lowerName) const {
  auto it = headers.find(std::string(lowerName));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string urlEncode(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

HttpResponse performHttp(const HttpRequest& request, std::stop_token stop) {
  globalInit();
  throwIfCancelled(stop);
  Exchange ex;
  ex.request = &request;

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw HubError(HubError::Code::network, "Could not start an HTTP transfer.");
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    (void)headers.release();
    headers.reset(next);
  }

  CURL* e = easy.get();
  ex.easy = e;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == HttpRequest::Method::head) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);

  curl_multi_add_handle(multi.get(), e);
  struct Remove {
    CURLM* m;
    CURL* e;
    ~Remove() { curl_multi_remove_handle(m, e); }
  } remove{multi.get(), e};

  // Wakes the poll below at once when the caller cancels. Declared after the handles, so it is
  // gone before they are.
  CURLM* m = multi.get();
  std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });

  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      throw HubError(HubError::Code::network,
                     std::string("HTTP transfer failed: ") + curl_multi_strerror(mc));
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    throwIfCancelled(stop);
    if (Clock::now() - ex.lastActivity > request.idleTimeout) {
      throw HubError(HubError::Code::timedOut,
                     "The hub sent no data for " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                            request.idleTimeout)
                                            .count()) +
                         " seconds: " + request.url);
    }
    curl_multi_poll(m, nullptr, 0, 100, nullptr);
  }
  throwIfCancelled(stop);
  if (ex.sinkError) std::rethrow_exception(ex.sinkError);
  if (ex.tooLarge) {
    throw HubError(HubError::Code::invalidResponse, "The hub's answer is too large: " + request.url);
  }
  if (result != CURLE_OK) {
    throw HubError(HubError::Code::network,
                   std::string("Could not reach ") + request.url + ": " + curl_easy_strerror(result));
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &ex.response.status);
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) ex.response.effectiveUrl = effective;
  return std::move(ex.response);
}

}  // namespace vantorel::hub
