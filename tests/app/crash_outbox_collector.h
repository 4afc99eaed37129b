#pragma once
// A loopback collector of crash reports, and the outbox's waiting events.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::app::testing {

// Refuses every post (the event stays in the outbox) until it is told to take them.
struct Collector {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  bool accepting = false;
  std::vector<std::string> bodies;
  Collector() {
    server.Post("/events", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      if (!accepting) {
        response.status = 503;
        return;
      }
      bodies.push_back(request.body);
      response.status = 200;
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Collector() {
    server.stop();
    thread.join();
  }
  void accept() {
    std::lock_guard lock(mutex);
    accepting = true;
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return bodies;
  }
};

inline std::vector<std::filesystem::path> waitingEvents(const std::filesystem::path& outbox) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(outbox, error)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  return files;
}

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string endpointOf(const Collector& collector) {
  return "http://127.0.0.1:" + std::to_string(collector.port) + "/events";
}

}  // namespace vantorel::app::testing
