// The director's agent session over a real catalog file: which engine, registry and loop it
// keeps for which choice, the dynamic context, the clips it hands the tools, a scripted turn with
// the real tools on its loop, the legacy import, and a cloud turn on a loopback agent endpoint.

#include "app/director/director_agent_session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <clocale>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "agentkit/scripted_engine.h"
#include "app/director/director_token_adapter.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/store_test_support.h"
#include "loopback_server.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using agent::AgentEvent;
using agent::testing::ScriptedEngine;
using catalogkit::VideoAsset;
using namespace std::chrono_literals;

// Stores opened directly by a test and the sessions under test use the same options on the same
// catalog file.
const catalogkit::CatalogStore::Options kOptions{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER};

// Builds a catalog entry only; no file is written, so a clip counts as absent from this machine
// until a test creates its file. The id is random at each call, while duration and date are fixed.
// The embedding is given by hand, so no model is needed.
VideoAsset clip(const fs::path& file, VideoAsset::Category category, std::string summary, std::vector<float> embedding) {
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  insights.summary = std::move(summary);
  insights.embedding = std::move(embedding);
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 30.0;
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file.string()), file.filename().string(), std::nullopt,
                    metadata, insights, category, *dates::parseIso8601("2026-03-10T12:00:00Z"));
}

// Runs `work` on a thread of its own, as the view model does: the GUI thread never blocks on a turn.
template <typename F>
auto offMain(F work) {
  // The result is default-constructed and then assigned, so `work` must return a type that allows
  // both, and never void. join() makes the write visible before the return. An exception that
  // escapes `work` would end the process.
  decltype(work()) out;
  std::thread([&] { out = work(); }).join();
  return out;
}

// Polls instead of blocking, and runs pending Qt events on each round so that work queued to this
// thread can go ahead. The condition is tested before the deadline, so one that already holds
// returns at once.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// For tests where only the identity of the token source matters and no request is sent.
struct NamedToken final : cloud::AccessTokenProviding {
  std::string fetchAccessToken(std::stop_token) override { return "unused"; }
};

class DirectorAgentSessionTest : public ::testing::Test {
 protected:
  fs::path db() const { return tmp.file("catalog.sqlite3"); }

  // Next on-device engines play these scripts.
  DirectorAgentSession::Environment environment() {
    DirectorAgentSession::Environment env;
    env.logger = logger;
    env.storeOptions = kOptions;
    // The callbacks capture the fixture, which outlives the sessions because these are locals of
    // the test bodies. `scripts` is read when an engine is built, so a test has to fill it before
    // that.
    env.makeLocalEngine = [this](const std::string& modelID) {
      std::lock_guard lock(mutex);
      builtModels.push_back(modelID);
      auto engine = std::make_shared<ScriptedEngine>(scripts);
      engines.push_back(engine);
      return engine;
    };
    env.warmUp = [this](agent::InferenceEngine&, const std::vector<agent::AgentToolSpec>& tools) {
      std::lock_guard lock(mutex);
      // Both values change under one lock. A test that has seen the count through warmUpCount()
      // can therefore read warmedTools afterwards without taking the lock itself.
      ++warmUps;
      warmedTools = tools.size();
    };
    // Every query gets the same vector, which equals the embedding of two of the surf clips, so
    // the search is repeatable.
    env.queryEmbedder = [](const std::string&, std::stop_token) { return std::vector<float>{1, 0, 0, 0}; };
    return env;
  }
  int warmUpCount() {
    std::lock_guard lock(mutex);
    return warmUps;
  }
  // Keeps the registry's order, so comparing the result checks the order of the tools as well as
  // their presence.
  std::vector<std::string> toolNames(DirectorAgentSession& session) {
    std::vector<std::string> names;
    for (const auto& spec : session.toolRegistry().subset()) names.push_back(spec.name);
    return names;
  }

