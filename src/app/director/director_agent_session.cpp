/*
 * Builds and caches what a director turn runs on. The constructor opens the stores and makes the
 * embedder and asset cache; agentLoop then gathers engine, tool registry, summariser and dynamic
 * context around them and keeps the resulting loop. String keys made from the engine choice decide
 * whether engine, registry and loop can be reused, and the two setters drop whatever a changed key
 * would not reveal. Pool jobs capture shared pointers instead of the session, so a job still
 * running when the session is destroyed keeps what it needs alive.
 */
#include "app/director/director_agent_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "agentkit/condenser.h"
#include "agentkit/tool_selector.h"
#include "catalogkit/agenttools/analyze_clip_tool.h"
#include "catalogkit/agenttools/catalog_tool_sets.h"
#include "catalogkit/agenttools/local_engine.h"
#include "catalogkit/agenttools/local_summarizer.h"
#include "catalogkit/describe/memory_budget.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/civil_date.h"
#include "platform/foundation/uuid.h"
#include "platform/net/http_session.h"

namespace vantorel::app {

namespace {

using catalogkit::MLXDescriptionService;

// A function-local static: made on first use, with initialisation that the language makes
// thread-safe. A cloud engine is built anew on each engine call, so the session lives here instead
// of in the engine.
std::shared_ptr<net::HttpSession> sharedHttpSession() {
  static const auto session = std::make_shared<net::HttpSession>();
  return session;
}

}  // namespace

// The prefix keeps the two kinds apart even if a model id and a base URL were the same text. The
// token provider is not part of the key, so it never causes a rebuild.
std::string DirectorEngineChoice::cacheKey() const {
  if (const auto* local = std::get_if<Local>(&value)) return "local|" + local->modelID;
  return "cloud|" + std::get<Cloud>(value).baseURL;
}

// With 9 clips counted as b 2, a 2 and c 5 the text is "9 clips in the library.", then on a new
// line "By category: c 5, a 2, b 2." Without categories only the first sentence remains.
std::optional<std::string> catalogOverviewText(const catalogkit::CatalogStore::CatalogOverviewStats& stats) {
  if (stats.totalClips < 1) return std::nullopt;
  std::string text = std::to_string(stats.totalClips) + " clip" + (stats.totalClips == 1 ? "" : "s") + " in the library.";
  if (!stats.countsByCategory.empty()) {
    std::vector<std::pair<std::string, std::int64_t>> counts(stats.countsByCategory.begin(), stats.countsByCategory.end());
    // Larger counts come first and equal counts fall back to the name, so the same statistics give
    // the same text whatever order the source map has.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    text += "\nBy category: ";
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (i > 0) text += ", ";
      text += counts[i].first + " " + std::to_string(counts[i].second);
    }
    text += ".";
  }
  return text;
}

std::string directorDateText(TimePoint now, std::string_view timeZoneID) {
  using namespace std::chrono;
  // Ordered to match weekday::c_encoding, which runs from 0 for Sunday to 6 for Saturday; the
  // names are spelled out here so that no locale can change them.
  static constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
  const year_month_day day = dates::localDate(now, timeZoneID);
  // The longest text for a four-digit year falls on a Wednesday: 10 characters of date, a space
  // and 11 for the name in parentheses, 22 plus the terminator.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u (%s)", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                kWeekdays[weekday(sys_days(day)).c_encoding()]);
  return buffer;
}

MLXDescriptionService::Configuration DirectorAgentSession::descriptionConfiguration() {
  // The search services' settings are the director's: one model id leased by both.
  return MLXDescriptionService::Configuration::searchPreset();
}

DirectorAgentSession::DirectorAgentSession(PipelineService* service, std::filesystem::path databaseURL)
    : DirectorAgentSession(service, std::move(databaseURL), Environment{}) {}

