/*
 * Runs agent turns on one worker thread: run() parks a job under the mutex, and the worker takes
 * it, writes the turn's opening events and repeats engine steps until one gives a stop reason or
 * the step limit is reached. A step builds a request from the thread's history, streams the reply,
 * records its tool calls and executes them, so that the next step's request carries the results.
 * The worker then records the turn end, flushes the store, frees the loop for another turn and
 * closes the channel, in that order. Registry, dynamic context and steering texts are shared with
 * callers, so steps take them out under the mutex and call the engine and the tools without
 * holding it.
 */
#include "agentkit/agent_loop.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

#include "agentkit/transcript.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/json.h"
#include "platform/foundation/text.h"

namespace vantorel::agent {

// State of one turn, owned by the worker's runTurn and passed by reference through its steps.
struct AgentLoop::Turn {
  AgentThreadID thread;
  std::string userText;
  Uuid turnID;
  std::shared_ptr<Channel<AgentEvent>> channel;
  std::stop_token stop;
  // Starts as the thread's whole stored log, earlier turns included, and then grows through emit.
  std::vector<AgentEvent> runEvents;
  std::int64_t tokensUsed = 0;
  // Set at the end of a step that leaves the token budget exceeded; the following step is offered
  // answer tools alone and is the last one.
  bool answerOnly = false;
  std::deque<std::string> signatures;  // the last 8 call signatures of the turn
  std::vector<std::string> steering;   // taken at the start of the current step
  // runEvents only grows in a turn: each step measures and builds only the events it added.
  Condenser::RunningCount measure;
  Transcript::MessageCache transcript;
};

// What a finished turn leaves for the next. The events are kept because measure and transcript are
// valid only for a history that begins with exactly these events.
struct AgentLoop::History {
  AgentThreadID thread;
  std::vector<AgentEvent> events;
  Condenser::RunningCount measure;
  Transcript::MessageCache transcript;
};

namespace {

// A tool call being assembled from deltas. If the stream ends without an end delta, complete stays
// false and the call is later marked truncated.
struct ToolCallBuilder {
  std::string name;
  std::string arguments;
  bool complete = false;
  std::optional<std::string> thoughtSignature;
};

// Lets partial states and the finished event share one id; the timestamp is taken anew at each
// call.
AgentEvent eventWithID(AgentEvent::Payload payload, const Uuid& id) {
  return AgentEvent(std::move(payload), id, std::chrono::system_clock::now());
}

// Searches from the end, so a steering text, which is also stored as a UserMessage, takes
// precedence over the text that opened the turn.
std::optional<std::string> latestUserText(const std::vector<AgentEvent>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (const auto* u = std::get_if<AgentEvent::UserMessage>(&it->payload)) return u->text;
  }
  return std::nullopt;
}

// The static local is built once, even with several threads constructing loops, and is then shared
// by them.
std::shared_ptr<const ToolSelecting> defaultSelector() {
  static const auto selector = std::make_shared<const KeywordToolSelector>();
  return selector;
}

}  // namespace

// A consumer that gives up waiting also ends the turn; otherwise the worker would go on producing
// events for a stream whose reader has left.
std::optional<AgentEvent> AgentEventStream::next(std::stop_token stop) {
  try {
    return events_->pull(stop);
  } catch (const CancellationError&) {
    cancel();
    throw;
  }
}

// Members are initialised in their declaration order. The profile therefore asks engine_, since
// c.engine has already been moved from, and worker_ comes last because its thread may use the
// other members at once. At least one parallel tool is allowed even if the profile says 0.
AgentLoop::AgentLoop(Collaborators c)
    : engine_(std::move(c.engine)),
      store_(std::move(c.store)),
      profile_(c.profile ? *c.profile : CapabilityProfile::make(engine_->capabilities(), c.host)),
      broker_(std::move(c.broker)),
      condenser_(std::move(c.condenser)),
      executor_{std::max<std::int64_t>(1, profile_.maxParallelTools)},
      promptProvider_(c.promptProvider ? std::move(c.promptProvider) : std::make_shared<const PromptAssembler>()),
      toolSelector_(c.toolSelector ? std::move(c.toolSelector) : defaultSelector()),
      memory_(std::move(c.memory)),
      agentID_(std::move(c.agentID)),
      registry_(std::move(c.registry)),
      dynamicContext_(std::move(c.dynamicContext)),
      worker_([this](std::stop_token stop) { work(stop); }) {}

