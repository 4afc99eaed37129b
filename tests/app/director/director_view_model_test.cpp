// The director view model over a real catalog file and the real agent session: its session
// set-up, the list model it publishes, and a turn with the real catalog tools end to end, whose
// thread reopens as the same messages.

#include "app/director/director_view_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <fstream>
#include <thread>

#include "agentkit/scripted_engine.h"
#include "app/director/chat_history_manager.h"
#include "app/director/director_thumbnail_store.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/store_test_support.h"
#include "director_fixture.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::EngineDelta;
using agent::testing::ScriptedEngine;
using catalogkit::VideoAsset;
using director_testing::kOptions;
using director_testing::NoResearch;
using director_testing::waitFor;

// The tests share what the base fixture hands them: the catalog path from db(), the environment,
// the scripts the engine plays back, the log, the defaults and a temporary folder.
class DirectorViewModelTest : public director_testing::DirectorFixture {};

// Choices made before a session exists are held by the view model, and configureSession() hands
// them over and clears them. Configuring again over the same file must not replace the running
// session.
TEST_F(DirectorViewModelTest, ParkedChoicesReachTheSessionOnceAndASecondConfigureKeepsIt) {
  DirectorViewModel model(nullptr, db(), environment());
  // A new conversation already holds one message, the greeting, so row counts in these tests start
  // at 1.
  EXPECT_EQ(model.conversation().searchMessages().size(), 1u);
  EXPECT_EQ(model.messages()->rowCount(), 1);
  model.setEngineChoice(DirectorEngineChoice::local("model-b"));
  // Null is a choice of its own here, "no research client", so hasPendingResearchClient() must
  // tell it apart from nothing having been set.
  model.setResearchClient(nullptr);
  ASSERT_TRUE(model.pendingEngineChoice());
  EXPECT_TRUE(model.hasPendingResearchClient());

  QSignalSpy sessions(&model, &DirectorViewModel::sessionChanged);
  model.configureSession(db());
  ASSERT_TRUE(model.agentSession());
  EXPECT_EQ(model.agentSession()->engineChoice().cacheKey(), "local|model-b");
  EXPECT_FALSE(model.agentSession()->researchClient());
  EXPECT_FALSE(model.pendingEngineChoice());
  EXPECT_FALSE(model.hasPendingResearchClient());

  // Kept only to compare addresses: the same pointer after the second configure means the same
  // session. It must not be used after resetToWelcome(), which builds another one.
  DirectorAgentSession* first = model.agentSession();
  model.setResearchClient(std::make_shared<NoResearch>());
  model.configureSession(db());
  EXPECT_EQ(model.agentSession(), first);
  EXPECT_TRUE(first->researchClient());
  // The spy was set up before the first configure, so one signal covers both calls: the second
  // announced nothing.
  EXPECT_EQ(sessions.count(), 1);

  // A catalog reset builds a new session over the new files and keeps the choices.
  model.resetToWelcome();
  ASSERT_TRUE(model.agentSession());
  EXPECT_EQ(model.agentSession()->engineChoice().cacheKey(), "local|model-b");
  EXPECT_TRUE(model.agentSession()->researchClient());
}

TEST_F(DirectorViewModelTest, AnUnopenableCatalogLeavesNoSessionAndTheTurnSaysNotReady) {
  // A folder stands where the database file should be, so SQLite cannot open it.
  fs::create_directories(tmp.file("folder.sqlite3"));
  DirectorViewModel model(nullptr, tmp.file("folder.sqlite3"), environment());
  model.configureSession(tmp.file("folder.sqlite3"));
  EXPECT_FALSE(model.agentSession());
  AppState state;
  model.send(QStringLiteral("hello"), &state, QStringLiteral("/previews"));
  // The greeting, the user's message and the not-ready reply, which is therefore at index 2. The
  // question stays visible even though no turn could run.
  EXPECT_EQ(model.messages()->rowCount(), 3);
  EXPECT_EQ(model.messages()->data(model.messages()->index(2), SearchMessageListModel::TextRole).toString().toStdString(),
            std::string(DirectorConversation::kNotReadyText));
  EXPECT_FALSE(model.isTyping());
}