// logger_ is initialised from environment_, not from the parameter, which has been moved from by
// then. Members initialise in declaration order, so environment_ must stay declared before
// logger_.
DirectorAgentSession::DirectorAgentSession(PipelineService* service, std::filesystem::path databaseURL,
                                           Environment environment)
    : service_(service),
      databaseURL_(std::move(databaseURL)),
      environment_(std::move(environment)),
      logger_(environment_.logger ? environment_.logger : std::make_shared<Logger>()),
      engineChoice_(DirectorEngineChoice::local(std::string(catalogkit::LocalEngine::defaultModelID))) {
  catalogStore_ = std::make_shared<catalogkit::CatalogStore>(databaseURL_, logger_, environment_.storeOptions);
  // Each store has its own connection: a transaction of one must never take in the other's
  // statements.
  eventStore_ = std::make_shared<catalogkit::AgentEventStore>(
      std::make_unique<catalogkit::CatalogStore>(databaseURL_, logger_, environment_.storeOptions), 0.25, 32, logger_);
  memoryStore_ = std::make_shared<catalogkit::AgentMemoryStore>(
      std::make_unique<catalogkit::CatalogStore>(databaseURL_, logger_, environment_.storeOptions), logger_);
  forwardingStore_ = std::make_shared<PartialForwardingEventStore>(eventStore_);
  embedder_ = std::make_shared<MLXDescriptionService>(descriptionConfiguration(), logger_,
                                                      catalogkit::MemoryBudgetTracker::shared(),
                                                      environment_.descriptionEnvironment);
  assetCache_ = std::make_shared<DirectorAssetCache>(databaseURL_, environment_.storeOptions, logger_);
}

DirectorAgentSession::~DirectorAgentSession() = default;

// The registry cache is left alone because its key contains the choice, so the next toolRegistry
// call sees the mismatch and rebuilds. The loop has to go since it holds the old engine.
// warmedSignatures_ also stays: returning to an earlier model builds a new engine but does not
// warm it again.
void DirectorAgentSession::setEngineChoice(DirectorEngineChoice choice) {
  if (choice.cacheKey() == engineChoice_.cacheKey()) return;
  engineChoice_ = std::move(choice);
  loop_.reset();
  loopKey_.reset();
  currentEngine_.reset();
  stepProvider_.reset();
}

void DirectorAgentSession::setResearchClient(std::shared_ptr<agent::ResearchClient> client) {
  // Must be worked out before the move below, which replaces the old pointer and empties the new
  // one.
  const bool presenceChanged = (client != nullptr) != (researchClient_ != nullptr);
  researchClient_ = std::move(client);
  if (!presenceChanged) return;
  // The loop's key says nothing about research, so without an explicit reset agentLoop would keep
  // returning a loop built with the other set of tools. The engine does not depend on the client
  // and is kept.
  registryCache_.reset();
  loop_.reset();
  loopKey_.reset();
}

std::string DirectorAgentSession::registryKey() const {
  return engineChoice_.cacheKey() + "|research=" + (researchClient_ ? "true" : "false");
}

// Also sets stepProvider_ to match what it returns: a fresh context for a cloud engine, null for
// an on-device one. A cloud call therefore replaces the context that stepProvider() hands out,
// which is why agentLoop comes here only when it has to build a loop.
std::shared_ptr<agent::InferenceEngine> DirectorAgentSession::engine(const std::string& threadHint) {
  const std::string key = engineChoice_.cacheKey();
  if (const auto* cloudChoice = std::get_if<DirectorEngineChoice::Cloud>(&engineChoice_.value)) {
    stepProvider_ = std::make_shared<cloud::TurnStepContextProvider>(threadHint, Uuid::random().toString());
    cloud::CloudEngineConfiguration configuration{cloudChoice->baseURL, kCloudContextWindow, kCloudRequestTimeoutSeconds};
    auto built = std::make_shared<cloud::CloudEngine>(
        std::move(configuration), cloudChoice->tokenProvider, stepProvider_,
        environment_.httpSession ? environment_.httpSession : sharedHttpSession());
    currentEngine_ = std::pair{key, built};
    return built;
  }
  // Reached only for an on-device choice, as the cloud branch has already returned.
  if (currentEngine_ && currentEngine_->first == key) {
    stepProvider_.reset();
    return currentEngine_->second;
  }
  const std::string& modelID = std::get<DirectorEngineChoice::Local>(engineChoice_.value).modelID;
  std::shared_ptr<agent::InferenceEngine> built =
      environment_.makeLocalEngine
          ? environment_.makeLocalEngine(modelID)
          : std::make_shared<catalogkit::LocalEngine>(modelID, "main", kLocalMaxOutputTokens);
  currentEngine_ = std::pair{key, built};
  stepProvider_.reset();
  // insert reports true only the first time a key is seen. currentEngine_ is already set here, so
  // the engine being warmed is the one later calls receive.
  if (warmedSignatures_.insert(key).second) warmUp(built);
  return built;
}

