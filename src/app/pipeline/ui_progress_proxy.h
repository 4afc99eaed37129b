#pragma once

#include <QPointer>

#include "app/shell/app_state.h"
#include "catalogkit/pipeline/pipeline_progress_reporting.h"

namespace vantorel::app {

// The pipeline's progress observer in the application: each report, made on the main thread,
// runs the matching AppState operation there at once. The state is held weakly; reports made
// after it is gone are dropped.
class UIProgressProxy final : public catalogkit::PipelineProgressReporting {
 public:
  explicit UIProgressProxy(AppState* state) : state_(state) {}

  void begin(std::int64_t total) override;
  void clipFinished(std::int64_t completed, std::int64_t total, const std::optional<std::string>& name,
                    bool succeeded) override;
  void unitsDone(std::int64_t completed, std::int64_t total) override;
  void chunkActivity(std::int64_t active, std::int64_t limit) override;
  void tokenRate(std::optional<double> rate) override;
  void status(const std::string& text) override;
  void currentFile(const std::optional<std::string>& name) override;
  void stage(const std::string& label, const std::optional<std::string>& detail, double percent) override;
  void currentFrames(const std::string& name, const std::vector<std::filesystem::path>& frames) override;

 private:
  AppState* live() const;
  QPointer<AppState> state_;
};

}  // namespace vantorel::app