  // Declared first and thus destroyed last: the folder outlasts the other members.
  catalogkit::testing::TempFolder tmp;
  std::shared_ptr<catalogkit::testing::CapturingLogger> logger = std::make_shared<catalogkit::testing::CapturingLogger>();
  std::mutex mutex;
  std::vector<ScriptedEngine::Script> scripts;
  std::vector<std::string> builtModels;
  std::vector<std::shared_ptr<ScriptedEngine>> engines;
  int warmUps = 0;
  std::size_t warmedTools = 0;
};

TEST_F(DirectorAgentSessionTest, AnUnopenableCatalogThrowsAndNoSessionExists) {
  // A folder in the place of the database file is something SQLite can't open, whatever rights the
  // test runs with.
  fs::create_directories(tmp.file("folder.sqlite3"));
  EXPECT_ANY_THROW(DirectorAgentSession(nullptr, tmp.file("folder.sqlite3"), environment()));
}

TEST_F(DirectorAgentSessionTest, LocalThreadsShareOneLoopAndCloudThreadsGetTheirOwn) {
  DirectorAgentSession session(nullptr, db(), environment());
  // The choice that holds before anyone has set one; the key is the kind, a bar and the model id.
  EXPECT_EQ(session.engineChoice().cacheKey(), "local|mlx-community/gemma-4-e4b-it-8bit");

  const auto first = session.agentLoop("A");
  // The thread's name is no part of the local key, so both threads get the same loop and the
  // engine is built once.
  EXPECT_EQ(session.agentLoop("B"), first);
  EXPECT_EQ(session.loopKey(), "local|mlx-community/gemma-4-e4b-it-8bit");
  EXPECT_FALSE(session.stepProvider());
  EXPECT_EQ(builtModels, (std::vector<std::string>{"mlx-community/gemma-4-e4b-it-8bit"}));
  // The warm-up runs on a worker, so agentLoop() returning does not mean that it is done.
  ASSERT_TRUE(waitFor([&] { return warmUpCount() == 1; }));
  // Twelve are the seven catalog tools and five director tools that the registry test lists.
  EXPECT_EQ(warmedTools, 12u);  // every tool of the registry

  auto provider = std::make_shared<NamedToken>();
  session.setEngineChoice(DirectorEngineChoice::cloud("https://agent.example/v1", provider));
  // Changing the choice drops the loop at once; the next agentLoop() call builds the new one.
  EXPECT_FALSE(session.loop());
  const auto cloudA = session.agentLoop("A");
  const auto stepsA = session.stepProvider();
  ASSERT_TRUE(stepsA);
  // A cloud key ends with the thread, so "A" and "B" differ and each gets its own loop and step
  // provider.
  EXPECT_EQ(session.loopKey(), "cloud|https://agent.example/v1|A");
  const auto cloudB = session.agentLoop("B");
  EXPECT_NE(cloudB, cloudA);
  EXPECT_NE(session.stepProvider(), stepsA);
  EXPECT_NE(session.engine("C"), session.engine("C"));  // a cloud engine is built anew each time

  // The same URL with another token source changes nothing, the source included.
  const auto loopBefore = session.loop();
  session.setEngineChoice(DirectorEngineChoice::cloud("https://agent.example/v1", std::make_shared<NamedToken>()));
  // The choices are compared by their key, and the token source is not in it. The running loop
  // therefore stays, and so does the first provider, which the next check confirms.
  EXPECT_EQ(session.loop(), loopBefore);
  EXPECT_EQ(std::get<DirectorEngineChoice::Cloud>(session.engineChoice().value).tokenProvider, provider);

  // Back to the same model: a new engine, no second warm-up.
  session.setEngineChoice(DirectorEngineChoice::local("mlx-community/gemma-4-e4b-it-8bit"));
  EXPECT_FALSE(session.stepProvider());
  session.agentLoop("A");
  // The move to the cloud let the first engine go, so returning builds a second one for the same
  // model.
  EXPECT_EQ(builtModels.size(), 2u);
  // The record of what has been warmed outlives the engine, which is why the rebuilt one starts no
  // second warm-up.
  EXPECT_EQ(session.warmedSignatures(), (std::set<std::string>{"local|mlx-community/gemma-4-e4b-it-8bit"}));
  // A second warm-up would start on a worker within microseconds; its absence has no signal, so
  // the watch is bounded.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(warmUpCount(), 1);
  EXPECT_EQ(session.engine("x"), session.engine("y"));  // the on-device engine stays while its key holds
}

