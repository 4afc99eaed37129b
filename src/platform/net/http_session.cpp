#include "platform/net/http_session.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <array>
#include <cctype>
#include <exception>
#include <mutex>

#include "platform/concurrency/cancellation_error.h"

namespace vantorel::net {
namespace {

using Clock = std::chrono::steady_clock;

void globalInit() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

constexpr std::size_t kErrorBodyLimitWithSink = 64u * 1024u;

struct Exchange {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  Clock::time_point lastActivity = Clock::now();
  std::exception_ptr sinkError;
  bool tooLarge = false;
  bool cutAtCap = false;  // an error body reached errorBodyCap: the exchange ended on purpose
  bool sinkTookBytes = false;  // since afterSinkReads was last called
};

long statusOf(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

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
    const long status = statusOf(ex->easy);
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
  const long status = statusOf(ex->easy);
  const HttpRequest& request = *ex->request;
  if (request.sink && status >= 200 && status < 300) {
    try {
      request.sink(data, n);
      ex->sinkTookBytes = true;
    } catch (...) {
      ex->sinkError = std::current_exception();
      return 0;
    }
    return n;
  }
  std::string& body = ex->response.body;
  if (request.errorBodyCap && (status < 200 || status >= 300)) {
    const std::size_t room = *request.errorBodyCap - std::min(body.size(), *request.errorBodyCap);
    body.append(data, std::min(room, n));
    if (body.size() >= *request.errorBodyCap) {
      ex->cutAtCap = true;
      return 0;
    }
    return n;
  }
  const std::size_t limit = request.sink ? kErrorBodyLimitWithSink : request.maxBodyBytes;
  if (body.size() + n > limit) {
    ex->tooLarge = true;
    return 0;
  }
  body.append(data, n);
  return n;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A streamed body: the file, read as curl asks for more.
struct BodyFile {
  std::unique_ptr<std::FILE, FileCloser> file;
  Exchange* exchange = nullptr;
  bool readFailed = false;
};

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<BodyFile*>(user);
  body->exchange->lastActivity = Clock::now();
  const std::size_t n = std::fread(buffer, 1, size * count, body->file.get());
  if (n == 0 && std::ferror(body->file.get())) {
    body->readFailed = true;
    return CURL_READFUNC_ABORT;
  }
  return n;
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto* body = static_cast<BodyFile*>(user);
  return fseeko(body->file.get(), static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                          : CURL_SEEKFUNC_CANTSEEK;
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

HttpResponse performExchange(const HttpRequest& request, std::stop_token stop, CURLSH* share) {
  globalInit();
  throwIfCancelled(stop);
  Exchange ex;
  ex.request = &request;

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw NetError(NetError::Code::network, "Could not start an HTTP transfer.");
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    (void)headers.release();
    headers.reset(next);
  }

  BodyFile bodyFile;
  curl_off_t bodyFileSize = 0;
  if (request.bodyFile) {
    bodyFile.file.reset(std::fopen(request.bodyFile->c_str(), "rb"));
    std::error_code sizeError;
    if (bodyFile.file) bodyFileSize = static_cast<curl_off_t>(std::filesystem::file_size(*request.bodyFile, sizeError));
    if (!bodyFile.file || sizeError) {
      const std::error_code why = bodyFile.file ? sizeError : std::error_code(errno, std::generic_category());
      throw std::filesystem::filesystem_error("Could not read the body to send", *request.bodyFile, why);
    }
    bodyFile.exchange = &ex;
  }

  CURL* e = easy.get();
  ex.easy = e;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves https for plain http: the next request may carry the same headers.
  const bool secure = request.url.size() >= 6 && ::strncasecmp(request.url.c_str(), "https:", 6) == 0;
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  if (request.trustedCertificates) curl_easy_setopt(e, CURLOPT_CAINFO, request.trustedCertificates->c_str());
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  if (share) curl_easy_setopt(e, CURLOPT_SHARE, share);
  const bool streamed = request.bodyFile && (request.method == HttpRequest::Method::post ||
                                             request.method == HttpRequest::Method::patch ||
                                             request.method == HttpRequest::Method::put);
  if (streamed) {
    // An upload reads the body through the callback; the verb is set over its default PUT.
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &bodyFile);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &bodyFile);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, bodyFileSize);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    if (request.method != HttpRequest::Method::put) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method == HttpRequest::Method::post ? "POST" : "PATCH");
    }
  } else {
    switch (request.method) {
      case HttpRequest::Method::get: break;
      case HttpRequest::Method::head: curl_easy_setopt(e, CURLOPT_NOBODY, 1L); break;
      case HttpRequest::Method::post:
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        break;
      case HttpRequest::Method::patch:
      case HttpRequest::Method::put:
        // A POST's body handling under another verb (CURLOPT_UPLOAD would read a stream instead).
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST,
                         request.method == HttpRequest::Method::put ? "PUT" : "PATCH");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        break;
      case HttpRequest::Method::delete_:
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
        if (!request.body.empty()) {
          curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size()));
          curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        }
        break;
    }
  }
  // curl would otherwise add "Expect: 100-continue" to larger bodies and wait for the answer.
  if (request.method == HttpRequest::Method::post || request.method == HttpRequest::Method::patch ||
      request.method == HttpRequest::Method::put || request.method == HttpRequest::Method::delete_) {
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    (void)headers.release();
    headers.reset(next);
  }
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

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
    if (ex.sinkTookBytes && !ex.sinkError && request.afterSinkReads) {
      ex.sinkTookBytes = false;
      request.afterSinkReads();
    }
    if (mc != CURLM_OK) {
      throw NetError(NetError::Code::network,
                     std::string("The HTTP transfer failed: ") + curl_multi_strerror(mc));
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
      const auto ms = request.idleTimeout.count();
      throw NetError(NetError::Code::timedOut,
                     "The server sent no data for " +
                         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds."
                                         : std::to_string(ms) + " milliseconds."));
    }
    curl_multi_poll(m, nullptr, 0, 100, nullptr);
  }
  throwIfCancelled(stop);
  if (ex.sinkError) std::rethrow_exception(ex.sinkError);
  if (ex.tooLarge) throw NetError(NetError::Code::tooLarge, "The server's answer is too large.");
  if (bodyFile.readFailed) {
    throw std::filesystem::filesystem_error("Could not read the body to send", *request.bodyFile,
                                            std::error_code(EIO, std::generic_category()));
  }
  if (result != CURLE_OK && !(ex.cutAtCap && result == CURLE_WRITE_ERROR)) {
    const char* text = curl_easy_strerror(result);
    throw NetError(NetError::Code::network, std::string("The connection failed: ") + text,
                   static_cast<int>(result), text);
  }
  ex.response.status = statusOf(e);
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) ex.response.effectiveUrl = effective;
  return std::move(ex.response);
}

}  // namespace

