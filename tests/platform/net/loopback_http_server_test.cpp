// The loopback HTTP server: request heads and ranges as tables, and a live server's answers to
// well-formed, foreign and malformed requests.
#include "platform/net/loopback_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <filesystem>

#include "platform/net/http_session.h"

namespace vantorel::net {
namespace {

// Sends raw bytes and reads until the server closes (or `limit`).
std::string rawExchange(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "connect failed";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(LoopbackRequestHead, Parsing) {
  const auto ok = parseRequestHead("GET /a/b?c HTTP/1.1\r\nHost: 127.0.0.1:5\r\nX-Two:  v  \r\n\r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->method, "GET");
  EXPECT_EQ(ok->target, "/a/b?c");
  EXPECT_EQ(ok->header("host"), "127.0.0.1:5");
  EXPECT_EQ(ok->header("x-two"), "v");
  EXPECT_TRUE(ok->keepAlive);
  EXPECT_FALSE(parseRequestHead("GET / HTTP/1.1\r\nConnection: close\r\n\r\n")->keepAlive);
  EXPECT_FALSE(parseRequestHead("GET / HTTP/1.0\n\n")->keepAlive);

  const char* bad[] = {
      "",
      "GET /\r\n\r\n",
      "GET  / HTTP/1.1\r\n\r\n",
      "GET / HTTP/2\r\n\r\n",
      "GET / x HTTP/1.1\r\n\r\n",
      "G(T / HTTP/1.1\r\n\r\n",
      "GET /\x01 HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
      "GET / HTTP/1.1\r\n: empty name\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
      "GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n",
  };
  for (const char* head : bad) EXPECT_FALSE(parseRequestHead(head)) << head;
}

TEST(LoopbackRequestHead, ByteRanges) {
  using Range = std::optional<std::pair<std::size_t, std::size_t>>;
  const std::tuple<const char*, std::size_t, Range> rows[] = {
      {"bytes=0-", 10, std::pair<std::size_t, std::size_t>{0, 9}},
      {"bytes=2-4", 10, std::pair<std::size_t, std::size_t>{2, 4}},
      {"bytes=2-400", 10, std::pair<std::size_t, std::size_t>{2, 9}},
      {"bytes=-3", 10, std::pair<std::size_t, std::size_t>{7, 9}},
      {"bytes=-30", 10, std::pair<std::size_t, std::size_t>{0, 9}},
      {"bytes=10-", 10, std::nullopt},
      {"bytes=4-2", 10, std::nullopt},
      {"bytes=0-1,3-4", 10, std::nullopt},
      {"items=0-1", 10, std::nullopt},
      {"bytes=-0", 10, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=x-", 10, std::nullopt},
  };
  for (const auto& [header, size, range] : rows) EXPECT_EQ(parseByteRange(header, size), range) << header;
}

class LoopbackHttpServerTest : public ::testing::Test {
 protected:
  LoopbackHttpServer server_{[this](const LoopbackRequest& request, std::stop_token stop) {
    ++calls_;
    if (request.target == "/slow") {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++cancelled_;
      return LoopbackResponse{200, "text/plain", "late"};
    }
    if (request.target == "/throw") throw std::runtime_error("boom");
    return LoopbackResponse{200, "text/plain", "body of " + request.target};
  }};
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n"; }
  std::atomic<int> calls_{0};
  std::atomic<int> cancelled_{0};
};

TEST_F(LoopbackHttpServerTest, AnswersGetHeadRangesAndKeepsConnections) {
  const std::string two = rawExchange(server_.port(), "GET /a HTTP/1.1\r\n" + host() + "\r\nGET /b HTTP/1.1\r\n" + host() +
                                                        "Range: bytes=8-8\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(two,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nCache-Control: no-store\r\n"
            "Connection: keep-alive\r\n\r\nbody of /a"
            "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n"
            "Content-Range: bytes 8-8/10\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n/");
  const std::string head = rawExchange(server_.port(), "HEAD /abc HTTP/1.0\r\n" + host() + "\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_TRUE(head.ends_with("Content-Length: 12\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n")) << head;

  HttpRequest request;
  request.url = server_.origin() + "/x";
  const auto reply = performHttp(request, {});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "body of /x");
}

TEST_F(LoopbackHttpServerTest, RefusesForeignHostsMethodsBodiesAndMalformedHeads) {
  const std::string port = std::to_string(server_.port());
  struct Row {
    const char* why;
    std::string bytes;
    const char* start;
  };
  const Row rows[] = {
      {"no Host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 403 "},
      {"a name for the host", "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", "HTTP/1.1 403 "},
      {"another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "HTTP/1.1 403 "},
      {"POST", "POST / HTTP/1.1\r\n" + host() + "\r\n", "HTTP/1.1 405 "},
      {"a body", "GET / HTTP/1.1\r\n" + host() + "Content-Length: 3\r\n\r\nabc", "HTTP/1.1 400 "},
      {"chunked", "GET / HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 "},
      {"garbage", "\x16\x03\x01 hello\r\n\r\n", "HTTP/1.1 400 "},
      {"an endless head", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'), "HTTP/1.1 431 "},
      {"a failing handler", "GET /throw HTTP/1.1\r\n" + host() + "\r\n", "HTTP/1.1 500 "},
  };
  for (const Row& row : rows) {
    const std::string answer = rawExchange(server_.port(), row.bytes);
    EXPECT_TRUE(answer.starts_with(row.start)) << row.why << ": " << answer;
    if (std::string_view(row.start) != "HTTP/1.1 500 ") {
      EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << row.why;
    }
  }
  EXPECT_EQ(calls_, 1);  // only the failing handler ran
}

TEST_F(LoopbackHttpServerTest, AHangUpCancelsTheHandlerAndTheServerWaitsForItsHandlers) {
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server_.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /slow HTTP/1.1\r\n" + host() + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    while (calls_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(fd);
  }
  for (int i = 0; i < 500 && cancelled_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cancelled_, 1);

  // A handler still running when the server goes is cancelled and awaited.
  auto other = std::make_unique<LoopbackHttpServer>([](const LoopbackRequest&, std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return LoopbackResponse{};
  });
  const int port = other->port();
  std::thread client([port] { rawExchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  other.reset();
  client.join();
  EXPECT_EQ(rawExchange(port, "GET / HTTP/1.1\r\n\r\n"), "connect failed");
}

int threadsOfThisProcess() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Peers that connect and send nothing hold a thread each until the idle time-out: past the cap
// they are answered 503 at once, and a request still gets through once one of them goes.
TEST_F(LoopbackHttpServerTest, IdleConnectionsPastTheCapAreTurnedAwayWithoutAThread) {
  const int before = threadsOfThisProcess();
  std::vector<int> idle;
  std::vector<std::string> answers(100);
  for (int i = 0; i < 100; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server_.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  // Each refused connection reads its 503 and then its end; an accepted one reads nothing yet.
  int refused = 0;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    pollfd p{idle[i], POLLIN, 0};
    if (::poll(&p, 1, i < LoopbackHttpServer::kMaxConnections ? 0 : 20'000) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::recv(idle[i], buffer, sizeof buffer, 0);
    if (n > 0) answers[i].assign(buffer, static_cast<std::size_t>(n));
    if (answers[i].starts_with("HTTP/1.1 503 ")) ++refused;
  }
  EXPECT_EQ(refused, 100 - static_cast<int>(LoopbackHttpServer::kMaxConnections));
  EXPECT_LE(threadsOfThisProcess() - before, static_cast<int>(LoopbackHttpServer::kMaxConnections));

  for (int fd : idle) ::close(fd);
  std::string answer;
  for (int attempt = 0; attempt < 2000 && !answer.starts_with("HTTP/1.1 200 "); ++attempt) {
    answer = rawExchange(server_.port(), "GET /a HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n");
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
}

}  // namespace
}  // namespace vantorel::net
