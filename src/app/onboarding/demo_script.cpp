#include "app/onboarding/demo_script.h"

#include <atomic>

namespace vantorel::app::onboarding {

namespace {
std::atomic<int> gLiveScripts{0};
}

DemoScript::DemoScript(std::shared_ptr<TimerSource> timers) : timers_(std::move(timers)) { ++gLiveScripts; }

DemoScript::~DemoScript() {
  timer_.reset();
  waiting_ = {};
  run_ = DemoRun();
  --gLiveScripts;
}

int DemoScript::liveScripts() { return gLiveScripts.load(); }

void DemoScript::start(DemoRun run) {
  cancel();
  run_ = std::move(run);
  if (!run_.valid()) return;
  run_.handle_.resume();
  if (run_.done()) run_ = DemoRun();
}

void DemoScript::cancel() {
  timer_.reset();
  if (!run_.valid()) return;
  cancelled_ = true;
  // The interrupted wait ends early; the run carries on to its next check.
  if (auto handle = std::exchange(waiting_, {})) handle.resume();
  // Done or parked at a later wait, it is dropped either way.
  waiting_ = {};
  timer_.reset();
  run_ = DemoRun();
  cancelled_ = false;
}

void DemoScript::suspend(std::coroutine_handle<> handle, std::chrono::milliseconds delay) {
  waiting_ = handle;
  // A cancelled run parks here for good; cancel() frees it.
  if (cancelled_) return;
  timer_ = timers_->startSingleShot(delay, [this] { resume(); });
}

void DemoScript::resume() {
  auto handle = std::exchange(waiting_, {});
  if (!handle) return;
  handle.resume();
  if (run_.done()) {
    timer_.reset();
    run_ = DemoRun();
  }
}

}  // namespace vantorel::app::onboarding