// The share handle and one lock per kind of data it shares (curl asks for them by kind).
struct HttpSession::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpSession::HttpSession() : shared_(std::make_unique<Shared>()) {
  globalInit();
  shared_->share = curl_share_init();
  if (!shared_->share) return;  // exchanges then use connections of their own
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpSession::~HttpSession() {
  if (shared_->share) curl_share_cleanup(shared_->share);
}

HttpResponse HttpSession::perform(const HttpRequest& request, std::stop_token stop) {
  return performExchange(request, std::move(stop), shared_->share);
}

HttpResponse performHttp(const HttpRequest& request, std::stop_token stop) {
  return performExchange(request, std::move(stop), nullptr);
}

std::optional<std::string> HttpResponse::header(std::string_view lowerName) const {
  auto it = headers.find(std::string(lowerName));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

bool isSecureOrLoopbackURL(std::string_view url) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  const auto scheme = part(CURLUPART_SCHEME);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  const auto host = part(CURLUPART_HOST);
  if (!host) return false;
  in_addr v4{};
  if (::inet_pton(AF_INET, host->c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return *host == "localhost" || *host == "[::1]";
}

std::optional<std::string> resolveUrlReference(std::string_view base, std::string_view reference) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string baseText(base), referenceText(reference);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, baseText.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL over a parsed one resolves it as a reference against that one.
  if (curl_url_set(url.get(), CURLUPART_URL, referenceText.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return std::nullopt;
  const std::string schemeText(scheme);
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https") return std::nullopt;
  char* whole = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &whole, 0) != CURLUE_OK || !whole) return std::nullopt;
  std::string out(whole);
  curl_free(whole);
  return out;
}

std::string redacted(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  constexpr std::string_view kMark = "[redacted]";
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMark.size())) {
    text.replace(at, secret.size(), kMark);
  }
  return text;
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

}  // namespace vantorel::net