// Send, streamed reasoning, a real search_footage clip list and a get_scenes scene list, the
// answer with a real beat sheet; then the thread reopens as the same texts, clips, sections and
// beat references.
TEST_F(DirectorViewModelTest, ATurnOnTheRealLoopAndToolsReopensAsTheSameMessages) {
  auto scene = [](double start, double end, std::string title) {
    VideoAsset::AIInsights::SceneSegment s;
    s.start = start;
    s.end = end;
    s.title = std::move(title);
    s.description = "d";
    return s;
  };
  // Two scenes that meet at 10 s. The section count, the scene pool size and the beat sheet's
  // 00:00-00:10 reference further down all depend on these times.
  const VideoAsset surf = clip("SurfHere.mov", {scene(0, 10, "Paddle out"), scene(10, 20, "Ride")});
  {
    // The inner block closes this store before the view model opens the same file.
    catalogkit::CatalogStore store(db(), std::make_shared<catalogkit::testing::CapturingLogger>(), kOptions);
    store.upsert(surf);
  }
  // One entry for each reply of the engine: reasoning with a search call, then a scene call, then
  // the answer. The three deltas of the first call are picked out one by one because they share a
  // list with the reasoning deltas.
  scripts = {
      {{EngineDelta{EngineDelta::Reasoning{"Looking at "}}, EngineDelta{EngineDelta::Reasoning{"clips"}},
        agent::testing::toolCallDeltas("c1", "search_footage", R"({"query":"surf"})")[0],
        agent::testing::toolCallDeltas("c1", "search_footage", R"({"query":"surf"})")[1],
        agent::testing::toolCallDeltas("c1", "search_footage", R"({"query":"surf"})")[2]},
       nullptr,
       std::nullopt,
       nullptr},
      {agent::testing::toolCallDeltas("c2", "get_scenes", R"({"clip_refs":["SurfHere"]})"), nullptr, std::nullopt, nullptr},
      {{agent::testing::textDelta("Here is "), agent::testing::textDelta("your surf.")}, nullptr, std::nullopt, nullptr},
  };
  // One beat points to a scene by clip name and time range, the other to a whole clip, so both
  // kinds of reference go through saving and reopening.
  const std::string sheet =
      R"({"brief":"Surf teaser","platform":"web","target_duration_seconds":20,"beats":[{"label":"Hook","description":"Paddle out","scene_ref":"SurfHere:00:00-00:10"},{"label":"Payoff","description":"The ride","clip_ref":"SurfHere"}]})";
  // Added to the last script, so the answer's text and the beat sheet call arrive in the same
  // reply.
  for (const auto& delta : agent::testing::toolCallDeltas("c3", "deliver_beatsheet", sheet)) scripts.back().deltas.push_back(delta);
  DirectorViewModel model(nullptr, db(), environment());
  model.configureSession(db());
  ASSERT_TRUE(model.agentSession());
  AppState state;
  state.setAssets({surf});
  QSignalSpy rows(model.messages(), &QAbstractItemModel::rowsInserted);
  model.send(QStringLiteral("Find my surf footage"), &state, QString::fromStdString(tmp.file("Previews").string()));
  EXPECT_TRUE(model.isTyping());
  ASSERT_TRUE(waitFor([&] { return !model.isTyping(); }));

  // A copy, because newChat() below empties the conversation it is later compared with.
  const std::vector<SearchMessage> live = model.conversation().searchMessages();
  std::string results;  // what the tools answered, for a failure's message
  // The join comes before results is read again, so the thread can append to it without a lock.
  std::thread([&] {
    for (const auto& e : model.agentSession()->eventStore()->loadEvents(*model.conversation().currentThreadID())) {
      if (const auto* r = std::get_if<agent::ToolResultEvent>(&e.payload)) {
        results += r->toolName + (r->isError ? " (error): " : ": ") + r->modelText + "\n";
      }
    }
  }).join();
  for (const auto& line : log->texts()) results += "log: " + line + "\n";
  // Greeting, question, reasoning and answer. This has to be an ASSERT, since the lines below
  // index up to live[3].
  ASSERT_EQ(live.size(), 4u) << live.back().text;
  EXPECT_EQ(live[1].text, "Find my surf footage");
  // The two reasoning deltas, "Looking at " and "clips", end up as one text inside a single think
  // tag.
  EXPECT_EQ(live[2].text, "<think>Looking at clips</think>");
  ASSERT_TRUE(live[2].assets);
  EXPECT_EQ(live[2].assets->front().id(), surf.id());
  ASSERT_TRUE(live[2].sections) << "the scene list joins the bubble of the turn's latest text\n" << results;
  EXPECT_EQ(live[2].sections->size(), 2u);
  EXPECT_EQ(live[3].text, "Here is your surf.");
  ASSERT_TRUE(live[3].beatRefs) << "the beat sheet joins the answer";
  EXPECT_EQ(live[3].beatRefs->size(), 2u);
  EXPECT_EQ((*live[3].beatRefs)[0].type, "scene");
  EXPECT_GE(rows.count(), 3);

  // The history list is filled some time after the turn ends, so both the page count and the rows
  // are waited for before front() is read.
  ASSERT_TRUE(waitFor([&] { return model.historyPageCount() == 1 && !model.pagedConversations().isEmpty(); }));
  const QString conversation = model.pagedConversations().front().toMap().value("id").toString();
  EXPECT_EQ(conversation, model.currentConversationId());
  EXPECT_EQ(defaults.stringValue(QString::fromLatin1(DirectorViewModel::kLastActiveChatKey)), conversation);

  model.newChat(&state);
  // Only the greeting is left, so the messages compared below must come from the stored thread and
  // not from the live turn.
  EXPECT_EQ(model.messages()->rowCount(), 1);
  model.selectConversation(conversation, &state, QStringLiteral("/previews"));
  ASSERT_TRUE(waitFor([&] { return model.currentConversationId() == conversation; }));
  // Reopened, the chat reads as it did live: the greeting, the question, the reasoning with the
  // clips and scenes it found, and the answer with its beat sheet.
  const std::vector<SearchMessage> reopened = model.conversation().searchMessages();
  ASSERT_EQ(reopened.size(), live.size());
  // Clips are compared by id and scenes by key. A message without a list gives an empty vector,
  // which lets the greeting and the question go through the same loop.
  const auto ids = [](const SearchMessage& m) {
    std::vector<Uuid> out;
    if (m.assets)
      for (const auto& c : *m.assets) out.push_back(c.id());
    return out;
  };
  const auto keys = [](const SearchMessage& m) {
    std::vector<std::string> out;
    if (m.sections)
      for (const auto& s : *m.sections) out.push_back(s.key());
    return out;
  };
  for (std::size_t i = 0; i < live.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i) + ": " + live[i].text);
    EXPECT_EQ(reopened[i].role, live[i].role);
    EXPECT_EQ(reopened[i].text, live[i].text);
    EXPECT_EQ(ids(reopened[i]), ids(live[i]));
    EXPECT_EQ(keys(reopened[i]), keys(live[i]));
    EXPECT_EQ(reopened[i].beatRefs, live[i].beatRefs);
  }
  EXPECT_EQ(reopened[0].text, DirectorConversation::kWelcomeText);
  // Reopening also refills the pool of scenes, here with both scenes of the one clip.
  EXPECT_EQ(model.conversation().scenePool().size(), 2u);
}

