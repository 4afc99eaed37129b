/*
 * Runs real HTTP exchanges against servers on the loopback address and checks both ends: what
 * performHttp or HttpSession returns or throws, and what the server received. A test first queues
 * scripted replies on a LoopbackServer, which hands them out in order, then performs its requests
 * in that same order. Scripts built from sends, pauses, stalls and closes produce the timing and
 * the broken replies that the tests need. The last test adds a TLS server from httplib, running on
 * its own thread, to cover redirects between schemes.
 */
#include "platform/net/http_session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#include "loopback_server.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::net {
namespace {

using testing::LoopbackServer;
using namespace std::chrono_literals;

// Runs a request that has to fail and returns its NetError, so that a test can look at code, text
// and curlCode. If nothing is thrown, or another standard exception is, it records a test failure
// and returns a tooLarge error to let the caller go on. A test that expects tooLarge therefore
// still fails in that case. Exceptions not derived from std::exception pass through.
NetError netErrorOf(const HttpRequest& request) {
  try {
    performHttp(request, {});
  } catch (const NetError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a NetError: " << e.what();
  }
  ADD_FAILURE() << "no error";
  return NetError(NetError::Code::tooLarge, "");
}

TEST(HttpSession, PostPatchPutAndDeleteSendTheirBodiesAndHeaders) {
  LoopbackServer server;
  // The replies are matched to requests by order alone, so these four lines must follow the order
  // of the calls below: POST, DELETE, PATCH, PUT.
  server.enqueue(LoopbackServer::response(201, {"X-Reply: yes"}, "made"));
  server.enqueue(LoopbackServer::response(200, {}, ""));
  server.enqueue(LoopbackServer::response(200, {}, "[]"));
  server.enqueue(LoopbackServer::response(200, {}, "{}"));
  HttpRequest post;
  post.method = HttpRequest::Method::post;
  post.url = server.url("/agent");
  post.headers = {"Content-Type: application/json", "Authorization: Bearer t0k"};
  post.body = std::string(100'000, 'a') + "/end";
  const HttpResponse created = performHttp(post, {});
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, "made");
  // The reply spells the name X-Reply, so this lookup also shows that the spelling's case does not
  // matter.
  EXPECT_EQ(created.header("x-reply"), "yes");

  HttpRequest del;
  del.method = HttpRequest::Method::delete_;
  del.url = server.url("/rows?id=eq.1");
  del.body = "{}";
  EXPECT_EQ(performHttp(del, {}).status, 200);

  HttpRequest patch;
  patch.method = HttpRequest::Method::patch;
  patch.url = server.url("/rows?id=eq.2");
  patch.body = std::string(70'000, 'p');
  EXPECT_EQ(performHttp(patch, {}).body, "[]");

  HttpRequest put;
  put.method = HttpRequest::Method::put;
  put.url = server.url("/user");
  put.body = std::string(70'000, 'u');
  EXPECT_EQ(performHttp(put, {}).body, "{}");

  const auto requests = server.requests();
  // An ASSERT, because the indexing below would run past the end if a request were absent.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/agent");
  EXPECT_EQ(requests[0].body, post.body);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer t0k");
  // libcurl can add an Expect header to larger uploads by itself and then wait for the server's
  // go-ahead before sending the body. The scripted replies contain no such interim answer.
  EXPECT_FALSE(requests[0].headers.count("expect"));
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].body, "{}");
  EXPECT_EQ(requests[2].method, "PATCH");
  EXPECT_EQ(requests[2].target, "/rows?id=eq.2");
  EXPECT_EQ(requests[2].body, patch.body);
  EXPECT_FALSE(requests[2].headers.count("expect"));
  EXPECT_EQ(requests[3].method, "PUT");
  EXPECT_EQ(requests[3].body, put.body);
  EXPECT_FALSE(requests[3].headers.count("expect"));
}

TEST(HttpSession, BodiesStreamFromAFileWithItsSizeAndAMissingFileSendsNothing) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "net-body-file";
  std::filesystem::create_directories(folder);
  const auto file = folder / "seg.m4s";
  std::string bytes(3'000'001, '\0');
  // The i / 251 term shifts the pattern against 256-byte steps: byte 0 is 0, while byte 256 is
  // 1792 + 1, which is 1 after the cast. Blocks that are repeated or swapped thus tend to show up
  // in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  {
    // The inner scope closes the stream, and so flushes the file, before a request reads it.
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }
  LoopbackServer server;
  server.enqueue(LoopbackServer::response(200, {}, "put"));
  server.enqueue(LoopbackServer::response(201, {}, "post"));
  HttpRequest put;
  put.method = HttpRequest::Method::put;
  put.url = server.url("/upload/a");
  put.headers = {"Content-Type: application/octet-stream"};
  // With both body and bodyFile set, the file wins; the comparison with bytes further down proves
  // it.
  put.body = "ignored";
  put.bodyFile = file;
  EXPECT_EQ(performHttp(put, {}).body, "put");
  HttpRequest post = put;
  post.method = HttpRequest::Method::post;
  EXPECT_EQ(performHttp(post, {}).status, 201);

  // No reply is queued for this request. The missing file must be noticed before connecting, which
  // the counts of two requests and two connections confirm.
  HttpRequest missing = put;
  missing.bodyFile = folder / "absent.m4s";
  EXPECT_THROW(performHttp(missing, {}), std::filesystem::filesystem_error);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].method, i == 0 ? "PUT" : "POST");
    EXPECT_EQ(requests[i].headers.at("content-length"), std::to_string(bytes.size()));
    EXPECT_EQ(requests[i].headers.at("content-type"), "application/octet-stream");
    EXPECT_FALSE(requests[i].headers.count("expect"));
    // EXPECT_TRUE on the comparison keeps a mismatch from printing two bodies of three million
    // bytes, as EXPECT_EQ would.
    EXPECT_TRUE(requests[i].body == bytes) << "body " << i << " differs";
  }
  EXPECT_EQ(server.connections(), 2);
  std::filesystem::remove_all(folder);
}

