#pragma once

// The one seam between the on-device agent engine or summariser and the model runtime: a chat
// prepared by the model's own template, then one generation, plain or under a JSON schema,
// streaming its text. Tests put scripted chunks behind it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/lm/sampling.h"

namespace vantorel::lm {
class ModelContainer;
class StructuredGenerator;
}  // namespace vantorel::lm

namespace vantorel::catalogkit {

struct LocalChatMessage {
  enum class Role { system, user, assistant };
  Role role = Role::user;
  std::string content;
  friend bool operator==(const LocalChatMessage&, const LocalChatMessage&) = default;
};

struct LocalGenerationRequest {
  std::vector<LocalChatMessage> messages;
  // Extra chat-template values, such as {"enable_thinking": false}.
  nlohmann::ordered_json templateValues = nlohmann::ordered_json::object();
  lm::GenerateParameters parameters;
  // A JSON schema text the reply must follow; none for plain generation.
  std::optional<std::string> schema;
  // The model's context window: a prompt that leaves no room in it for one generated token
  // fails before generation.
  std::optional<std::int64_t> contextWindow;
};

struct LocalGenerationResult {
  std::int64_t promptTokens = 0;
  // As the runtime reported it; none when no completion report arrived.
  std::optional<std::int64_t> generationTokens;
};

class LocalModelRuntime {
 public:
  virtual ~LocalModelRuntime() = default;
  // Runs one generation; `onText` gets every chunk in order. A constrained generation that runs
  // out of tokens returns normally with its partial text streamed and the limit as its count;
  // other runtime errors pass unchanged, CancellationError when `stop` is requested.
  virtual LocalGenerationResult generate(const LocalGenerationRequest& request,
                                         const std::function<void(std::string_view)>& onText,
                                         std::stop_token stop) = 0;
  // Compiles the schema's grammar ahead of the first generation.
  virtual void prewarm(const std::string& schema) = 0;
};

// The settings of every local agent generation: the most likely allowed token always, no
// penalties, no stop text of our own, the prompt in steps of 512 tokens.
lm::GenerateParameters greedyParameters(std::int64_t maxTokens);

using ContainerProvider = std::function<std::shared_ptr<lm::ModelContainer>()>;

// The real runtime over a loaded model container, its one generation at a time.
class ContainerModelRuntime final : public LocalModelRuntime {
 public:
  explicit ContainerModelRuntime(ContainerProvider provider) : provider_(std::move(provider)) {}

  LocalGenerationResult generate(const LocalGenerationRequest& request,
                                 const std::function<void(std::string_view)>& onText, std::stop_token stop) override;
  void prewarm(const std::string& schema) override;

 private:
  std::shared_ptr<lm::StructuredGenerator> generatorFor(const std::shared_ptr<lm::ModelContainer>& container);

  ContainerProvider provider_;
  std::mutex mutex_;  // guards the two below
  std::shared_ptr<lm::StructuredGenerator> generator_;
  std::weak_ptr<lm::ModelContainer> generatorContainer_;
};

// The shared loader's container of `modelID`, loaded as a vision-language model used text-only.
ContainerProvider defaultContainerProvider(const std::string& modelID, const std::string& revision);

}  // namespace vantorel::catalogkit
