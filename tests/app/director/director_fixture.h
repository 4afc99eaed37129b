#pragma once

// The director view model's test fixture: a real catalog file in a temporary folder, the real
// agent session over a scripted engine, and chat history, defaults and thumbnails of its own.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agentkit/scripted_engine.h"
#include "app/director/chat_history_manager.h"
#include "app/director/director_thumbnail_store.h"
#include "app/director/director_view_model.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/store_test_support.h"
#include "platform/foundation/dates.h"

namespace vantorel::app::director_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::testing::ScriptedEngine;
using catalogkit::VideoAsset;

inline const catalogkit::CatalogStore::Options kOptions{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER};

inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct NoResearch final : agent::ResearchClient {
  agent::ResearchResult research(const std::string&, const std::optional<std::string>&, std::stop_token) override {
    return {};
  }
};

class DirectorFixture : public ::testing::Test {
 protected:
  fs::path db() const { return tmp.file("catalog.sqlite3"); }

  DirectorViewModel::Environment environment() {
    DirectorViewModel::Environment env;
    env.session.logger = log;
    env.session.storeOptions = kOptions;
    env.session.makeLocalEngine = [this](const std::string&) {
      engine = std::make_shared<ScriptedEngine>(scripts);
      return engine;
    };
    env.session.warmUp = [](agent::InferenceEngine&, const std::vector<agent::AgentToolSpec>&) {};
    env.session.queryEmbedder = [](const std::string&, std::stop_token) { return std::vector<float>{1, 0, 0, 0}; };
    env.defaults = &defaults;
    env.chatHistory = &history;
    env.thumbnails = &thumbnails;
    return env;
  }

  VideoAsset clip(const std::string& name, std::vector<VideoAsset::AIInsights::SceneSegment> scenes = {}) {
    VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
    insights.summary = "Surfer riding a wave";
    insights.embedding = {1, 0, 0, 0};
    insights.scenes = std::move(scenes);
    VideoAsset::MediaMetadata metadata;
    metadata.duration = 60.0;
    const fs::path file = tmp.file(name);
    std::ofstream(file) << "x";
    return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file.string()), name, std::nullopt, metadata, insights,
                      VideoAsset::Category::aRoll, *dates::parseIso8601("2026-03-10T12:00:00Z"));
  }

  catalogkit::testing::TempFolder tmp;
  std::shared_ptr<catalogkit::testing::CapturingLogger> log = std::make_shared<catalogkit::testing::CapturingLogger>();
  UserDefaults defaults{QString::fromStdString(tmp.file("defaults.json").string())};
  ChatHistoryManager history{defaults, kOptions};
  DirectorThumbnailStore thumbnails{DirectorThumbnailStore::Dependencies{}};
  std::vector<ScriptedEngine::Script> scripts;
  std::shared_ptr<ScriptedEngine> engine;
};

}  // namespace vantorel::app::director_testing