// Two kinds of stop are needed: the turn's stop ends running engine or tool work, while the
// worker's stop ends the wait for another job. Joining here keeps the members alive until the
// thread has left work().
AgentLoop::~AgentLoop() {
  {
    std::lock_guard lock(mutex_);
    currentTurnStop_.request_stop();
    if (pendingJob_) pendingJob_->stop.request_stop();
  }
  worker_.request_stop();
  worker_.join();
}

AgentEventStream AgentLoop::run(const AgentThreadID& thread, std::string userText) {
  if (thread.rawValue.empty()) {
    throw AgentLoopError("An agent turn needs a thread id; the empty id belongs to the creator profile.");
  }
  std::lock_guard lock(mutex_);
  // The loop holds one turn at a time across all threads, not one for each thread.
  if (openThread_) {
    throw AgentLoopError("A turn of thread " + openThread_->rawValue +
                         " is still running; steer it or wait for its turnEnd before starting another.");
  }
  auto channel = std::make_shared<Channel<AgentEvent>>();
  std::stop_source stop;
  openThread_ = thread;
  lastThread_ = thread;
  // Copies of a stop_source share one state, so the stream handle, the job and cancel() all stop
  // the same turn. A fresh source for each run keeps an earlier cancellation from reaching this
  // turn.
  currentTurnStop_ = stop;
  pendingJob_ = Job{thread, std::move(userText), channel, stop};
  changed_.notify_all();
  return AgentEventStream(std::move(channel), std::move(stop));
}

// The text is tagged now, not when it is taken: sent after a turn of thread A has ended, it waits
// for A's next turn even if B runs first. Before the first run there is no tag, and whichever
// thread runs next receives it.
void AgentLoop::steer(std::string text) {
  std::lock_guard lock(mutex_);
  queuedSteering_.emplace_back(openThread_ ? openThread_ : lastThread_, std::move(text));
}

void AgentLoop::cancel() {
  std::lock_guard lock(mutex_);
  currentTurnStop_.request_stop();
}

// A running turn sees the change too: a step copies the registry before selecting tools and again
// before executing calls.
void AgentLoop::setRegistry(ToolRegistry registry) {
  std::lock_guard lock(mutex_);
  registry_ = std::move(registry);
}

// Takes effect at the next step that builds its context, also within a running turn.
void AgentLoop::setDynamicContext(DynamicContext context) {
  std::lock_guard lock(mutex_);
  dynamicContext_ = std::move(context);
}

void AgentLoop::work(std::stop_token stop) {
  while (true) {
    std::optional<Job> job;
    {
      std::unique_lock lock(mutex_);
      // This wait returns the predicate's value when stopped. With no job that is false and the
      // thread ends; with a job pending it is true, so the job is still run and its channel
      // closed.
      if (!changed_.wait(lock, stop, [&] { return pendingJob_.has_value(); })) return;
      job = std::move(pendingJob_);
      // Moving out of an optional leaves it engaged, so without the reset the predicate would find
      // the same job again.
      pendingJob_.reset();
    }
    runTurn(*job);
    {
      std::lock_guard lock(mutex_);
      // Cleared before the channel closes, so a consumer that has seen the end of the stream can
      // call run() at once without being refused.
      openThread_.reset();
    }
    job->channel->close();
  }
}