TEST_F(DirectorAgentSessionTest, TheRegistryFollowsTheChoiceAndWhetherThereIsAResearchClient) {
  DirectorAgentSession session(nullptr, db(), environment());
  const std::vector<std::string> catalogTools = {"search_footage", "get_scenes",       "get_catalog_overview",
                                                 "find_similar",   "deliver_beatsheet", "remember",
                                                 "update_working_notes"};
  const std::vector<std::string> directorTools = {"scout_footage", "analyze_clip", "deliver_script",
                                                  "deliver_storyboard", "deliver_content_plan"};
  std::vector<std::string> expected = catalogTools;
  expected.insert(expected.end(), directorTools.begin(), directorTools.end());
  EXPECT_EQ(toolNames(session), expected);
  // The registry has a key of its own: the choice's key plus whether a research client is set.
  EXPECT_EQ(session.registryKey(), "local|mlx-community/gemma-4-e4b-it-8bit|research=false");

  // Builds a loop, so that setting the client below has one to drop.
  const auto loop = session.agentLoop("A");
  struct Research final : agent::ResearchClient {
    agent::ResearchResult research(const std::string&, const std::optional<std::string>&, std::stop_token) override {
      return {};
    }
  };
  auto client = std::make_shared<Research>();
  session.setResearchClient(client);
  EXPECT_FALSE(session.loop());
  EXPECT_EQ(session.registryKey(), "local|mlx-community/gemma-4-e4b-it-8bit|research=true");
  std::vector<std::string> withResearch = catalogTools;
  // The research tool belongs between the two groups, not at the end of the list.
  withResearch.push_back("research_online");
  withResearch.insert(withResearch.end(), directorTools.begin(), directorTools.end());
  EXPECT_EQ(toolNames(session), withResearch);

  // One client replacing another keeps the loop; dropping the client drops it.
  const auto withClient = session.agentLoop("A");
  session.setResearchClient(std::make_shared<Research>());
  // The key records only that a client exists, not which one, so a swap leaves the key and the
  // loop alone.
  EXPECT_EQ(session.loop(), withClient);
  session.setResearchClient(nullptr);
  EXPECT_FALSE(session.loop());
  EXPECT_EQ(toolNames(session), expected);

  session.setEngineChoice(DirectorEngineChoice::cloud("https://agent.example/v1", std::make_shared<NamedToken>()));
  // Unlike the loop's key, the registry's holds no thread: cloud threads have separate loops but
  // the same set of tools.
  EXPECT_EQ(session.registryKey(), "cloud|https://agent.example/v1|research=false");
  EXPECT_EQ(toolNames(session), expected);
}

