#include "fake_hub.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace vantorel::hub::testing {
namespace {

std::string digestHex(const EVP_MD* md, const std::string& prefix, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
  EVP_DigestUpdate(ctx, data.data(), data.size());
  EVP_DigestFinal_ex(ctx, out, &length);
  EVP_MD_CTX_free(ctx);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 0xF]);
  }
  return hex;
}

std::string lfsPointer(const std::string& sha, std::size_t size) {
  return "version https://git-lfs.github.com/spec/v1\noid sha256:" + sha + "\nsize " +
         std::to_string(size) + "\n";
}

}  // namespace

std::string FakeHub::sha256Hex(const std::string& data) { return digestHex(EVP_sha256(), "", data); }

std::string FakeHub::gitBlobId(const std::string& data) {
  std::string header = "blob " + std::to_string(data.size());
  header.push_back('\0');
  return digestHex(EVP_sha1(), header, data);
}

FakeHub::FakeHub() : server_(std::make_unique<httplib::Server>()) {
  install();
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("the fake hub could not bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Bound and listening: connections queue until the loop accepts them. A stop before the loop
  // runs is ignored by the server, so the destructor could wait forever: wait for the loop here.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHub::~FakeHub() {
  releaseStalls();
  server_->stop();
  thread_.join();
}

std::string FakeHub::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHub::addRepo(const std::string& repo, const std::string& commit, std::vector<File> files) {
  std::lock_guard lock(mutex_);
  for (const auto& f : files) {
    if (f.lfs) shaOf_[f.name] = sha256Hex(*f.content);
  }
  repos_[repo] = Repo{commit, std::move(files), {}};
}

void FakeHub::addListedName(const std::string& repo, const std::string& name) {
  std::lock_guard lock(mutex_);
  repos_[repo].extraNames.push_back(name);
}

void FakeHub::cutAfter(const std::string& name, std::size_t bytes, int times) {
  std::lock_guard lock(mutex_);
  state_[name].cutBytes = bytes;
  state_[name].cutTimes = times;
}

void FakeHub::stallAfter(const std::string& name, std::size_t bytes, int times) {
  std::lock_guard lock(mutex_);
  state_[name].stallAfterBytes = bytes;
  state_[name].stallAfterTimes = times;
}

void FakeHub::setCorrupt(const std::string& name, bool corrupt) {
  std::lock_guard lock(mutex_);
  state_[name].corrupt = corrupt;
}

void FakeHub::setStall(const std::string& name, bool stall) {
  std::lock_guard lock(mutex_);
  state_[name].stall = stall;
  released_ = false;
}

void FakeHub::setHold(const std::string& name, bool hold) {
  std::lock_guard lock(mutex_);
  state_[name].hold = hold;
  released_ = false;
}

void FakeHub::releaseStalls() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void FakeHub::holdUntilInFlight(std::size_t count) {
  std::lock_guard lock(mutex_);
  holdCount_ = count;
}

int FakeHub::contentRequests(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = state_.find(name);
  return it == state_.end() ? 0 : it->second.contentRequests;
}

int FakeHub::requestsFor(const std::string& repo) const {
  std::lock_guard lock(mutex_);
  auto it = repoRequests_.find(repo);
  return it == repoRequests_.end() ? 0 : it->second;
}

int FakeHub::totalContentRequests() const {
  std::lock_guard lock(mutex_);
  int total = 0;
  for (const auto& [name, s] : state_) total += s.contentRequests;
  return total;
}

std::vector<std::string> FakeHub::rangesSeen(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = state_.find(name);
  return it == state_.end() ? std::vector<std::string>{} : it->second.ranges;
}

std::size_t FakeHub::stalledNow() const {
  std::lock_guard lock(mutex_);
  return stalled_;
}

const FakeHub::File* FakeHub::findFile(const std::string& repo, const std::string& name,
                                       std::string* commit) const {
  auto it = repos_.find(repo);
  if (it == repos_.end()) return nullptr;
  if (commit) *commit = it->second.commit;
  for (const auto& f : it->second.files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const FakeHub::File* FakeHub::findBySha(const std::string& sha) const {
  for (const auto& [repoName, repo] : repos_) {
    for (const auto& f : repo.files) {
      auto s = shaOf_.find(f.name);
      if (f.lfs && s != shaOf_.end() && s->second == sha) return &f;
    }
  }
  return nullptr;
}

void FakeHub::serveContent(const File& file, const std::string& rangeHeader, void* responsePtr) {
  auto& res = *static_cast<httplib::Response*>(responsePtr);
  FileState* st = nullptr;
  {
    std::lock_guard lock(mutex_);
    st = &state_[file.name];
    ++st->contentRequests;
    st->ranges.push_back(rangeHeader);
    ++inFlight_;
    std::size_t seen = maxInFlight_.load();
    while (inFlight_ > seen && !maxInFlight_.compare_exchange_weak(seen, inFlight_)) {
    }
    changed_.notify_all();
  }
  auto content = file.content;
  const std::string name = file.name;
  auto first = std::make_shared<bool>(true);
  auto stallAt = std::make_shared<std::optional<std::size_t>>();
  res.set_content_provider(
      content->size(), "application/octet-stream",
      [this, content, name, first, stallAt](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        FileState& s = state_[name];
        if (*first) {
          *first = false;
          if (s.stallAfterTimes > 0) {
            --s.stallAfterTimes;
            *stallAt = s.stallAfterBytes;
          }
          if (holdCount_ > 0) {
            changed_.wait_for(lock, std::chrono::seconds(5),
                              [&] { return holdCount_ == 0 || inFlight_ >= holdCount_; });
            holdCount_ = 0;  // once: the first transfers show the parallelism
          }
          if (s.stall) {
            ++stalled_;
            changed_.wait(lock, [&] { return released_; });
            --stalled_;
            return false;  // a stalled transfer never completes
          }
          if (s.hold) {
            ++stalled_;
            changed_.wait(lock, [&] { return released_; });
            --stalled_;
          }
        }
        std::size_t chunk = std::min<std::size_t>(length, 64 * 1024);
        if (*stallAt) {
          if (offset >= **stallAt) {
            ++stalled_;
            changed_.wait(lock, [&] { return released_; });
            --stalled_;
            return false;
          }
          chunk = std::min(chunk, **stallAt - offset);
        }
        if (s.cutTimes > 0) {
          if (offset >= s.cutBytes) {
            --s.cutTimes;
            return false;  // break the connection
          }
          chunk = std::min(chunk, s.cutBytes - offset);
        }
        const bool corrupt = s.corrupt;
        lock.unlock();
        if (corrupt && offset == 0) {
          std::string head = content->substr(0, chunk);
          head[0] = static_cast<char>(head[0] ^ 0x01);
          sink.write(head.data(), head.size());
        } else {
          sink.write(content->data() + offset, chunk);
        }
        return true;
      },
      [this](bool) {
        std::lock_guard lock(mutex_);
        --inFlight_;
        changed_.notify_all();
      });
}

void FakeHub::install() {
  auto& s = *server_;
  s.Get(R"(/api/models/([^/]+)/([^/]+)/revision/(.+))",
        [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex_);
          const std::string repo = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
          ++repoRequests_[repo];
          auto it = repos_.find(repo);
          if (it == repos_.end()) {
            res.status = 404;
            res.set_content(R"({"error":"Repository not found"})", "application/json");
            return;
          }
          nlohmann::json siblings = nlohmann::json::array();
          for (const auto& f : it->second.files) siblings.push_back({{"rfilename", f.name}});
          for (const auto& n : it->second.extraNames) siblings.push_back({{"rfilename", n}});
          nlohmann::json body = {{"id", repo}, {"modelId", repo}, {"sha", it->second.commit},
                                 {"private", false}, {"siblings", siblings}};
          res.set_content(body.dump(), "application/json");
        });
  s.Get(R"(/api/models/([^/]+)/([^/]+)/tree/([^/]+)(/.*)?)",
        [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex_);
          const std::string repo = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
          ++repoRequests_[repo];
          auto it = repos_.find(repo);
          if (it == repos_.end()) {
            res.status = 404;
            return;
          }
          nlohmann::json entries = nlohmann::json::array();
          for (const auto& f : it->second.files) {
            nlohmann::json e = {{"type", "file"}, {"path", f.name}, {"size", f.content->size()}};
            if (f.lfs) {
              const std::string sha = shaOf_[f.name];
              e["oid"] = gitBlobId(lfsPointer(sha, f.content->size()));
              e["lfs"] = {{"oid", sha}, {"size", f.content->size()},
                          {"pointerSize", lfsPointer(sha, f.content->size()).size()}};
            } else {
              e["oid"] = gitBlobId(*f.content);
            }
            entries.push_back(e);
          }
          res.set_content(entries.dump(), "application/json");
        });
  s.Get(R"(/([^/]+)/([^/]+)/resolve/([^/]+)/(.+))",
        [this](const httplib::Request& req, httplib::Response& res) {
          const std::string repo = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
          const std::string name = req.matches[4];
          std::string commit;
          const File* file = nullptr;
          {
            std::lock_guard lock(mutex_);
            ++repoRequests_[repo];
            file = findFile(repo, name, &commit);
          }
          if (!file || (std::string(req.matches[3]) != commit && std::string(req.matches[3]) != "main")) {
            res.status = 404;
            res.set_header("X-Error-Code", "EntryNotFound");
            return;
          }
          res.set_header("X-Repo-Commit", commit);
          if (file->lfs) {
            std::string sha;
            {
              std::lock_guard lock(mutex_);
              sha = shaOf_[file->name];
            }
            res.status = 302;
            res.set_header("Location", endpoint() + "/cdn/" + sha);
            res.set_header("ETag", "\"" + gitBlobId(lfsPointer(sha, file->content->size())) + "\"");
            res.set_header("X-Linked-Etag", "\"" + sha + "\"");
            res.set_header("X-Linked-Size", std::to_string(file->content->size()));
            return;
          }
          res.set_header("ETag", "\"" + gitBlobId(*file->content) + "\"");
          if (req.method == "HEAD") {
            res.set_header("Content-Length", std::to_string(file->content->size()));
            return;
          }
          serveContent(*file, req.get_header_value("Range"), &res);
        });
  s.Get(R"(/cdn/([0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
    const File* file = nullptr;
    {
      std::lock_guard lock(mutex_);
      file = findBySha(req.matches[1]);
    }
    if (!file) {
      res.status = 404;
      return;
    }
    if (req.method == "HEAD") {
      res.set_header("Content-Length", std::to_string(file->content->size()));
      return;
    }
    serveContent(*file, req.get_header_value("Range"), &res);
  });
}

}  // namespace vantorel::hub::testing
