/*
 * Turns one agent request into a chat, has the model answer with a JSON envelope and translates
 * that envelope into engine deltas. The request passes through stepTools, systemText and
 * renderMessages on its way to the runtime. Chunks come back through a ReplyReader, which emits
 * thought and answer text early, and finalDeltas then parses the whole reply. The text already
 * streamed goes along to finalDeltas, so the answer is not sent twice. Chunks must reach the
 * reader in order, and finalDeltas must run after the last one.
 */
#include "catalogkit/agenttools/local_engine.h"

#include <algorithm>

#include "catalogkit/agenttools/gemma_tool_envelope.h"
#include "catalogkit/models/model_hub.h"
#include "catalogkit/models/resource_governor.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"
#include "platform/foundation/text_join.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {

namespace env = GemmaToolEnvelope;
using agent::EngineDelta;
using agent::EngineMessage;
using agent::EngineMessages;

namespace {

constexpr std::string_view kOutputFormat =
    "OUTPUT FORMAT: reply with exactly one JSON envelope: {\"tool\": <tool_name>, \"args\": {...}} \xE2\x80\x94 "
    "nothing else. Use {\"tool\":\"respond_to_user\",\"args\":{\"text\":\"...\"}} to talk to the user; any other "
    "tool runs an action and returns a TOOL RESULT to you.";
constexpr std::string_view kRespondLine =
    "- respond_to_user \xE2\x80\x94 args {\"text\": string}. Talk to the user (answers, summaries, clarifying "
    "questions).";

agent::EngineCapabilities capabilitiesFor(const std::string& modelID, const std::string& revision,
                                          const std::optional<std::filesystem::path>& cacheRoot) {
  // Without a snapshot folder, or without a context length in it, the fallback of 32768 stands.
  // The chosen number is not just informative: stream passes it on as the limit the prompt is
  // checked against.
  const auto folder = cacheRoot ? ModelHub::snapshotDirectoryIn(*cacheRoot, modelID, revision)
                                : ModelHub::snapshotDirectory(modelID, revision);
  std::optional<std::int64_t> window;
  if (folder) window = ModelHub::contextLengthInDirectory(*folder);
  agent::EngineCapabilities c;
  c.contextWindow = window.value_or(LocalEngine::fallbackContextWindow);
  c.supportsNativeTools = false;
  c.supportsVision = false;
  c.costClass = agent::EngineCapabilities::CostClass::free;
  c.tokensPerSecond = 50.0;
  return c;
}

// Takes the count apart from the output because finalDeltas has already replaced a missing one
// with 0.
EngineDelta usage(const LocalEngine::GenerationOutput& output, std::int64_t generated) {
  return {EngineDelta::Usage{output.promptTokens, generated}};
}

}  // namespace

LocalEngine::LocalEngineError LocalEngine::LocalEngineError::unparsableEnvelope(std::int64_t length) {
  return LocalEngineError(Code::unparsableEnvelope, length,
                          "the on-device model's reply of " + std::to_string(length) +
                              " characters is no tool envelope");
}

// The initialisers run in the order the members are declared, so modelID_ and modelRevision_ are
// set before runtime_ and capabilities_ read them. The parameters of the same names are moved from
// by then; read the members instead.
LocalEngine::LocalEngine(std::string modelID, std::string modelRevision, std::int64_t maxOutputTokens,
                         std::shared_ptr<LocalModelRuntime> runtime, MLXResourceGovernor* governor,
                         std::optional<std::filesystem::path> hubCacheRoot)
    : modelID_(std::move(modelID)),
      modelRevision_(std::move(modelRevision)),
      maxOutputTokens_(maxOutputTokens),
      runtime_(runtime ? std::move(runtime)
                       : std::make_shared<ContainerModelRuntime>(defaultContainerProvider(modelID_, modelRevision_))),
      governor_(governor ? *governor : MLXResourceGovernor::shared()),
      capabilities_(capabilitiesFor(modelID_, modelRevision_, hubCacheRoot)) {}

std::vector<agent::AgentToolSpec> LocalEngine::stepTools(const agent::EngineRequest& request) {
  // Offering no tools still leaves the model a way to answer, since systemText lists
  // respond_to_user in any case.
  if (request.toolChoice == agent::ToolChoice::none) return {};
  return request.tools;
}

std::string LocalEngine::systemText(const std::vector<std::string>& systemBlocks,
                                    const std::vector<agent::AgentToolSpec>& tools) {
  std::vector<std::string> parts;
  for (const auto& block : systemBlocks) {
    if (!block.empty()) parts.push_back(block);
  }
  parts.emplace_back(kOutputFormat);
  std::string list = "Tool args schemas:\n";
  list += kRespondLine;
  for (const auto& tool : tools) {
    // kRespondLine has described this tool already; a request that carries it too would list it
    // twice.
    if (tool.name == env::respondToolName) continue;
    std::string schema;
    try {
      schema = tool.parameters.toJsonText();
    } catch (const std::exception&) {
      // A schema that cannot be written as text costs the tool its argument description, not the
      // whole step.
      schema = "{}";
    }
    list += "\n- " + tool.name + " \xE2\x80\x94 " + tool.description.rendered() + " Args schema: " + schema;
  }
  parts.push_back(std::move(list));
  return text::joined(parts, "\n\n");
}