TEST_F(DirectorAgentSessionTest, TheDynamicContextNamesTheLibraryByCategoryAndTodayInEnglish) {
  // An empty library gives no overview rather than "0 clips", and one clip takes the singular. In
  // the last row the larger counts come first, and A-Roll stands before Interview at two each
  // although an interview was stored first.
  const struct {
    std::vector<VideoAsset::Category> clips;
    std::optional<std::string> overview;
  } rows[] = {
      {{}, std::nullopt},
      {{VideoAsset::Category::bRoll}, "1 clip in the library.\nBy category: B-Roll 1."},
      {{VideoAsset::Category::interview, VideoAsset::Category::aRoll, VideoAsset::Category::bRoll,
        VideoAsset::Category::interview, VideoAsset::Category::aRoll},
       "5 clips in the library.\nBy category: A-Roll 2, Interview 2, B-Roll 1."},
  };
  int n = 0;
  for (const auto& row : rows) {
    // A new file for each row, so the clips of one row can't add to the counts of the next.
    const fs::path file = tmp.file("ctx" + std::to_string(n++) + ".sqlite3");
    {
      // The inner scope closes this store before the session opens the same file.
      catalogkit::CatalogStore store(file, logger, kOptions);
      int i = 0;
      for (auto category : row.clips) store.upsert(clip(tmp.file("c" + std::to_string(i++) + ".mov"), category, "x", {}));
    }
    DirectorAgentSession session(nullptr, file, environment());
    EXPECT_EQ(session.makeDynamicContext().catalogOverview, row.overview);
  }
  // Without category counts the second line is left out altogether.
  EXPECT_EQ(catalogOverviewText({3, {}, {}, {}, {}, {}}), "3 clips in the library.");

  // A failing overview read leaves the overview out.
  DirectorAgentSession broken(nullptr, db(), environment());
  // The table is renamed only after the session has opened, so construction succeeds and just the
  // later read fails.
  catalogkit::CatalogStore(db(), logger, kOptions).database()->exec("ALTER TABLE videos RENAME TO moved;");
  const agent::DynamicContext context = broken.makeDynamicContext();
  EXPECT_FALSE(context.catalogOverview);
  // The failure costs the overview alone: the call does not throw, and date and anchors are still
  // filled in below.
  EXPECT_TRUE(context.memoryBlocks.empty());
  EXPECT_FALSE(context.platformDefaultsOverride);
  ASSERT_TRUE(context.date);
  // The date is today's, so only its form can be checked: ISO date, then an English weekday in
  // brackets.
  EXPECT_TRUE(std::regex_match(*context.date,
                               std::regex(R"(\d{4}-\d{2}-\d{2} \((Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day\))")))
      << *context.date;
  EXPECT_TRUE(context.dateAnchors && context.dateAnchors->starts_with("Yesterday: "));

  // The weekday stays English whatever the process locale.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Where this locale is not installed, the call changes nothing and the checks below run under
  // the previous one.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  const TimePoint day = *dates::parseIso8601("2026-12-17T10:00:00Z");
  EXPECT_EQ(directorDateText(day, "UTC"), "2026-12-17 (Thursday)");
  // Kiritimati is 14 hours ahead of UTC, so 10:00 on the 17th is exactly midnight on the 18th
  // there. The weekday has to follow the zone's date, not the UTC one.
  EXPECT_EQ(directorDateText(day, "Pacific/Kiritimati"), "2026-12-18 (Friday)");
  // The saved name was copied into a string because a later setlocale call may overwrite the
  // storage behind the pointer it returned.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(DirectorAgentSessionTest, TheDescriptionConfigurationIsTheDirectorsTable) {
  // A static call, so the table can be read with no session or catalog. The checks below pin its
  // values one by one, and a deliberate change to the table has to be made here as well.
  const auto c = DirectorAgentSession::descriptionConfiguration();
  EXPECT_EQ(c.modelIdentifier, "mlx-community/gemma-4-e4b-it-8bit");
  EXPECT_FALSE(c.drafterModelIdentifier);
  EXPECT_FLOAT_EQ(c.temperature, 0.7f);
  EXPECT_FLOAT_EQ(c.topP, 0.8f);
  EXPECT_EQ(c.maxGeneratedTokens, 6144);
  EXPECT_FLOAT_EQ(c.repetitionPenalty, 1.0f);
  EXPECT_FALSE(c.systemPrompt.empty());
  // The prompt's wording is free to change, but this placeholder has to remain in it.
  EXPECT_NE(c.formatterPrompt.find("{{SAFE_END_TIMECODE}}"), std::string::npos);
  EXPECT_EQ(c.userPromptPrefix, "");
  EXPECT_EQ(c.embeddingModelIdentifier, "mlx-community/Qwen3-Embedding-4B-4bit-DWQ");
  EXPECT_EQ(c.embeddingDocumentPrefix, "passage:");
  EXPECT_TRUE(c.embeddingNormalize && c.embeddingApplyLayerNorm);
  EXPECT_EQ(c.embeddingFallbackStrategy, catalogkit::MLXDescriptionService::EmbeddingFallbackStrategy::none);
  EXPECT_EQ(c.videoMaxPixels, 640000);
  EXPECT_EQ(std::tuple(c.videoFPS, c.minVideoFPS, c.maxVideoFPS), std::tuple(1.0, 0.05, 2.0));
  EXPECT_TRUE(c.enableChunking);
  EXPECT_EQ(std::tuple(c.chunkDuration, c.chunkOverlap, c.maxChunkCount), std::tuple(120.0, 10.0, 500));
  EXPECT_FALSE(c.temporalStrideFPS);
  EXPECT_EQ(c.patchMultiple, 32);
  EXPECT_EQ(std::tuple(c.frameBatchDuration, c.maxFramesPerBatch), std::tuple(30.0, 8));
  EXPECT_EQ(std::tuple(c.maxConcurrentChunkProcessors, c.maxConcurrentChunkExports, c.maxConcurrentInferences),
            std::tuple(1, 1, 1));
  EXPECT_EQ(c.minSystemFreeMemoryForParallelProcessing, 3221225472ull);
  EXPECT_EQ(c.chunkExportStrategy, catalogkit::MLXDescriptionService::ChunkExportStrategy::framesOnly);
  EXPECT_FALSE(c.enableFormatterDebugLogs);
  EXPECT_FALSE(c.previewsRoot);
  EXPECT_EQ(c.previewFrameCount, 6);
  EXPECT_EQ(c.minimumSceneDuration, 4.0);
}