void DirectorAgentSession::defaultWarmUp(agent::InferenceEngine& engine,
                                         const std::vector<agent::AgentToolSpec>& tools) {
  if (auto* local = dynamic_cast<catalogkit::LocalEngine*>(&engine)) local->prewarm(tools);
}

// The tool specs are gathered on the calling thread, because toolRegistry reads and fills session
// members without a lock. That also fills the registry cache, which agentLoop then reuses for the
// loop itself.
void DirectorAgentSession::warmUp(const std::shared_ptr<agent::InferenceEngine>& engine) {
  std::vector<agent::AgentToolSpec> specs = toolRegistry().subset();
  auto warm = environment_.warmUp ? environment_.warmUp : defaultWarmUp;
  WorkerPool& pool = environment_.pool ? *environment_.pool : WorkerPool::shared();
  const std::shared_ptr<const Logging> logger = logger_;
  // Not awaited; a failure only means the first turn loads the model itself.
  (void)pool.submit([engine, specs = std::move(specs), warm = std::move(warm), logger] {
    try {
      warm(*engine, specs);
    } catch (const std::exception& e) {
      logger->warning([&] { return std::string("[Director] The on-device engine did not warm up: ") + e.what(); });
    }
  });
}

// On the cloud path summaries go through the engine passed in; on the device that argument is
// unused and the summariser is made from the model id alone.
std::shared_ptr<agent::Summarizer> DirectorAgentSession::makeSummarizer(
    const std::shared_ptr<agent::InferenceEngine>& engine) {
  // The cloud engine assembles the thread's prompts itself and needs to know whose they are.
  if (engineChoice_.isCloud()) {
    return std::make_shared<agent::EngineSummarizer>(engine, kSummaryTranscriptCharacters, std::string(kAgentID));
  }
  const std::string& modelID = std::get<DirectorEngineChoice::Local>(engineChoice_.value).modelID;
  if (environment_.makeLocalSummarizer) return environment_.makeLocalSummarizer(modelID);
  return std::make_shared<catalogkit::LocalSummarizer>(modelID, "main", kLocalSummaryOutputTokens,
                                                        kSummaryTranscriptCharacters);
}

// An on-device loop serves every thread, while a cloud loop belongs to one, since its step context
// was built with the thread hint. Going from thread t1 to t2 on the cloud changes the key's ending
// from "|t1" to "|t2" and rebuilds; on the device the key stays the same and the loop is returned
// at once.
std::shared_ptr<agent::AgentLoop> DirectorAgentSession::agentLoop(const std::string& threadHint) {
  std::string key = engineChoice_.cacheKey();
  if (engineChoice_.isCloud()) key += "|" + threadHint;
  if (loop_ && loopKey_ == key) return loop_;

  agent::AgentLoop::Collaborators c;
  // Comes before makeSummarizer, which needs the finished engine.
  c.engine = engine(threadHint);
  c.registry = toolRegistry();
  auto summarizer = makeSummarizer(c.engine);
  c.dynamicContext = makeDynamicContext();
  c.host = agent::HostEnvironment::current();
  c.toolSelector = std::make_shared<agent::KeywordToolSelector>(
      agent::KeywordToolSelector::KeywordTable{}, std::set<std::string, std::less<>>{"remember", "update_working_notes"});
  c.store = forwardingStore_;
  c.condenser = agent::Condenser(std::move(summarizer), logger_.get());
  c.memory = memoryStore_;
  if (!engineChoice_.isCloud()) c.broker = broker_;
  c.agentID = std::string(kAgentID);
  // Loop and key are replaced only once every collaborator exists, so an exception on the way
  // leaves the previous loop paired with its own key.
  loop_ = std::make_shared<agent::AgentLoop>(std::move(c));
  loopKey_ = std::move(key);
  return loop_;
}

Future<void> DirectorAgentSession::refreshSearchAssets() {
  WorkerPool& pool = environment_.pool ? *environment_.pool : WorkerPool::shared();
  return pool.submit([cache = assetCache_] { cache->refresh(); });
}

