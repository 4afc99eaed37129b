/*
 * Runs single chat generations on a model container, freely or under a compiled grammar. generate
 * takes the container from the provider, has generatorFor supply the grammar generator if a schema
 * is set, and does the prompt and the generation inside the container's perform; prewarm follows
 * the same path as far as the compile. The generator is the state shared between calls, kept for
 * one container at a time.
 */
#include "catalogkit/agenttools/local_model_runtime.h"

#include <algorithm>

#include "catalogkit/agenttools/local_chat_generation.h"
#include "catalogkit/models/model_container_loading.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/lm/grammar/structured_generation.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/model_container.h"

namespace vantorel::catalogkit {

namespace {

std::string_view roleName(LocalChatMessage::Role role) {
  switch (role) {
    case LocalChatMessage::Role::system: return "system";
    case LocalChatMessage::Role::user: return "user";
    case LocalChatMessage::Role::assistant: return "assistant";
  }
  return "user";
}

nlohmann::ordered_json chatMessages(const std::vector<LocalChatMessage>& messages) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& m : messages) out.push_back({{"role", roleName(m.role)}, {"content", m.content}});
  return out;
}

}  // namespace

// The mutex is held while the generator is built, so a second caller waits and reuses it instead
// of building another.
std::shared_ptr<lm::StructuredGenerator> ContainerModelRuntime::generatorFor(
    const std::shared_ptr<lm::ModelContainer>& container) {
  std::lock_guard lock(mutex_);
  // The weak pointer lets the container be freed while its generator is cached. Once expired it
  // gives null, so a new container does not match, even at the old address.
  if (generator_ && generatorContainer_.lock() == container) return generator_;
  generator_ = container->perform([](lm::ModelContext& context) {
    if (!context.tokenizer) throw lm::LmError("the agent model has no tokenizer.json");
    return lm::StructuredGenerator::forModel(*context.tokenizer, *context.model);
  });
  // Set after the build has succeeded; if that throws, the former generator and its container stay
  // paired.
  generatorContainer_ = container;
  return generator_;
}

void ContainerModelRuntime::prewarm(const std::string& schema) {
  const auto container = provider_();
  generatorFor(container)->compile(schema);
}

LocalGenerationResult ContainerModelRuntime::generate(const LocalGenerationRequest& request,
                                                      const std::function<void(std::string_view)>& onText,
                                                      std::stop_token stop) {
  const auto container = provider_();
  std::shared_ptr<lm::StructuredGenerator> generator;
  std::shared_ptr<const lm::grammar::CompiledGrammar> compiled;
  // Done before the perform below because generatorFor calls perform itself, so the two are not
  // nested.
  if (request.schema) {
    generator = generatorFor(container);
    compiled = generator->compile(*request.schema);
  }
  return container->perform([&](lm::ModelContext& context) {
    const std::vector<int> prompt = localchat::prepare(context, chatMessages(request.messages), request.templateValues);
    LocalGenerationResult result;
    result.promptTokens = static_cast<std::int64_t>(prompt.size());
    // With a window of 32768, a prompt of 32767 tokens passes and one of 32768 fails.
    if (request.contextWindow && result.promptTokens >= *request.contextWindow) {
      throw lm::LmError("the prompt has " + std::to_string(result.promptTokens) + " tokens; the model takes at most " +
                        std::to_string(*request.contextWindow));
    }
    if (!generator) {
      result.generationTokens = localchat::generatePlain(context, prompt, request.parameters, onText, stop);
      return result;
    }
    // Counts the bytes passed on, so that after a cut only the rest is sent: of a partial text of
    // 120 bytes with 100 streamed, the last 20.
    std::size_t streamed = 0;
    try {
      const lm::StructuredGenerationResult generated = generator->generate(
          *context.model, prompt, request.parameters, compiled,
          [&](const std::string& piece) {
            throwIfCancelled(stop);
            streamed += piece.size();
            onText(piece);
          },
          stop);
      result.generationTokens = generated.info.generationTokenCount;
    } catch (const lm::StructuredGenerationError& e) {
      if (e.code() != lm::StructuredGenerationError::Code::tokenBudgetExhausted) throw;
      // A reply cut by the limit is still the step's reply: its tool may be salvaged.
      if (e.partialText().size() > streamed) onText(std::string_view(e.partialText()).substr(streamed));
      // The error path brings no completion count, so the limit stands in.
      // LocalEngine::finalDeltas relies on this to recognise a cut reply.
      result.generationTokens = request.parameters.maxTokens.value_or(0);
    }
    throwIfCancelled(stop);
    return result;
  });
}

lm::GenerateParameters greedyParameters(std::int64_t maxTokens) {
  lm::GenerateParameters p;
  // Clamped before narrowing to int: -5 becomes 0, and huge limits become 1073741824.
  p.maxTokens = static_cast<int>(std::clamp<std::int64_t>(maxTokens, 0, 1 << 30));
  p.temperature = 0;
  p.topP = 1.0f;
  p.topK = 0;
  p.minP = 0;
  p.repetitionPenalty = std::nullopt;
  p.repetitionContextSize = 20;
  p.prefillStepSize = 512;
  return p;
}

ContainerProvider defaultContainerProvider(const std::string& modelID, const std::string& revision) {
  // The strings are copied into both lambdas, as they may run after the arguments are gone. The
  // loader is asked by modelID; the revision reaches just the load callback.
  return [modelID, revision] {
    return SharedVLMLoader::shared().container(modelID, nullptr, [modelID, revision](std::stop_token stop) {
      return loadModelContainer(ModelFactoryKind::visionLanguage, ModelHub::makeHubClient(), {modelID, revision},
                                [](double) {}, std::move(stop));
    });
  };
}

}  // namespace vantorel::catalogkit
