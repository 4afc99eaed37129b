// Text embeddings of the description service: the hash fallback, prefixes, the one load of the
// tiny Qwen3 embedding checkpoint served by a loopback hub, and its vectors beside mlx-lm's.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "catalogkit/describe/embedding_container.h"
#include "description_test_support.h"
#include "embedding/tiny_embedding.h"
#include "oracle.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/lm/embedding/embedding_model.h"
#include "platform/lm/tokenizer/tokenizer.h"
#include "../models/served_models.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using testing::ServiceFixture;
using Strategy = MLXDescriptionService::EmbeddingFallbackStrategy;

constexpr const char* kEmbedder = "org/tiny-embedding";

// Pins the settings that shape the embedded text and its vector, so a test changes only what it is
// about and does not depend on the defaults of the pipeline settings.
MLXDescriptionService::Configuration embeddingSettings(std::string id, Strategy strategy = Strategy::hash) {
  auto c = testing::pipelineSettings();
  c.embeddingModelIdentifier = std::move(id);
  c.embeddingDocumentPrefix = "";
  c.embeddingNormalize = true;
  c.embeddingApplyLayerNorm = false;
  c.embeddingFallbackStrategy = strategy;
  return c;
}

// Counts the lines that begin with `start`; the same words further along a line do not count.
// Lines from the whole test are included, so expected numbers add up over successive calls.
int countLines(const testing::RecordingLogger& logger, const std::string& start) {
  int n = 0;
  for (const auto& line : logger.lines()) n += line.text.rfind(start, 0) == 0;
  return n;
}

// Runs over the length of `a`, so `b` must be at least as long; the caller asserts equal sizes
// first. Sums are kept in double to limit rounding. A zero vector would give 0/0, a NaN, which
// fails the caller's comparison instead of passing it.
double cosine(const std::vector<float>& a, const std::vector<double>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += double(a[i]) * a[i];
    nb += b[i] * b[i];
  }
  return dot / std::sqrt(na * nb);
}

TEST(HashEmbedding, EightFloatsOfTheTextsDigest) {
  const std::vector<float> abc{0.2319f, 0.065f, 0.5486f, 0.3091f, 0.1619f, 0.1116f, 0.2833f, 0.1821f};
  EXPECT_EQ(MLXDescriptionService::hashEmbedding("abc"), abc);
  // Text that is not valid UTF-8 yields an empty vector, not an error.
  EXPECT_TRUE(MLXDescriptionService::hashEmbedding("\xff\xfe").empty());  // not UTF-8

  ServiceFixture f;
  struct Case {
    std::string name;
    Strategy strategy;
    std::string text;
    bool query;
    std::vector<float> expected;
  };
  const std::vector<Case> cases{
      {"document", Strategy::hash, "abc", false, abc},
      {"white space around", Strategy::hash, "  \n abc\t\n", false, abc},
      {"a query's prefix is not hashed", Strategy::hash, "abc", true, abc},
      {"blank", Strategy::hash, " \n\t ", false, {}},
      {"no fallback", Strategy::none, "abc", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = embeddingSettings("", c.strategy);
    // The prefix is set for each case, yet the expected vector is that of the bare text: the
    // fallback hashes the trimmed text without a document or query prefix.
    settings.embeddingDocumentPrefix = "passage:";
    auto service = f.make(settings);
    EXPECT_EQ(c.query ? service->generateEmbedding(c.text) : service->generateDocumentEmbedding(c.text), c.expected);
    // The embedding stage reads documents through its own seam.
    if (!c.query) {
      EXPECT_EQ(service->embedDocument(c.text, {}), c.expected);
    }
  }
}

// Writes the checkpoint once for the suite, while each test gets its own hub, cache and logger.
// Nothing is served at first; a test has to call serve before a load can succeed.
class TextEmbeddingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new media::testing::TempDir();
    lm::testing::writeTinyEmbeddingModel(folder_->path() / "embedder");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static fs::path modelFolder() { return folder_->path() / "embedder"; }

  // The environment holds a raw pointer to the loader and a lambda that captures this fixture, so
  // a service must not outlive the test. Both lead to the loopback hub.
  std::unique_ptr<MLXDescriptionService> make(MLXDescriptionService::Configuration c) {
    MLXDescriptionService::Environment e;
    e.visionLoader = &served_.loader();
    e.makeDownloader = [this] { return served_.downloader(); };
    return f_.make(std::move(c), std::move(e));
  }

  // The vector the checkpoint itself gives for exactly `input`.
  static std::vector<float> direct(const std::string& input) {
    // Loads the checkpoint afresh and bypasses the service, so the reference vector owes nothing
    // to the service's prefixes, trimming or loaded model.
    auto model = lm::EmbeddingModel::load(modelFolder());
    return model->embedTexts({input}, {true, false}).front();
  }

  static inline media::testing::TempDir* folder_ = nullptr;
  ServiceFixture f_;
  testing::ServedModels served_;
};

