#pragma once

// The application's host of the director agent: its catalog connection, event and memory stores,
// the description service for query embeddings and clip analysis, the engine choice and the one
// engine, tool registry and agent loop cached for it. The view model runs the turns on the loop
// itself. GUI thread only, except where a member says otherwise.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agentkit/agent_loop.h"
#include "agentkit/engine.h"
#include "agentkit/permission_broker.h"
#include "agentkit/prompt_assembler.h"
#include "agentkit/research_tool.h"
#include "app/director/agent_error_presentation.h"
#include "app/director/director_asset_cache.h"
#include "app/director/partial_forwarding_event_store.h"
#include "catalogkit/agentstore/agent_event_store.h"
#include "catalogkit/agentstore/agent_memory_store.h"
#include "catalogkit/agenttools/catalog_tool_services.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/store/catalog_store.h"
#include "cloud_engine/cloud_engine.h"
#include "platform/concurrency/future.h"
#include "platform/log/logger.h"

namespace vantorel {
class WorkerPool;
}
namespace vantorel::net {
class HttpSession;
}

namespace vantorel::app {

class PipelineService;

// The on-device model or the cloud engine at a base URL with its bearer-token source.
struct DirectorEngineChoice {
  struct Local {
    std::string modelID;
  };
  struct Cloud {
    std::string baseURL;
    std::shared_ptr<cloud::AccessTokenProviding> tokenProvider;
  };
  std::variant<Local, Cloud> value;

  static DirectorEngineChoice local(std::string modelID) { return {Local{std::move(modelID)}}; }
  static DirectorEngineChoice cloud(std::string baseURL, std::shared_ptr<cloud::AccessTokenProviding> provider) {
    return {Cloud{std::move(baseURL), std::move(provider)}};
  }
  bool isCloud() const { return std::holds_alternative<Cloud>(value); }
  // "local|<model id>" or "cloud|<base URL>": two choices are the same exactly when their keys are.
  std::string cacheKey() const;
};

class DirectorAgentSession {
 public:
  // What tests put in place of the real engines and services; every member is optional.
  struct Environment {
    std::shared_ptr<const Logging> logger;        // none: the kit's default logger
    catalogkit::CatalogStore::Options storeOptions;
    // The on-device engine of a model id; none: LocalEngine(id, "main", 2048 output tokens).
    std::function<std::shared_ptr<agent::InferenceEngine>(const std::string& modelID)> makeLocalEngine;
    // Loads an on-device engine's model and its tool grammar; none: LocalEngine::prewarm.
    std::function<void(agent::InferenceEngine& engine, const std::vector<agent::AgentToolSpec>& tools)> warmUp;
    // The on-device summariser; none: LocalSummarizer(id, "main", 768, 24000).
    std::function<std::shared_ptr<agent::Summarizer>(const std::string& modelID)> makeLocalSummarizer;
    std::shared_ptr<net::HttpSession> httpSession;  // none: one session for every cloud engine
    catalogkit::CatalogToolServices::QueryEmbedder queryEmbedder;  // none: the embedder's
    catalogkit::DescriptionServiceEnvironment descriptionEnvironment;
    WorkerPool* pool = nullptr;  // none: WorkerPool::shared()
  };

  static constexpr std::string_view kAgentID = "director";
  static constexpr std::int64_t kCloudContextWindow = 1048576;
  static constexpr double kCloudRequestTimeoutSeconds = 120;
  static constexpr std::int64_t kLocalMaxOutputTokens = 2048;
  static constexpr std::int64_t kSummaryTranscriptCharacters = 24000;
  static constexpr std::int64_t kLocalSummaryOutputTokens = 768;
  static constexpr std::int64_t kMemoryBlockCharacters = 2000;
  static constexpr double kLexicalWeight = 0.15;
  static constexpr double kVectorWeight = 0.65;
  // How long a question to the person waits before the call goes unanswered.
  static constexpr std::chrono::minutes kPermissionTimeout{5};

  // Opens the session's catalog connection (its error is thrown and no session exists), then the
  // event store (0.25 s, 32 events) and the memory store on connections of their own, the
  // forwarding store and the embedder. Loads no model.
  DirectorAgentSession(PipelineService* service, std::filesystem::path databaseURL);
  DirectorAgentSession(PipelineService* service, std::filesystem::path databaseURL, Environment environment);
  ~DirectorAgentSession();
  DirectorAgentSession(const DirectorAgentSession&) = delete;
  DirectorAgentSession& operator=(const DirectorAgentSession&) = delete;

  // The director's description settings: the embedder's, the analysis services' and the source of
  // the model id that clip analysis leases.
  static catalogkit::MLXDescriptionService::Configuration descriptionConfiguration();

  // A choice with the current key changes nothing (not even the token provider); another drops
  // the engine, the step context and the loop.
  void setEngineChoice(DirectorEngineChoice choice);
  const DirectorEngineChoice& engineChoice() const { return engineChoice_; }
  // Always stored; only a change between none and some drops the registry and the loop.
  void setResearchClient(std::shared_ptr<agent::ResearchClient> client);

