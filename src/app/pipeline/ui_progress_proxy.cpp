/*
 * Forwards each progress report to the matching AppState call, converting UTF-8 strings to QString
 * on the way. Every report goes through live(), which checks the thread and yields null once the
 * state is gone. Nothing is queued or stored, so reports take effect in the order they arrive.
 */
#include "app/pipeline/ui_progress_proxy.h"

#include <cassert>

#include "platform/concurrency/main_executor.h"

namespace vantorel::app {

namespace {

// Keeps "no text" distinct from an empty text, so the state can tell an absent file name or detail
// from a blank one.
std::optional<QString> toQString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

}  // namespace

// Test the result on every report and do not keep it: the QPointer turns null when the state is
// destroyed. The assertion disappears in builds with NDEBUG.
AppState* UIProgressProxy::live() const {
  assert(MainExecutor::isMainThread() && "progress reports arrive on the main thread");
  return state_.data();
}

void UIProgressProxy::begin(std::int64_t total) {
  if (AppState* s = live()) s->beginRun(total);
}

void UIProgressProxy::clipFinished(std::int64_t completed, std::int64_t total,
                                   const std::optional<std::string>& name, bool succeeded) {
  if (AppState* s = live()) {
    // A missing name is passed as an empty string here, unlike in currentFile.
    s->recordClipResult(completed, total, QString::fromStdString(name.value_or("")), succeeded);
  }
}

void UIProgressProxy::unitsDone(std::int64_t completed, std::int64_t total) {
  if (AppState* s = live()) s->recordUnitsDone(completed, total);
}

void UIProgressProxy::chunkActivity(std::int64_t active, std::int64_t limit) {
  if (AppState* s = live()) s->updateChunkUsage(active, limit);
}

void UIProgressProxy::tokenRate(std::optional<double> rate) {
  if (AppState* s = live()) s->updateTokensPerSecond(rate);
}

void UIProgressProxy::status(const std::string& text) {
  if (AppState* s = live()) s->updateStatus(QString::fromStdString(text));
}

void UIProgressProxy::currentFile(const std::optional<std::string>& name) {
  if (AppState* s = live()) s->setCurrentFile(toQString(name));
}

void UIProgressProxy::stage(const std::string& label, const std::optional<std::string>& detail,
                            double percent) {
  if (AppState* s = live()) s->reportStage(QString::fromStdString(label), toQString(detail), percent);
}

void UIProgressProxy::currentFrames(const std::string& name, const std::vector<std::filesystem::path>& frames) {
  if (AppState* s = live()) s->setCurrentClipImages(frames, QString::fromStdString(name));
}

}  // namespace vantorel::app