TEST_F(TextEmbeddingTest, PrefixesAndTrimmingDecideTheEmbeddedText) {
  served_.serve(kEmbedder, modelFolder());
  struct Case {
    std::string name;
    std::string documentPrefix;
    bool query;
    std::string text;
    std::string input;  // what the model must have embedded
  };
  // The query prefix is fixed and ignores the configured document prefix. In the last case "
  // passage: " is trimmed to "passage:", the text to "red car", and one space joins them.
  const std::vector<Case> cases{
      {"query", "passage:", true, "red car", "query: red car"},
      {"document without prefix", "", false, "red car", "red car"},
      {"white-space prefix is none", "  \t ", false, "red car", "red car"},
      {"document prefix trimmed", " passage: ", false, "  red car\n", "passage: red car"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = embeddingSettings(kEmbedder);
    settings.embeddingDocumentPrefix = c.documentPrefix;
    auto service = make(settings);
    const std::vector<float> got = c.query ? service->generateEmbedding(c.text) : service->generateDocumentEmbedding(c.text);
    const std::vector<float> want = direct(c.input);
    // Sizes must match before the loop, which indexes both vectors by the length of the first.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5);
  }
}

TEST_F(TextEmbeddingTest, BlankTextTouchesNeitherGateNorModel) {
  served_.serve(kEmbedder, modelFolder());
  auto settings = embeddingSettings(kEmbedder);
  // A single permit makes the gate easy to exhaust: holding it below leaves none for the call
  // under test.
  settings.maxConcurrentInferences = 1;
  auto service = make(settings);
  // With the gate's only permit held here, a call that waited at the gate would not return.
  std::optional<InferenceGate::Permit> held(service->inferenceGate().acquire());
  // Starts non-empty, so that finding it empty afterwards proves the call returned and assigned
  // its result.
  std::vector<float> vector{1};
  // The last callback gives the permit back, so that a call stuck at the gate can finish instead
  // of hanging the test.
  EXPECT_TRUE(media::testing::returnsWithin(
      std::chrono::milliseconds(2000), [&] { vector = service->embed(" \n\t", std::nullopt); }, [&] { held.reset(); }));
  EXPECT_TRUE(vector.empty());
  EXPECT_EQ(served_.hub().totalContentRequests(), 0);
  EXPECT_EQ(countLines(*f_.logger, "Loading embedding model"), 0);
}

TEST_F(TextEmbeddingTest, ConcurrentFirstCallsLoadOnce) {
  served_.serve(kEmbedder, modelFolder());
  auto settings = embeddingSettings(kEmbedder);
  // Four permits for four threads let all the first calls be in flight together; with fewer, the
  // gate itself would put them in a queue and hide a double load.
  settings.maxConcurrentInferences = 4;
  auto service = make(settings);
  std::vector<std::vector<float>> vectors(4);
  {
    // The threads join when this block ends, so the vectors are read only after all writes. Each
    // thread writes its own element of a vector that is never resized, which needs no lock; `i` is
    // captured by value because the loop goes on changing it.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      threads.emplace_back([&, i] { vectors[i] = service->generateDocumentEmbedding("red car"); });
    }
  }
  for (const auto& v : vectors) EXPECT_EQ(v, vectors.front());
  EXPECT_EQ(vectors.front().size(), 64u);
  // One log line alone could hide a repeated download, so the hub's request counts are checked as
  // well.
  EXPECT_EQ(countLines(*f_.logger, "Loading embedding model (org/tiny-embedding)"), 1);
  EXPECT_EQ(served_.hub().contentRequests("config.json"), 1);
  EXPECT_EQ(served_.hub().contentRequests("1_Pooling/config.json"), 1);
  EXPECT_EQ(countLines(*f_.logger, "Embedding model ready."), 1);
}