  // The engine of the current choice: a new cloud engine (and step context) on every call; the
  // cached on-device engine while the key holds, warmed on the pool once per key.
  std::shared_ptr<agent::InferenceEngine> engine(const std::string& threadHint);
  // The cached loop while its key holds ("<choice key>", plus "|<thread>" for the cloud).
  std::shared_ptr<agent::AgentLoop> agentLoop(const std::string& threadHint);
  agent::DynamicContext makeDynamicContext();
  // The legacy chat tables imported as agent threads once, on the pool; none when that throws.
  Future<std::optional<catalogkit::LegacyChatMigrationReport>> migrateLegacyChats();

  // What a warm-up does without a test's hook: an on-device LocalEngine loads its model and
  // compiles its tool grammar; other engines have nothing to warm.
  static void defaultWarmUp(agent::InferenceEngine& engine, const std::vector<agent::AgentToolSpec>& tools);

  std::string registryKey() const;
  agent::ToolRegistry toolRegistry();
  // Safe from any thread (the tools call it from theirs).
  std::vector<catalogkit::VideoAsset> searchAssets() { return assetCache_->searchAssets(); }

  // Written by the view model before each turn.
  void setLightweightCount(std::int64_t count) { assetCache_->setLightweightCount(count); }
  void setProxyClipIDs(std::set<Uuid> ids) { assetCache_->setProxyClipIDs(std::move(ids)); }
  // Looks at the clips' files again on the pool, off the tools' calls; the view model asks as a
  // turn starts, after writing the count and the proxies.
  Future<void> refreshSearchAssets();

  PipelineService* service() const { return service_; }
  const std::filesystem::path& databaseURL() const { return databaseURL_; }
  const std::shared_ptr<catalogkit::AgentEventStore>& eventStore() const { return eventStore_; }
  const std::shared_ptr<catalogkit::AgentMemoryStore>& memoryStore() const { return memoryStore_; }
  const std::shared_ptr<PartialForwardingEventStore>& forwardingStore() const { return forwardingStore_; }
  const std::shared_ptr<agent::AgentLoop>& loop() const { return loop_; }
  const std::optional<std::string>& loopKey() const { return loopKey_; }
  // The step context of the current cloud engine; its resetTurn starts a turn id.
  const std::shared_ptr<cloud::TurnStepContextProvider>& stepProvider() const { return stepProvider_; }
  const std::shared_ptr<agent::ResearchClient>& researchClient() const { return researchClient_; }
  // Asks the person before an on-device turn sends anything off the machine (the online research
  // tool); a cloud turn's messages are already bound for the cloud.
  const std::shared_ptr<agent::PermissionBroker>& permissionBroker() const { return broker_; }
  const std::set<std::string>& warmedSignatures() const { return warmedSignatures_; }
  const DirectorAssetCache& assetCache() const { return *assetCache_; }

 private:
  std::shared_ptr<catalogkit::CatalogToolServices> toolServices();
  std::shared_ptr<agent::Summarizer> makeSummarizer(const std::shared_ptr<agent::InferenceEngine>& engine);
  void warmUp(const std::shared_ptr<agent::InferenceEngine>& engine);

  PipelineService* const service_;
  const std::filesystem::path databaseURL_;
  Environment environment_;
  std::shared_ptr<const Logging> logger_;
  std::shared_ptr<catalogkit::CatalogStore> catalogStore_;
  std::shared_ptr<catalogkit::AgentEventStore> eventStore_;
  std::shared_ptr<catalogkit::AgentMemoryStore> memoryStore_;
  std::shared_ptr<PartialForwardingEventStore> forwardingStore_;
  std::shared_ptr<catalogkit::MLXDescriptionService> embedder_;
  std::shared_ptr<DirectorAssetCache> assetCache_;
  const std::shared_ptr<agent::PermissionBroker> broker_ = std::make_shared<agent::PermissionBroker>(kPermissionTimeout);

  DirectorEngineChoice engineChoice_;
  std::shared_ptr<agent::ResearchClient> researchClient_;
  std::optional<std::pair<std::string, std::shared_ptr<agent::InferenceEngine>>> currentEngine_;
  std::set<std::string> warmedSignatures_;  // only grows
  std::shared_ptr<agent::AgentLoop> loop_;
  std::optional<std::string> loopKey_;
  std::shared_ptr<cloud::TurnStepContextProvider> stepProvider_;
  std::shared_ptr<catalogkit::CatalogToolServices> toolServices_;  // made on first use
  std::optional<std::pair<std::string, agent::ToolRegistry>> registryCache_;
};

// The dynamic context's library overview of these statistics: none below one clip.
std::optional<std::string> catalogOverviewText(const catalogkit::CatalogStore::CatalogOverviewStats& stats);
// "yyyy-MM-dd (EEEE)" of the day in the time zone (empty: the user's), always in English.
std::string directorDateText(TimePoint now, std::string_view timeZoneID = {});

}  // namespace vantorel::app