// A director turn on the session's loop with the real tools over the catalog file: only the clip
// on this machine and the proxied one are found, and the thread's events are in the catalog.
TEST_F(DirectorAgentSessionTest, AScriptedTurnWithTheRealToolsWritesItsEvents) {
  // The three clips are close in name, summary and embedding, so whether each can be reached
  // decides which are found, not how well it matches.
  const VideoAsset here = clip(tmp.file("SurfHere.mov"), VideoAsset::Category::aRoll, "Surfer riding a wave", {1, 0, 0, 0});
  const VideoAsset missing =
      clip(tmp.file("SurfGone.mov"), VideoAsset::Category::aRoll, "Surfer riding a wave at dusk", {1, 0, 0, 0});
  const VideoAsset proxied =
      clip(tmp.file("SurfProxy.mov"), VideoAsset::Category::bRoll, "Surf school on the beach", {0.9f, 0.1f, 0, 0});
  {
    catalogkit::CatalogStore store(db(), logger, kOptions);
    for (const auto& c : {here, missing, proxied}) store.upsert(c);
  }
  // Only this clip gets a file, and a single character is enough for it to exist. The proxied clip
  // has no file either and is reachable only through its id, set below.
  std::ofstream(tmp.file("SurfHere.mov")) << "x";
  // One script for each step of the turn: the first asks for the search tool, the second answers
  // in two text pieces without a tool call, which ends the turn.
  scripts = {
      {agent::testing::toolCallDeltas("c1", "search_footage", R"({"query":"surf"})"), nullptr, std::nullopt, nullptr},
      {{agent::testing::textDelta("Two "), agent::testing::textDelta("surf clips.")}, nullptr, std::nullopt, nullptr},
  };
  DirectorAgentSession session(nullptr, db(), environment());
  session.setLightweightCount(3);
  session.setProxyClipIDs({proxied.id()});
  // Atomic, because the turn runs on another thread than the test.
  std::atomic<int> partials = 0;
  session.forwardingStore()->setOnPartial([&](const AgentEvent&) { ++partials; });

  const std::string thread = Uuid::random().toString();
  const auto loop = session.agentLoop(thread);
  // Set before run(), so that the turn starts with the catalog's present state.
  loop->setDynamicContext(session.makeDynamicContext());
  const std::vector<AgentEvent> streamed = offMain([&] {
    auto stream = loop->run(agent::AgentThreadID{thread}, "Find my surf footage");
    // The stream is read to its end; the expectations below need the complete turn.
    std::vector<AgentEvent> events;
    while (auto e = stream.next()) events.push_back(*e);
    return events;
  });

  // Copied out of the loop. If there were several results the last would win, but the script asks
  // for one.
  std::optional<agent::ToolResultEvent> result;
  for (const auto& e : streamed) {
    if (const auto* r = std::get_if<agent::ToolResultEvent>(&e.payload)) result = *r;
  }
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->isError) << result->modelText;
  EXPECT_NE(result->modelText.find("SurfHere"), std::string::npos) << result->modelText;
  EXPECT_NE(result->modelText.find("SurfProxy"), std::string::npos) << result->modelText;
  // SurfGone is in the catalog and fits the query, but it has neither a file nor a proxy, so the
  // model must not hear of it.
  EXPECT_EQ(result->modelText.find("SurfGone"), std::string::npos) << result->modelText;
  // back() is valid here: a result was found above, so the list can't be empty.
  const auto* end = std::get_if<AgentEvent::TurnEnd>(&streamed.back().payload);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->reason, agent::StopReason{agent::StopReason::NaturalText{}});
  EXPECT_GT(partials.load(), 0);

  std::vector<AgentEvent::Payload> stored;
  for (const auto& e : offMain([&] { return session.eventStore()->loadEvents(agent::AgentThreadID{thread}); })) {
    stored.push_back(e.payload);
  }
  std::vector<AgentEvent::Payload> sent;
  for (const auto& e : streamed) sent.push_back(e.payload);
  // Only the payloads are compared, in order; ids and timestamps of the events are not part of
  // this check.
  EXPECT_EQ(stored, sent);
  ASSERT_EQ(offMain([&] { return session.eventStore()->listThreads(); }).size(), 1u);
  EXPECT_EQ(session.assetCache().cacheCount(), 3);

  // The clip's file gone: the tools see it once the session has looked at the files again on the
  // pool, as the view model has it do when a turn starts.
  std::filesystem::remove(tmp.file("SurfHere.mov"));
  // Deleting the file changes nothing yet: the session answers from its last look at the files, so
  // both clips are still listed.
  EXPECT_EQ(session.searchAssets().size(), 2u);
  offMain([&] {
    // get() waits until the new look is done; without it the list below could still be the old
    // one. The lambda returns true only because offMain needs a value.
    session.refreshSearchAssets().get();
    return true;
  });
  const std::vector<VideoAsset> left = session.searchAssets();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id(), proxied.id());
}

