#pragma once

// A scripted HTTP peer on 127.0.0.1 for the tests of every HTTP client: it records each request
// (method, target, lower-case headers, body) and answers with the bytes of a script, step by
// step, so a test decides where the bytes split, where the server pauses, closes mid-body or
// stalls until the client hangs up. Each connection is served on a thread of its own.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::net::testing {

class LoopbackServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string body;
  };

  struct Step {
    enum class Kind { send, pause, close, stallUntilClosed, nextRequest };
    Kind kind = Kind::send;
    std::string bytes;
    std::chrono::milliseconds wait{0};
  };
  using Script = std::vector<Step>;

  static Step send(std::string bytes) { return {Step::Kind::send, std::move(bytes), {}}; }
  static Step pause(std::chrono::milliseconds ms) { return {Step::Kind::pause, {}, ms}; }
  static Step close() { return {Step::Kind::close, {}, {}}; }
  // Sends nothing more and waits (up to 30 s) until the client closes the connection.
  static Step stallUntilClosed() { return {Step::Kind::stallUntilClosed, {}, {}}; }
  // Keeps the connection and reads the next request on it.
  static Step nextRequest() { return {Step::Kind::nextRequest, {}, {}}; }

  // A whole response with a Content-Length, then the connection closes.
  static Script response(int status, const std::vector<std::string>& headers,
                         const std::string& body);
  // The same, keeping the connection open for the next request.
  static Script keepAliveResponse(int status, const std::string& body);
  // The head of a chunked response; chunk() frames a piece, lastChunk() ends the body.
  static std::string chunkedHead(int status, const std::vector<std::string>& headers);
  static std::string chunk(const std::string& piece);
  static std::string lastChunk() { return "0\r\n\r\n"; }

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path = "") const;

  // The answer to the next request; connections beyond the scripts get a 404.
  void enqueue(Script script);
  std::vector<Request> requests() const;
  int connections() const;
  // Waits until the client closed a connection whose script stalls until it closes, at the stall
  // or while a send before it was still writing; false after `limit`.
  bool waitForClientClose(std::chrono::milliseconds limit);

 private:
  void serve();
  // False when the connection is done.
  bool handle(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  int wakeFds_[2] = {-1, -1};
  std::thread thread_;
  std::vector<std::thread> connectionThreads_;  // touched by the accepting thread only

  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  std::deque<Script> scripts_;
  std::vector<Request> requests_;
  int clientCloses_ = 0;
  int connections_ = 0;
  std::vector<int> openFds_;  // connections in progress, shut down when the server goes
};

}  // namespace vantorel::net::testing
