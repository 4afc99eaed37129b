/*
 * Builds the services that a pipeline run needs from two checkpoint folders on disk. The
 * constructor serves the folders as hub models and makes one description service from them, and
 * bundle() wraps that shared service in an adapter beside a new folder planner. Both sides load
 * through the same `served` object, so the stack must outlive each bundle it gives out.
 */
#pragma once

#include <filesystem>
#include <memory>

#include "../../catalogkit/describe/scripted_generator.h"
#include "../../catalogkit/models/served_models.h"
#include "catalogkit/describe/description_test_support.h"
#include "catalogkit/models/thinking_folder_planner.h"
#include "catalogkit/pipeline/on_device_description_adapter.h"

namespace vantorel::app::testing {

// The on-device services of the application, over the tiny checkpoints: the description
// service (vision pass, formatter, embeddings) and the thinking folder planner, with every
// generation capped so that a random model ends in good time.
struct TinyStack {
  catalogkit::testing::ServiceFixture fixture;
  catalogkit::testing::ServedModels served;
  std::shared_ptr<catalogkit::MLXDescriptionService> service;

  explicit TinyStack(const std::filesystem::path& models) {
    // The identifiers must match those asked for later: the embedding name in the configuration
    // below and the vision name in bundle(). The folders must already hold their checkpoints.
    served.serve("org/tiny-vlm", models / "vlm");
    served.serve("org/tiny-embedding", models / "embedder");
    catalogkit::MLXDescriptionService::Configuration c = catalogkit::testing::pipelineSettings();
    c.enableChunking = true;
    c.chunkDuration = 10;
    c.videoFPS = 0.5;
    c.minVideoFPS = 0.05;
    c.maxFramesPerBatch = 3;
    c.embeddingModelIdentifier = "org/tiny-embedding";
    c.embeddingDocumentPrefix = "";
    c.embeddingNormalize = true;
    c.embeddingApplyLayerNorm = false;
    catalogkit::MLXDescriptionService::Environment e;
    // A plain pointer into `served`, which is declared before `service` and so destroyed after it.
    // The downloader callback captures `this`, so the stack must not be moved.
    e.visionLoader = &served.loader();
    e.makeDownloader = [this] { return served.downloader(); };
    e.generator = std::make_shared<catalogkit::testing::CappedGenerator>(24);
    service = fixture.make(c, e);
  }

  catalogkit::ServiceBundle bundle() {
    catalogkit::ThinkingFolderPlanner::Configuration pc{"org/tiny-vlm", std::nullopt, "main", 0.7f, 0.8f, 24, 1.0f,
                                                        "Place the clip.", "Clip:\n- {{DETAILS}}", false};
    catalogkit::ThinkingFolderPlanner::Environment pe;
    pe.loader = &served.loader();
    pe.makeDownloader = [this] { return served.downloader(); };
    catalogkit::ServiceBundle b;
    b.insightService = std::make_shared<catalogkit::OnDeviceDescriptionAdapter>(service);
    b.folderPlanner = std::make_shared<catalogkit::ThinkingFolderPlanner>(pc, fixture.logger, pe);
    return b;
  }
};

}  // namespace vantorel::app::testing