// Removes what it returns, so a text is delivered once. Texts for other threads stay queued in
// their order.
std::vector<std::string> AgentLoop::takeSteering(const AgentThreadID& thread) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> taken;
  for (auto it = queuedSteering_.begin(); it != queuedSteering_.end();) {
    if (!it->first || *it->first == thread) {
      taken.push_back(std::move(it->second));
      it = queuedSteering_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// The history and the store receive copies first, because the push moves the event away. With
// yield false the event is recorded but not shown to the caller.
void AgentLoop::emit(Turn& turn, AgentEvent event, bool yield) {
  turn.runEvents.push_back(event);
  store_->append(event, turn.thread);
  if (yield) turn.channel->push(std::move(event));
}

void AgentLoop::runTurn(Job& job) {
  Turn turn{job.thread, job.userText, Uuid::random(), job.channel, job.stop.get_token(), {}, 0, false, {}, {}, {},
            Transcript::MessageCache(Transcript::Limits{profile_.maxToolResultChars})};
  // The static prompt block is held steady within a turn, not across turns.
  staticBlockCache_.reset();
  turn.runEvents = store_->loadEvents(turn.thread);
  // If the last turn left 40 events and the store now returns those 40 and one more, the saved
  // count and messages are reused and just the extra event needs work. Any difference in the first
  // 40 means starting from empty caches.
  if (lastHistory_ && lastHistory_->thread == turn.thread &&
      Transcript::startsWith(turn.runEvents, lastHistory_->events)) {
    turn.measure = std::move(lastHistory_->measure);
    turn.transcript = std::move(lastHistory_->transcript);
  }
  // Dropped in either case: its parts were moved out, or they do not fit this history.
  lastHistory_.reset();
  emit(turn, AgentEvent::make(AgentEvent::TurnStart{turn.turnID}));
  emit(turn, AgentEvent::make(AgentEvent::UserMessage{turn.userText}));

  // A negative limit counts as 0: no step runs, and the turn consists of its start, the user
  // message and its end. With a limit of 3 the steps are 0, 1 and 2, and step 2 is told it is the
  // last.
  const std::int64_t maxTurns = std::max<std::int64_t>(profile_.maxTurns, 0);
  std::optional<StopReason> reason;
  for (std::int64_t step = 0; step < maxTurns && !reason; ++step) {
    reason = runStep(turn, step, step == maxTurns - 1);
  }
  // Reached without a reason when the last permitted step still executed tools; a stop requested
  // meanwhile takes precedence over the step limit.
  if (!reason) reason = turn.stop.stop_requested() ? StopReason{StopReason::Aborted{}} : StopReason{StopReason::MaxTurns{}};
  emit(turn, AgentEvent::make(AgentEvent::TurnEnd{turn.turnID, *reason}));
  store_->flush(turn.thread);
  // Saved after the TurnEnd was emitted, so the kept events match the log that the next turn will
  // load.
  lastHistory_ = std::make_unique<History>(
      History{turn.thread, std::move(turn.runEvents), std::move(turn.measure), std::move(turn.transcript)});
}

// Runs one engine request and the tool calls it leads to. Returns the reason to end the turn, or
// none when the turn may go on with another step.
std::optional<StopReason> AgentLoop::runStep(Turn& turn, std::int64_t stepIndex, bool lastStep) {
  (void)stepIndex;
  // 1. Steering queued for this thread.
  turn.steering = takeSteering(turn.thread);
  for (const std::string& text : turn.steering) emit(turn, AgentEvent::make(AgentEvent::UserMessage{text}));

  // 2. Offered tools.
  ToolRegistry registry;
  {
    std::lock_guard lock(mutex_);
    registry = registry_;
  }
  std::vector<AgentToolSpec> tools = toolSelector_->select(registry, profile_, latestUserText(turn.runEvents));
  if (turn.answerOnly) std::erase_if(tools, [](const AgentToolSpec& s) { return !s.isAnswerTool; });

  // 3. Condensing.
  // The history is read in place; only condensing makes copies.
  std::optional<std::vector<AgentEvent>> pruned;  // sent in place of the history when there
  // The fraction is cut before multiplying: condenseAt 0.75 and contextBudget 1001 give 750.75,
  // then 750, and a limit of 3000 characters.
  const double budget = std::trunc(profile_.condenseAt * static_cast<double>(profile_.contextBudget));
  const Condenser::Limits limits{static_cast<std::int64_t>(budget) * 4, profile_.maxToolResultChars, 4, 4, 24};
  // Condensing has two stages. A pruned copy is tried first and never written to the log; a
  // summary is requested only if that copy is still over the limit. If no summary comes back, the
  // pruned copy is sent although it is too long.
  if (turn.measure.exceeds(turn.runEvents, limits.targetCharacters)) {
    const std::span<const AgentEvent> events = Transcript::sinceLastSummary(turn.runEvents);
    pruned = Condenser::prune(std::vector<AgentEvent>(events.begin(), events.end()), limits);
    if (Condenser::characterCount(*pruned) > limits.targetCharacters) {
      if (auto summary = condenser_.summarize(*pruned, turn.stop)) {
        emit(turn, AgentEvent::make(AgentEvent::Summary{std::move(*summary)}));
        // History before a summary is no longer sent, so the turn's request and this step's
        // steering are repeated after it; otherwise the engine would not see them word for word.
        // The caller has already received them, hence no yield.
        emit(turn, AgentEvent::make(AgentEvent::UserMessage{turn.userText}), false);
        for (const std::string& text : turn.steering) emit(turn, AgentEvent::make(AgentEvent::UserMessage{text}), false);
        pruned.reset();  // the history from the new summary on is sent
      }
    }
  }

  // 4, 5. Context and request.
  const DynamicContext context = stepContext(turn.thread);
  EngineRequest request;
  // The incremental cache follows runEvents, so a pruned list, which is a different sequence, is
  // converted separately.
  request.messages = pruned ? Transcript::messages(*pruned, Transcript::Limits{profile_.maxToolResultChars})
                            : turn.transcript.messages(turn.runEvents);
  request.tools = tools;
  request.toolChoice = profile_.toolChoice;
  // Here the static prompt is not sent: the request carries the dynamic block if there is one, the
  // agent id and the tool catalogue as text.
  if (profile_.serverAssemblesPrompt) {
    std::string dynamic = PromptAssembler::dynamicBlock(context);
    if (!dynamic.empty()) request.systemBlocks.push_back(std::move(dynamic));
    request.agentID = agentID_;
    request.toolCatalog = PromptAssembler::toolCatalogText(tools);
  } else {
    request.systemBlocks = stepSystemBlocks(tools, context);
    if (turn.answerOnly) request.systemBlocks.emplace_back(budgetText);
  }

  // 6. Streaming.
  const Uuid textID = Uuid::random();
  const Uuid reasoningID = Uuid::random();
  std::string text, reasoning;
  bool reasoningFinished = false;
  std::map<std::string, ToolCallBuilder> builders;
  // The map iterates in id order, so arrival order is kept apart: calls "b" then "a" must be
  // recorded and executed as b, a.
  std::vector<std::string> callOrder;
  std::optional<FinishReason> finish;
  // Called at the first text delta and again after the stream, so that reasoning is logged ahead
  // of the text it led to; the flag limits it to one event.
  const auto finishReasoning = [&] {
    if (!reasoning.empty() && !reasoningFinished) {
      emit(turn, eventWithID(AgentEvent::Reasoning{reasoning}, reasoningID));
      reasoningFinished = true;
    }
  };
  try {
    EngineStream stream = engine_->stream(std::move(request));
    // One delta reused for the whole step: a text delta then costs an assignment, not a delta
    // made and dropped.
    EngineDelta delta;
    while (true) {
      // Checked for each delta, so a stop takes effect even while the engine has more deltas
      // ready.
      throwIfCancelled(turn.stop);
      if (!stream.nextInto(delta, turn.stop)) break;
      std::visit(
          [&](auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, EngineDelta::Text>) {
              finishReasoning();
              text += d.text;
              // A partial state holds the whole text so far, not the fragment, under the id that
              // the finished event will have.
              store_->appendPartial(eventWithID(AgentEvent::AssistantText{text}, textID), turn.thread);
            } else if constexpr (std::is_same_v<D, EngineDelta::Reasoning>) {
              reasoning += d.text;
              store_->appendPartial(eventWithID(AgentEvent::Reasoning{reasoning}, reasoningID), turn.thread);
            } else if constexpr (std::is_same_v<D, EngineDelta::ToolCallStart>) {
              // A repeated start replaces the builder but keeps the call's one place in the order.
              if (!builders.contains(d.id)) callOrder.push_back(d.id);
              builders[d.id] = ToolCallBuilder{d.name, {}, false, d.thoughtSignature};
            } else if constexpr (std::is_same_v<D, EngineDelta::ToolCallDelta>) {
              // Fragments for an id that was never started are dropped.
              if (auto it = builders.find(d.id); it != builders.end()) it->second.arguments += d.argumentsFragment;
            } else if constexpr (std::is_same_v<D, EngineDelta::ToolCallEnd>) {
              if (auto it = builders.find(d.id); it != builders.end()) it->second.complete = true;
            } else if constexpr (std::is_same_v<D, EngineDelta::Usage>) {
              // Sums over the turn's steps, so input sent again in a later step counts again.
              turn.tokensUsed += d.inputTokens + d.outputTokens;
            } else if constexpr (std::is_same_v<D, EngineDelta::Finish>) {
              finish = d.reason;
            }
          },
          delta.value);
    }
  } catch (const CancellationError&) {
    // Text and reasoning not yet finished stay partial states; no finished event is made from
    // them.
    return StopReason{StopReason::Aborted{}};
  } catch (const TypedAgentError& e) {
    emit(turn, AgentEvent::make(e));
    return StopReason{StopReason::Failed{}};
  } catch (const std::exception& e) {
    emit(turn, AgentEvent::make(TypedAgentError(TypedAgentError::EngineFailure{e.what()})));
    return StopReason{StopReason::Failed{}};
  }

  // 7. End of the stream.
  if (turn.stop.stop_requested()) return StopReason{StopReason::Aborted{}};
  finishReasoning();
  if (!text.empty()) emit(turn, eventWithID(AgentEvent::AssistantText{text}, textID));
  std::vector<ParsedToolCall> calls;
  for (const std::string& id : callOrder) {
    const ToolCallBuilder& b = builders.at(id);
    calls.push_back(parsedCall(id, b.name, b.arguments, b.complete, b.thoughtSignature, finish));
  }
  // A reply without tool calls is the final answer.
  if (calls.empty()) return StopReason{StopReason::NaturalText{}};

  // Repetition is judged over the last 8 calls across steps, and the repeats need not be adjacent:
  // in A B A B A B A the fourth A trips it. With A as calls 1, 4, 7 and 10, the window at call 10
  // spans 3 to 10 and holds three, so the turn goes on.
  bool loop = false;
  for (const ParsedToolCall& call : calls) {
    std::string signature = callSignature(call.name, call.argumentsJSON);
    turn.signatures.push_back(signature);
    while (turn.signatures.size() > 8) turn.signatures.pop_front();
    if (std::count(turn.signatures.begin(), turn.signatures.end(), signature) >= 4) loop = true;
  }
  // The calls are logged before any result, so a result in the history follows the call it
  // answers.
  for (const ParsedToolCall& call : calls) {
    emit(turn, AgentEvent::make(ToolCallEvent{call.callID, call.name, call.argumentsJSON, call.malformed, call.truncated,
                                              call.thoughtSignature}));
  }
  if (loop) {
    // None of the calls is executed, but each gets an error result, so that no call stays
    // unanswered in the history that later turns send.
    for (const ParsedToolCall& call : calls) {
      emit(turn, AgentEvent::make(ToolResultEvent{call.callID, call.name, std::string(repeatedCallText), true, true, false,
                                                  std::nullopt}));
    }
    return StopReason{StopReason::LoopDetected{}};
  }

  // 8. Tool execution. The sink writes the executor's permission events to the stream and the
  // log only, never to the transcript.
  const ToolEventSink sink = [this, thread = turn.thread, channel = turn.channel](const AgentEvent::Payload& payload) {
    AgentEvent event = AgentEvent::make(payload);
    channel->push(event);
    store_->append(event, thread);
  };
  {
    std::lock_guard lock(mutex_);
    // Read again because setRegistry may have replaced it while the reply was streaming.
    registry = registry_;
  }
  const std::vector<ExecutedToolResult> results =
      executor_.execute(calls, registry, ToolContext{turn.thread, turn.turnID}, broker_.get(), sink, turn.stop);
  std::optional<StopReason> reason;
  // Results after a stopping one are still recorded. If several stop the turn, the last of them
  // sets the reason.
  for (const ExecutedToolResult& r : results) {
    emit(turn, AgentEvent::make(r.event));
    if (r.stopTurn) {
      reason = r.isAnswerTool ? StopReason{StopReason::AnswerTool{r.event.toolName}} : StopReason{StopReason::PermissionStop{}};
    }
  }
  if (reason) return reason;
  // The answer-only step ends the turn here even when it is also the last step, so the reason is
  // the token budget and not the step limit.
  if (turn.answerOnly) return StopReason{StopReason::TokenBudget{}};
  if (lastStep) return std::nullopt;
  // The comparison is strict: with a budget of 1000, 1000 used tokens change nothing and 1001 make
  // the next step answer-only.
  turn.answerOnly = profile_.turnTokenBudget < turn.tokensUsed;
  return std::nullopt;
}

// Merges stored memory into a copy of the caller's context. A label is used once, and the first
// holder wins: the caller's own blocks, then the creator profile, then the thread's blocks.
DynamicContext AgentLoop::stepContext(const AgentThreadID& thread) {
  DynamicContext context;
  {
    std::lock_guard lock(mutex_);
    context = dynamicContext_;
  }
  if (!memory_) return context;
  std::vector<std::string> used;
  for (const auto& b : context.memoryBlocks) used.push_back(b.label);
  const auto add = [&](const MemoryBlockRecord& record) {
    const std::string label(toRaw(record.label));
    std::string content = text::trimWhitespaceAndNewlines(record.content);
    // Content that is blank after trimming is skipped before its label is claimed, so a later
    // block with that label can still be added.
    if (content.empty() || std::find(used.begin(), used.end(), label) != used.end()) return;
    used.push_back(label);
    context.memoryBlocks.push_back(DynamicContext::MemoryBlock{label, std::move(content)});
  };
  if (const auto profile = memory_->creatorProfile()) add(*profile);
  std::vector<MemoryBlockRecord> blocks = memory_->threadBlocks(thread);
  // Sorting by label gives the prompt a steady order whatever order the store returns; being
  // stable, it lets the store's first block win among equal labels.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const MemoryBlockRecord& a, const MemoryBlockRecord& b) { return toRaw(a.label) < toRaw(b.label); });
  for (const auto& b : blocks) add(b);
  return context;
}

// Returns the static block first, then the dynamic one if it is not empty. The static text stays
// the same from step to step as long as the tool names and their order do.
std::vector<std::string> AgentLoop::stepSystemBlocks(const std::vector<AgentToolSpec>& tools, const DynamicContext& context) {
  const SystemBlocks blocks = promptProvider_->systemBlocks(profile_, tools, context);
  std::string signature;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    // The separator keeps lists apart that would join alike, such as "ab", "c" and "a", "bc".
    if (i > 0) signature += "\x1F";
    signature += tools[i].name;
  }
  if (!staticBlockCache_ || staticBlockCache_->first != signature) staticBlockCache_.emplace(signature, blocks.staticText);
  std::vector<std::string> out{staticBlockCache_->second};
  if (!blocks.dynamicText.empty()) out.push_back(blocks.dynamicText);
  return out;
}