// Made once and kept across changes of engine and research client, as nothing in it depends on
// either.
std::shared_ptr<catalogkit::CatalogToolServices> DirectorAgentSession::toolServices() {
  if (toolServices_) return toolServices_;
  // Held weakly so that tools outliving the session do not keep the cache alive; the provider then
  // returns null.
  std::weak_ptr<DirectorAssetCache> cache = assetCache_;
  catalogkit::CatalogToolServices::SharedAssetProvider assets =
      [cache]() -> std::shared_ptr<const std::vector<catalogkit::VideoAsset>> {
    const auto alive = cache.lock();
    return alive ? alive->sharedSearchAssets() : nullptr;
  };
  catalogkit::CatalogToolServices::QueryEmbedder embed = environment_.queryEmbedder;
  if (!embed) {
    embed = [embedder = embedder_](const std::string& text, std::stop_token stop) {
      return embedder->generateEmbedding(text, std::move(stop));
    };
  }
  toolServices_ = std::make_shared<catalogkit::CatalogToolServices>(catalogStore_, std::move(assets), std::move(embed),
                                                                    kLexicalWeight, kVectorWeight, logger_);
  return toolServices_;
}

// The engine choice decides the memory policy's cost class and the last argument of
// makeDirectorTools, and the research client goes into the tools, which is why registryKey
// combines the two.
agent::ToolRegistry DirectorAgentSession::toolRegistry() {
  const std::string key = registryKey();
  if (registryCache_ && registryCache_->first == key) return registryCache_->second;
  const bool cloudChoice = engineChoice_.isCloud();
  const auto services = toolServices();
  std::vector<agent::AnyAgentTool> tools = catalogkit::makeAgentTools(
      services, memoryStore_,
      agent::MemoryPolicy(cloudChoice ? agent::EngineCapabilities::CostClass::metered
                                      : agent::EngineCapabilities::CostClass::free,
                          kMemoryBlockCharacters));
  const MLXDescriptionService::Configuration configuration = descriptionConfiguration();
  // Each call makes its own description service, but all use the shared memory budget tracker and
  // the same configuration as the embedder. The captures are copies, so the generator does not
  // refer back to the session.
  auto insightGenerator = [configuration, logger = logger_, environment = environment_.descriptionEnvironment] {
    return catalogkit::onDemandDescriber(std::make_shared<MLXDescriptionService>(
        configuration, logger, catalogkit::MemoryBudgetTracker::shared(), environment));
  };
  for (auto& tool : catalogkit::makeDirectorTools(services, researchClient_, std::move(insightGenerator),
                                                  {configuration.modelIdentifier}, cloudChoice ? 3 : 1)) {
    tools.push_back(std::move(tool));
  }
  agent::ToolRegistry registry(std::move(tools));
  registryCache_ = std::pair{key, registry};
  return registry;
}

// A failed read of the overview is logged and leaves that field unset, as an empty library does,
// so the loop can still be built.
agent::DynamicContext DirectorAgentSession::makeDynamicContext() {
  agent::DynamicContext context;
  try {
    // Through the tools' lock: the session's connection takes one statement at a time.
    context.catalogOverview = catalogOverviewText(
        toolServices()->withStore([](catalogkit::CatalogStore& store) { return store.overviewStats(); }));
  } catch (const std::exception& e) {
    logger_->warning([&] { return std::string("[Director] The library overview was not read: ") + e.what(); });
  }
  // One reading of the clock serves both the date and the anchors, so they cannot fall on
  // different sides of midnight.
  const TimePoint now = std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now());
  context.date = directorDateText(now);
  context.dateAnchors = agent::DynamicContext::makeDateAnchors(now);
  return context;
}

// An exception derived from std::exception is logged inside the job and becomes an empty result,
// so a caller waiting on the future sees no report instead of an error.
Future<std::optional<catalogkit::LegacyChatMigrationReport>> DirectorAgentSession::migrateLegacyChats() {
  WorkerPool& pool = environment_.pool ? *environment_.pool : WorkerPool::shared();
  return pool.submit([store = eventStore_, logger = logger_]() -> std::optional<catalogkit::LegacyChatMigrationReport> {
    try {
      return store->migrateLegacyChat();
    } catch (const std::exception& e) {
      logger->warning([&] { return std::string("[Director] The legacy chat import failed: ") + e.what(); });
      return std::nullopt;
    }
  });
}

}  // namespace vantorel::app