TEST(HttpSession, HeadersArriveBeforeTheStreamedBody) {
  LoopbackServer server;
  // The pause holds back the second chunk, so the head and "ab" can be delivered while the body is
  // still incomplete.
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {"Retry-After: 3"})),
                  LoopbackServer::send(LoopbackServer::chunk("ab")), LoopbackServer::pause(50ms),
                  LoopbackServer::send(LoopbackServer::chunk("cd") + LoopbackServer::lastChunk()),
                  LoopbackServer::close()});
  std::vector<std::string> seen;
  HttpRequest request;
  request.url = server.url("/s");
  request.onHeaders = [&](long status, const std::map<std::string, std::string>& headers) {
    seen.push_back("head " + std::to_string(status) + " " + headers.at("retry-after"));
  };
  request.sink = [&](const char* data, std::size_t size) { seen.emplace_back(data, size); };
  const auto response = performHttp(request, {});
  EXPECT_EQ(response.status, 200);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "head 200 3");
  std::string body;
  // How the body is split over sink calls is not fixed, so the pieces after the head entry are
  // joined before they are compared.
  for (std::size_t i = 1; i < seen.size(); ++i) body += seen[i];
  EXPECT_EQ(body, "abcd");
}

// A consumer hands its work on once a read is taken: the hook must come while the server still
// holds back the rest (here it never sends it, so a missing call would end in the time-out),
// and an exception from it or from the sink ends the transfer.
TEST(HttpSession, AfterSinkReadsComesOnceAReadIsTakenBeforeWaitingForMore) {
  // Stop has no base class, so EXPECT_THROW passes only if the callback's own exception comes out
  // of performHttp, not one wrapped in a NetError.
  struct Stop {};
  LoopbackServer server;
  // Queues one reply that sends "ab" and then stays silent with the connection open. Each call
  // serves one exchange.
  const auto stalled = [&] {
    server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) +
                                         LoopbackServer::chunk("ab")),
                    LoopbackServer::stallUntilClosed()});
  };
  stalled();
  std::string seen;
  int calls = 0;
  HttpRequest request;
  request.url = server.url("/s");
  request.idleTimeout = 20s;
  request.sink = [&](const char* data, std::size_t size) { seen.append(data, size); };
  request.afterSinkReads = [&] {
    ++calls;
    // The check on seen lets the hook run before the whole chunk has been taken without ending the
    // transfer early.
    if (seen == "ab") throw Stop{};
  };
  EXPECT_THROW(performHttp(request, {}), Stop);
  EXPECT_EQ(seen, "ab");
  EXPECT_TRUE(server.waitForClientClose(5s));

  stalled();
  // seen still holds "ab", so the hook would throw Stop too if it ran. The count is what tells the
  // two callbacks apart.
  calls = 0;
  request.sink = [](const char*, std::size_t) { throw Stop{}; };
  EXPECT_THROW(performHttp(request, {}), Stop);
  EXPECT_EQ(calls, 0);  // not after the sink threw

  server.enqueue(LoopbackServer::response(200, {}, std::string(100'000, 'x')));
  server.enqueue(LoopbackServer::response(404, {}, "gone"));
  std::size_t taken = 0, handed = 0;
  request.sink = [&](const char*, std::size_t size) { taken += size; };
  // Each call copies the running total, so handed reaches 100,000 only if the hook also runs after
  // the final sink call.
  request.afterSinkReads = [&] { handed = taken; };
  EXPECT_EQ(performHttp(request, {}).status, 200);
  EXPECT_EQ(handed, 100'000u);  // the last read too, before the exchange returns
  // taken is still 100,000, so a hook call during the 404 exchange would make handed nonzero
  // again.
  handed = 0;
  EXPECT_EQ(performHttp(request, {}).body, "gone");
  EXPECT_EQ(handed, 0u);  // an error body never reaches the sink
}

TEST(HttpSession, ErrorBodiesAreCutAtTheCapOrRefusedPastTheBound) {
  LoopbackServer server;
  const std::string page(10'000, 'e');
  server.enqueue(LoopbackServer::response(500, {}, page));
  server.enqueue(LoopbackServer::response(500, {}, std::string(70'000, 'e')));
  HttpRequest capped;
  capped.url = server.url("/x");
  capped.sink = [](const char*, std::size_t) { FAIL() << "an error body reached the sink"; };
  // Of the 10,000 bytes sent, the first 4097 are kept and the rest is dropped without an error.
  capped.errorBodyCap = 4097;
  const auto response = performHttp(capped, {});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, page.substr(0, 4097));

  HttpRequest unbounded = capped;
  // Without a cap, an error body that is too long is refused instead of cut; 70,000 bytes is past
  // that limit.
  unbounded.errorBodyCap.reset();
  EXPECT_EQ(netErrorOf(unbounded).code(), NetError::Code::tooLarge);
}

TEST(HttpSession, AConnectionClosedMidBodyIsANetworkFailure) {
  LoopbackServer server;
  // Two ways to break off after a 200 status: a chunked body without its last chunk, and a
  // Content-Length of 100 followed by five bytes. Neither may pass for a complete reply.
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) +
                                       LoopbackServer::chunk("data: par")),
                  LoopbackServer::close()});
  server.enqueue({LoopbackServer::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"),
                  LoopbackServer::close()});
  HttpRequest request;
  request.url = server.url("/s");
  request.sink = [](const char*, std::size_t) {};
  for (int i = 0; i < 2; ++i) {
    const NetError e = netErrorOf(request);
    EXPECT_EQ(e.code(), NetError::Code::network) << e.what();
    EXPECT_NE(e.curlCode(), 0);
  }
}

TEST(HttpSession, TheTimeOutIsIdleNotTotal) {
  LoopbackServer server;
  LoopbackServer::Script slow{LoopbackServer::send(LoopbackServer::chunkedHead(200, {}))};
  for (int i = 0; i < 6; ++i) {
    slow.push_back(LoopbackServer::pause(200ms));
    slow.push_back(LoopbackServer::send(LoopbackServer::chunk("x")));
  }
  slow.push_back(LoopbackServer::send(LoopbackServer::lastChunk()));
  server.enqueue(slow);
  // The silence of 1500 ms passes the 600 ms limit well before the close, so the result is
  // timedOut and not the network error that a broken connection gives.
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {})),
                  LoopbackServer::pause(1500ms), LoopbackServer::close()});
  HttpRequest request;
  request.url = server.url("/s");
  request.idleTimeout = 600ms;
  std::string body;
  request.sink = [&](const char* d, std::size_t n) { body.append(d, n); };
  EXPECT_EQ(performHttp(request, {}).status, 200);  // 1.2 s in all, never 600 ms silent
  EXPECT_EQ(body, "xxxxxx");
  const NetError e = netErrorOf(request);
  EXPECT_EQ(e.code(), NetError::Code::timedOut);
  EXPECT_STREQ(e.what(), "The server sent no data for 600 milliseconds.");
}