TEST_F(DirectorAgentSessionTest, TheLegacyChatTablesAreImportedOnce) {
  const Uuid conversation = Uuid::random();
  {
    catalogkit::CatalogStore store(db(), logger, kOptions);
    const TimePoint t = *dates::parseIso8601("2025-02-01T10:00:00Z");
    // The conversation is stored before the messages that refer to it.
    store.upsertChatConversation({conversation, "Old teaser", "preview", t, t});
    store.upsertChatMessage({Uuid::random(), conversation, "user", "Find sunsets", "[]", "[]", "[]", t});
    // One second later than the question, so the two messages have a definite order.
    store.upsertChatMessage({Uuid::random(), conversation, "assistant", "Here are two.", "[]", "[]", "[]", t + 1s});
  }
  DirectorAgentSession session(nullptr, db(), environment());
  // The import hands back a future, and waiting for it happens off the test's own thread.
  const auto first = offMain([&] { return session.migrateLegacyChats().get(); });
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->skipped);
  EXPECT_EQ(first->migratedConversations, 1);
  EXPECT_EQ(first->migratedMessages, 2);
  const auto threads = offMain([&] { return session.eventStore()->listThreads(); });
  ASSERT_EQ(threads.size(), 1u);
  // The thread takes over the conversation's id, so references to the old conversation still find
  // it.
  EXPECT_EQ(threads[0].id.rawValue, conversation.toString());
  EXPECT_EQ(threads[0].title, "Old teaser");
  const auto second = offMain([&] { return session.migrateLegacyChats().get(); });
  ASSERT_TRUE(second);
  // The second call still gives a report, marked as skipped. No report at all means failure, as
  // the last check shows.
  EXPECT_TRUE(second->skipped);

  // A failing import gives no report.
  catalogkit::CatalogStore(db(), logger, kOptions).database()->exec("DROP TABLE agent_migrations;");
  DirectorAgentSession again(nullptr, db(), environment());
  // Dropped again now that the session is open, so the import finds no table whatever opening the
  // session did about it.
  catalogkit::CatalogStore(db(), logger, kOptions).database()->exec("DROP TABLE agent_migrations;");
  EXPECT_FALSE(offMain([&] { return again.migrateLegacyChats().get(); }));
}