// Compares the argument text, not its meaning: {"a":1} and {"a": 1} give different signatures.
std::string AgentLoop::callSignature(const std::string& name, const std::string& argumentsJSON) {
  const std::string input = name + "\x1F" + argumentsJSON;
  return crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size())).hexString();
}

ParsedToolCall AgentLoop::parsedCall(const std::string& callID, const std::string& name, const std::string& arguments,
                                     bool complete, std::optional<std::string> thoughtSignature,
                                     std::optional<FinishReason> finish) {
  // A finish for length marks every call of the reply as truncated, including those that received
  // their end delta.
  ParsedToolCall call{callID, name, "{}", false, !complete || finish == FinishReason::length, std::move(thoughtSignature)};
  const std::string trimmed = text::trimWhitespaceAndNewlines(arguments);
  if (trimmed.empty()) return call;
  try {
    if (json::parse(trimmed).is_object()) {
      // Kept as streamed apart from the outer whitespace; it is not rewritten into a normal form.
      call.argumentsJSON = trimmed;
      return call;
    }
  } catch (const std::exception&) {
  }
  // Reached by text that does not parse and by valid JSON of another kind, such as [1]. Truncated
  // is independent of this: a call cut off in mid-argument usually carries both marks.
  call.malformed = true;
  return call;
}

}  // namespace vantorel::agent