// The loopback peer's own account of a client that ends a reply far longer than the sockets
// hold: the peer is still writing when the client closes, and that close is the one a test waits
// for.
TEST(HttpSession, AClientThatEndsALongReplyMidWriteIsSeenClosing) {
  struct Stop {};
  LoopbackServer server;
  // 64u << 20 is 67,108,864 bytes in a single chunk. The sink throws on its first call, while most
  // of that is still unsent.
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) +
                                       LoopbackServer::chunk(std::string(64u << 20, 'x'))),
                  LoopbackServer::stallUntilClosed()});
  HttpRequest request;
  request.url = server.url("/s");
  request.idleTimeout = 20s;
  request.sink = [](const char*, std::size_t) { throw Stop{}; };
  EXPECT_THROW(performHttp(request, {}), Stop);
  EXPECT_TRUE(server.waitForClientClose(5s));
}

TEST(HttpSession, CancellingAStalledTransferEndsItAtOnce) {
  LoopbackServer server;
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) +
                                       LoopbackServer::chunk("x")),
                  LoopbackServer::stallUntilClosed()});
  std::stop_source stop;
  HttpRequest request;
  request.url = server.url("/s");
  request.idleTimeout = 30s;
  request.sink = [](const char*, std::size_t) {};
  // The transfer runs on another thread so that this one can request the stop; get() rethrows its
  // exception here. The future is destroyed before request and stop, and its destructor waits for
  // the task, so the captured references stay valid.
  auto done = std::async(std::launch::async, [&] { return performHttp(request, stop.get_token()); });
  // Gives the worker time to connect and read the first chunk, so that the stop arrives during the
  // stall.
  std::this_thread::sleep_for(200ms);
  const auto started = std::chrono::steady_clock::now();
  stop.request_stop();
  EXPECT_THROW(done.get(), CancellationError);
  // One second is far below the idle limit of 30 seconds, so a time-out cannot be what ended the
  // transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(server.waitForClientClose(2s));
}