// A cloud turn over a loopback agent endpoint: the token is asked for at every request, so a
// token that changed between turns is the one sent; the token never reaches the log.
TEST_F(DirectorAgentSessionTest, ACloudTurnSendsTheCurrentTokenOfEachRequest) {
  // Declared before the session, so the server is still there while the session is being
  // destroyed.
  net::testing::LoopbackServer server;
  const auto answer = [&] {
    using S = net::testing::LoopbackServer;
    // One scripted reply: the head, a single event with the whole answer, the closing chunk, and
    // the end of the connection. Each turn uses up one, so answer() has to be called before each.
    server.enqueue({S::send(S::chunkedHead(200, {"Content-Type: text/event-stream"})),
                    S::send(S::chunk("event: message\ndata: {\"text\":\"Done.\"}\n\n")), S::send(S::lastChunk()),
                    S::close()});
  };
  std::string currentToken = "tok-first-7Qz";
  std::mutex tokenMutex;
  // Reads the token by reference at each call instead of keeping a copy. The string and its mutex
  // are declared earlier and so outlive the adapter; the lock is needed because requests run off
  // the test's thread.
  auto adapter = std::make_shared<DirectorTokenAdapter>([&](std::stop_token) {
    std::lock_guard lock(tokenMutex);
    return currentToken;
  });
  DirectorAgentSession session(nullptr, db(), environment());
  session.setEngineChoice(DirectorEngineChoice::cloud(server.url("/v1"), adapter));

  const auto runTurn = [&](const std::string& thread) {
    const auto loop = session.agentLoop(thread);
    // Has to come after agentLoop(), since the step provider exists only once a cloud loop has
    // been built. Every turn gets a fresh id.
    session.stepProvider()->resetTurn(Uuid::random().toString());
    return offMain([&] {
      auto stream = loop->run(agent::AgentThreadID{thread}, "Plan a teaser");
      std::optional<agent::StopReason> reason;
      // Reads the stream to its end. The reason stays empty if no turn end arrives, and the
      // comparison below then fails.
      while (auto e = stream.next()) {
        if (const auto* end = std::get_if<AgentEvent::TurnEnd>(&e->payload)) reason = end->reason;
      }
      return reason;
    });
  };
  answer();
  EXPECT_EQ(runTurn("T1"), agent::StopReason{agent::StopReason::NaturalText{}});
  {
    std::lock_guard lock(tokenMutex);
    // The token changes between two turns of the same thread, with no new choice set, so a token
    // stored at the first request would show up in the second.
    currentToken = "tok-second-9Wx";
  }
  answer();
  EXPECT_EQ(runTurn("T1"), agent::StopReason{agent::StopReason::NaturalText{}});

  const auto requests = server.requests();
  // Two turns without tool calls make exactly one request each.
  ASSERT_EQ(requests.size(), 2u);
  // The endpoint's own path is added to the base URL that the choice was given.
  EXPECT_EQ(requests[0].target, "/v1/agent");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-first-7Qz");
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer tok-second-9Wx");
  EXPECT_NE(requests[0].body.find("T1"), std::string::npos);
  // Both tokens begin with "tok-", so one search over the captured log covers them both.
  for (const auto& line : logger->texts()) EXPECT_EQ(line.find("tok-"), std::string::npos) << line;
}

}  // namespace
}  // namespace vantorel::app