// Chat messages know no tool role, so tool results are rendered as user text. Neighbours of equal
// role are merged: a tool result followed by a user message becomes one user message, with a blank
// line between the two. The system message goes in first, so out is not empty when its last entry
// is compared.
std::vector<LocalEngine::RenderedMessage> LocalEngine::renderMessages(const std::string& systemText,
                                                                      const EngineMessages& messages) {
  std::vector<RenderedMessage> out{{RenderedMessage::Role::system, systemText}};
  for (const auto& message : messages) {
    std::vector<std::string> pieces;
    RenderedMessage::Role role = RenderedMessage::Role::user;
    std::string separator = "\n\n";
    for (const auto& part : message.parts) {
      switch (message.role) {
        case EngineMessage::Role::user:
          if (const auto* t = std::get_if<EngineMessage::Text>(&part)) pieces.push_back(t->text);
          break;
        case EngineMessage::Role::assistant:
          role = RenderedMessage::Role::assistant;
          separator = "\n";
          if (const auto* t = std::get_if<EngineMessage::Text>(&part)) pieces.push_back(t->text);
          if (const auto* c = std::get_if<EngineMessage::ToolCall>(&part)) {
            // Earlier calls are shown in the envelope form the model is asked to write. The
            // arguments are spliced in as they are, so they must already be JSON text.
            pieces.push_back("{\"tool\":\"" + c->name + "\",\"args\":" + c->argumentsJSON + "}");
          }
          break;
        case EngineMessage::Role::tool:
          if (const auto* r = std::get_if<EngineMessage::ToolResult>(&part)) {
            pieces.push_back("TOOL RESULT (" + r->toolName + "):\n" + r->content);
          }
          break;
      }
    }
    if (message.role == EngineMessage::Role::assistant) role = RenderedMessage::Role::assistant;
    const std::string content = text::joined(pieces, separator);
    // A message with nothing to render, such as a user message without text parts, is dropped. The
    // messages around it can then merge.
    if (content.empty()) continue;
    if (out.back().role == role) {
      out.back().content += "\n\n" + content;
    } else {
      out.push_back({role, content});
    }
  }
  return out;
}

// A chunk may end anywhere, even inside a key, so the values are read again from the whole reply
// and just the part beyond what was sent becomes a delta. If the text read "Hel" before and
// "Hello" now, the delta is "lo". This relies on a value only growing at its end from one read to
// the next.
std::vector<EngineDelta> LocalEngine::ReplyReader::push(std::string_view chunk) {
  std::vector<EngineDelta> deltas;
  reply_ += chunk;
  if (!reasoningDone_) {
    if (!thoughtStart_) thoughtStart_ = env::thoughtValueStart(reply_);
    if (thoughtStart_) {
      env::StringValue value = env::readStringValue(reply_, *thoughtStart_);
      if (value.value.size() > reasoning_.size()) {
        deltas.push_back({EngineDelta::Reasoning{value.value.substr(reasoning_.size())}});
        reasoning_ = std::move(value.value);
      }
      reasoningDone_ = value.closed;
    }
  }
  // From here on the answer needs no more reading, but reply_ has still taken the chunk, because
  // finalDeltas parses the complete text.
  if (answerDone_) return deltas;
  if (!tool_) {
    tool_ = env::salvageToolName(reply_);
    if (!tool_) return deltas;
    if (*tool_ != env::respondToolName) {
      // Arguments of other tools are not streamed; finalDeltas sends the call once the envelope is
      // whole.
      answerDone_ = true;
      return deltas;
    }
  }
  if (!textStart_) textStart_ = env::textValueStart(reply_);
  if (!textStart_) return deltas;
  env::StringValue value = env::readStringValue(reply_, *textStart_);
  if (value.value.size() > streamedText_.size()) {
    deltas.push_back({EngineDelta::Text{value.value.substr(streamedText_.size())}});
    streamedText_ = std::move(value.value);
  }
  // Once the closing quote is seen, later chunks cannot add to the answer.
  answerDone_ = value.closed;
  return deltas;
}