// A research client that records what would have left the machine.
struct RecordingResearch final : agent::ResearchClient {
  agent::ResearchResult research(const std::string& question, const std::optional<std::string>&, std::stop_token) override {
    // The lock lets the test read the questions while a turn may be calling research() from
    // another thread; sent() returns a copy for the same reason.
    std::lock_guard lock(mutex);
    questions.push_back(question);
    return {"Short vertical cuts trend.", {}};
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex);
    return questions;
  }
  std::mutex mutex;
  std::vector<std::string> questions;
};

// Under the on-device engine the online research asks first, showing the model's question word
// for word; a refusal sends nothing and tells the model so, an approval sends the question.
TEST_F(DirectorViewModelTest, OnDeviceResearchAsksFirstAndARefusalSendsNothing) {
  const std::string question = "What surf reel styles trend this month?";
  struct Case {
    bool allow;
    std::size_t sent;
    std::string resultText;
  };
  // The text is what the model must be told: the refusal in the first case, the client's fixed
  // answer in the second.
  for (const Case& c : {Case{false, 0, "The user did not approve research_online (denied)."},
                        Case{true, 1, "Short vertical cuts trend."}}) {
    SCOPED_TRACE(c.allow ? "allowed" : "refused");
    // The pieces join to {"question":"What surf reel styles trend this month?"}. The question is
    // pasted in unescaped, so it must not contain quotes or backslashes.
    scripts = {{agent::testing::toolCallDeltas("r1", "research_online", R"({"question":")" + question + R"("})"), nullptr,
                std::nullopt, nullptr},
               {{agent::testing::textDelta("Done.")}, nullptr, std::nullopt, nullptr}};
    DirectorViewModel model(nullptr, db(), environment());
    model.configureSession(db());
    ASSERT_TRUE(model.agentSession());
    auto research = std::make_shared<RecordingResearch>();
    model.setResearchClient(research);
    AppState state;
    model.send(QStringLiteral("look up what trends online"), &state, QString::fromStdString(tmp.file("Previews").string()));
    // The turn stops here until answerPermission() is called, so the checks that follow see the
    // question on show and nothing sent yet.
    ASSERT_TRUE(waitFor([&] { return model.hasPendingPermission(); }));
    EXPECT_EQ(model.pendingPermissionQuestion().toStdString(), question);
    EXPECT_TRUE(research->sent().empty());

    // Created after the request has appeared, so it counts only the change that the answer causes.
    QSignalSpy asks(&model, &DirectorViewModel::pendingPermissionChanged);
    model.answerPermission(c.allow);
    EXPECT_FALSE(model.hasPendingPermission());
    EXPECT_GE(asks.count(), 1);
    ASSERT_TRUE(waitFor([&] { return !model.isTyping(); }));
    EXPECT_EQ(research->sent().size(), c.sent);
    // After a refusal the list is empty and has no element 0 to read.
    if (c.sent) {
      EXPECT_EQ(research->sent()[0], question);
    }

    std::optional<agent::ToolResultEvent> result;
    std::thread([&] {
      for (const auto& e : model.agentSession()->eventStore()->loadEvents(*model.conversation().currentThreadID())) {
        // The event is copied out because the loaded list ends with the loop.
        if (const auto* r = std::get_if<agent::ToolResultEvent>(&e.payload); r && r->toolName == "research_online") result = *r;
      }
    }).join();
    ASSERT_TRUE(result);
    EXPECT_NE(result->modelText.find(c.resultText), std::string::npos) << result->modelText.str();
  }
}

}  // namespace
}  // namespace vantorel::app