TEST(HttpSession, ASessionReusesItsConnections) {
  LoopbackServer server;
  // These replies leave the connection open; otherwise the second perform would have to connect
  // again and the count of 1 could not hold.
  for (int i = 0; i < 4; ++i) server.enqueue(LoopbackServer::keepAliveResponse(200, "ok"));
  HttpRequest request;
  request.url = server.url("/k");
  HttpSession session;
  EXPECT_EQ(session.perform(request, {}).body, "ok");
  EXPECT_EQ(session.perform(request, {}).body, "ok");
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(performHttp(request, {}).body, "ok");  // connections of its own
  EXPECT_EQ(server.connections(), 2);
}

TEST(HttpSession, RedirectsAreNotFollowedUnlessAskedAndOtherSchemesAreRefused) {
  LoopbackServer server;
  server.enqueue(LoopbackServer::response(302, {"Location: " + server.url("/elsewhere")}, ""));
  HttpRequest request;
  request.url = server.url("/agent");
  EXPECT_EQ(performHttp(request, {}).status, 302);
  // A followed redirect would have shown up as a second request on this same server.
  EXPECT_EQ(server.requests().size(), 1u);

  HttpRequest ftp;
  ftp.url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x";
  // A refused scheme is reported with the general network code, for ftp as for file.
  EXPECT_EQ(netErrorOf(ftp).code(), NetError::Code::network);
  HttpRequest file;
  file.url = "file:///etc/passwd";
  EXPECT_EQ(netErrorOf(file).code(), NetError::Code::network);
}

TEST(HttpSession, ARedirectFromHttpsToPlainHttpIsRefusedAndHttpsToHttpsIsFollowed) {
  // A TLS server on this computer with a certificate of its own for 127.0.0.1.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vantorel-tls-" + std::to_string(::getpid()));
  // The process id in the folder name keeps test processes running at the same time from
  // overwriting each other's certificate and key.
  std::filesystem::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // Needs the openssl program on the search path. The address is given as a subjectAltName of type
  // IP because the client connects to a numeric address and checks the certificate against it.
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                           "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                           " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
  LoopbackServer plain;
  plain.enqueue(LoopbackServer::response(200, {}, "plain"));
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  int tlsPort = 0;
  tls.Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain.url("/landed"));
  });
  tls.Get("/to-tls", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    // tlsPort is captured by reference and is still 0 here; the handler reads it when a request
    // comes in, after the bind has set it.
    res.set_header("Location", "https://127.0.0.1:" + std::to_string(tlsPort) + "/landed");
  });
  tls.Get("/landed", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  // Binding comes before the thread starts, so the port is known and written before a handler can
  // read it.
  tlsPort = tls.bind_to_any_port("127.0.0.1");
  // From here until the join, a failing check must not return from the test: destroying a thread
  // that is still joinable ends the program. That is why the checks below are EXPECT and not
  // ASSERT.
  std::thread serving([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(1ms);

  HttpRequest request;
  request.followRedirects = true;
  // The certificate is self-signed, so the client can accept it only by being given it as trusted.
  request.trustedCertificates = cert;
  request.headers = {"Authorization: Bearer secret"};
  request.url = "https://127.0.0.1:" + std::to_string(tlsPort) + "/to-tls";
  const HttpResponse followed = performHttp(request, {});
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "secure");

  request.url = "https://127.0.0.1:" + std::to_string(tlsPort) + "/to-plain";
  // The plain server has a 200 reply waiting, so following the redirect would have succeeded. The
  // refusal must come before the second request is sent, since that server has to see none.
  EXPECT_EQ(netErrorOf(request).code(), NetError::Code::network);
  EXPECT_TRUE(plain.requests().empty()) << "the plain server was reached";

  // stop() must come before join(), because listen_after_bind returns only once the server is
  // stopped.
  tls.stop();
  serving.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantorel::net