// The order of the cases matters: a parsed answer, a parsed call, a broken envelope with text
// already streamed, a call cut off at the limit, and last the error. Each case that returns ends
// with usage and then a finish reason.
std::vector<EngineDelta> LocalEngine::finalDeltas(const GenerationOutput& output, std::int64_t maxOutputTokens) {
  // A missing count becomes 0, which stays below any positive limit, so such a reply is not taken
  // for a cut one.
  const std::int64_t generated = output.generationTokens.value_or(0);
  const bool atLimit = generated >= maxOutputTokens;
  std::vector<EngineDelta> deltas;
  std::optional<env::ParsedCall> call;
  try {
    // A parse failure is no error yet: call stays empty, and the cases further down decide what
    // can be kept.
    call = env::parse(output.text);
  } catch (const env::EnvelopeError&) {
  }
  if (call && call->toolName == env::respondToolName) {
    const std::string answer = env::respondText(call->toolName, call->argumentsJSON).value_or("");
    // With nothing streamed, the whole answer is sent, even an empty one. After "Hel" was
    // streamed, the answer "Hello" adds "lo". An answer that does not start with the streamed text
    // adds nothing, as sent deltas cannot be taken back.
    if (output.streamedText.empty()) {
      deltas.push_back({EngineDelta::Text{answer}});
    } else if (answer.size() > output.streamedText.size() && answer.starts_with(output.streamedText)) {
      deltas.push_back({EngineDelta::Text{answer.substr(output.streamedText.size())}});
    }
    deltas.push_back(usage(output, generated));
    deltas.push_back({EngineDelta::Finish{agent::FinishReason::stop}});
    return deltas;
  }
  if (call) {
    // One id ties the start, arguments and end of the call together.
    const std::string id = Uuid::random().toString();
    deltas.push_back({EngineDelta::ToolCallStart{id, call->toolName, std::nullopt}});
    deltas.push_back({EngineDelta::ToolCallDelta{id, call->argumentsJSON}});
    deltas.push_back({EngineDelta::ToolCallEnd{id}});
    deltas.push_back(usage(output, generated));
    // A complete call still finishes as length when the count reaches the limit: with a limit of
    // 100, 99 tokens give toolUse and 100 give length. The answer case above reports stop either
    // way.
    deltas.push_back({EngineDelta::Finish{atLimit ? agent::FinishReason::length : agent::FinishReason::toolUse}});
    return deltas;
  }
  // A broken envelope after streamed text keeps what the user has, as a cut reply.
  if (!output.streamedText.empty()) {
    deltas.push_back(usage(output, generated));
    deltas.push_back({EngineDelta::Finish{agent::FinishReason::length}});
    return deltas;
  }
  if (atLimit) {
    // The arguments are incomplete here, so the call is started to show its name but gets neither
    // arguments nor an end.
    if (const auto name = env::salvageToolName(output.text)) {
      deltas.push_back({EngineDelta::ToolCallStart{Uuid::random().toString(), *name, std::nullopt}});
      deltas.push_back(usage(output, generated));
      deltas.push_back({EngineDelta::Finish{agent::FinishReason::length}});
      return deltas;
    }
  }
  throw LocalEngineError::unparsableEnvelope(static_cast<std::int64_t>(text::graphemeCount(output.text)));
}

// The governor is captured by reference, unlike the runtime, so one passed to the constructor must
// also outlive the returned stream.
agent::EngineStream LocalEngine::stream(agent::EngineRequest request) {
  // The step holds what it needs, so it may outlive the engine.
  return agent::startEngineStream([runtime = runtime_, &governor = governor_, modelID = modelID_,
                                   maxOutputTokens = maxOutputTokens_, contextWindow = capabilities_.contextWindow,
                                   request = std::move(request)](const agent::DeltaSink& sink, std::stop_token stop) {
    governor.withLease({modelID}, [&] {
      // A stop may come before the lease is granted; the prompt is then not built at all.
      throwIfCancelled(stop);
      // The schema and the system text must be built from this same list, or the grammar would
      // allow other tools than the prompt describes.
      const std::vector<agent::AgentToolSpec> tools = stepTools(request);
      LocalGenerationRequest generation;
      generation.schema = env::responseSchema(tools);
      generation.messages = renderMessages(systemText(request.systemBlocks, tools), request.messages);
      generation.parameters = greedyParameters(maxOutputTokens);
      generation.contextWindow = contextWindow;
      ReplyReader reader;
      const LocalGenerationResult result = runtime->generate(
          generation,
          [&](std::string_view chunk) {
            throwIfCancelled(stop);
            for (auto& delta : reader.push(chunk)) sink(std::move(delta));
          },
          stop);
      // After a stop no closing deltas go out, neither usage nor a finish reason.
      throwIfCancelled(stop);
      // The result carries only counts, so the reply text comes from the reader, which has
      // gathered every chunk.
      const GenerationOutput output{reader.reply(), result.promptTokens, result.generationTokens, reader.streamedText()};
      for (auto& delta : finalDeltas(output, maxOutputTokens)) sink(std::move(delta));
    });
  });
}

// Pass the tools as stepTools would return them, so that the schema compiled is the one stream
// will ask for. With the container runtime this also calls the provider, which may load the model.
void LocalEngine::prewarm(const std::vector<agent::AgentToolSpec>& tools) {
  runtime_->prewarm(env::responseSchema(tools));
}

}  // namespace vantorel::catalogkit