TEST_F(TextEmbeddingTest, AFailedLoadFallsBackAndIsRetried) {
  auto service = make(embeddingSettings(kEmbedder));
  // Nothing served yet: the load fails, the hash stands in.
  EXPECT_EQ(service->generateDocumentEmbedding("abc"), MLXDescriptionService::hashEmbedding("abc"));
  const auto warnings = f_.logger->texts(Logger::Level::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Embedding failed (org/tiny-embedding): ", 0), 0u) << warnings[0];
  // A failed load must not leave the loader marked as loaded, or the next call would not try
  // again.
  EXPECT_FALSE(service->embedderLoader().isLoaded());

  served_.serve(kEmbedder, modelFolder());
  // The length tells the routes apart: 64 values come from the model, 8 from the hash.
  EXPECT_EQ(service->generateDocumentEmbedding("abc").size(), 64u);
  // The count includes the failed attempt: one failure and one success make 2, and the reload
  // after unloading makes 3.
  EXPECT_EQ(countLines(*f_.logger, "Loading embedding model"), 2);
  EXPECT_TRUE(service->embedderLoader().isLoaded());

  // Unloaded, the next embedding loads again (from the cache now).
  service->unloadEmbeddingModel();
  EXPECT_FALSE(service->embedderLoader().isLoaded());
  EXPECT_EQ(service->generateDocumentEmbedding("abc").size(), 64u);
  EXPECT_EQ(countLines(*f_.logger, "Loading embedding model"), 3);
  // Still a single request after three load attempts, so the reload did not fetch the file again.
  EXPECT_EQ(served_.hub().contentRequests("config.json"), 1);
}

TEST_F(TextEmbeddingTest, VectorsMatchMlxLmPoolingOfTheSameTokens) {
  served_.serve(kEmbedder, modelFolder());
  auto service = make(embeddingSettings(kEmbedder));
  // Taken from a separate load of the same checkpoint, so the token ids do not come from the
  // service under test.
  auto tokenizer = lm::EmbeddingModel::load(modelFolder())->tokenizer();
  for (const std::string text : {"red car", "A red car drives along the coast road at dusk."}) {
    SCOPED_TRACE(text);
    const std::vector<float> got = service->generateDocumentEmbedding(text);
    const std::vector<std::int32_t> ids = tokenizer->encode(text, lm::Tokenizer::SpecialTokens::Add);
    // Confirms that encoding added the closing special token; without it the reference would pool
    // a different sequence.
    ASSERT_EQ(ids.back(), lm::testing::TinyEmbeddingTokens::endOfText);
    std::string row;
    // Joins the ids with commas and no trailing one, so 5, 8 and 2 become "5,8,2", a single
    // argument for the reference script.
    for (std::size_t i = 0; i < ids.size(); ++i) row += (i ? "," : "") + std::to_string(ids[i]);
    const auto want =
        lm::testing::runOracle("embedding_reference.py", {modelFolder().string(), row, "1", "0"})["vectors"][0];
    ASSERT_EQ(got.size(), want.size());
    // Cosine compares direction and ignores scale; the margin of 0.0001 leaves room for rounding
    // differences between the two implementations.
    EXPECT_GE(cosine(got, want.get<std::vector<double>>()), 0.9999);
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
