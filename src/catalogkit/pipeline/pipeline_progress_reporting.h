#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::catalogkit {

// The observer through which every processing run and queue reports its progress. Every
// operation is called on the main thread; the pipeline holds the observer weakly and drops a
// report once it is gone.
class PipelineProgressReporting {
 public:
  virtual ~PipelineProgressReporting() = default;

  // A run starts with this number of clips to process.
  virtual void begin(std::int64_t total) = 0;
  // A unit of work (a clip, or a frame in the description runner) has ended.
  virtual void clipFinished(std::int64_t completed, std::int64_t total,
                            const std::optional<std::string>& name, bool succeeded) = 0;
  // Units done so far counting the share of the clips under way, in clipFinished's units: the
  // count moves while a long clip is described.
  virtual void unitsDone(std::int64_t /*completed*/, std::int64_t /*total*/) {}
  // Clip chunks being described now and the most allowed at once.
  virtual void chunkActivity(std::int64_t active, std::int64_t limit) = 0;
  // Generated tokens per second.
  virtual void tokenRate(std::optional<double> rate) = 0;
  virtual void status(const std::string& text) = 0;
  // The file being worked on; none clears it.
  virtual void currentFile(const std::optional<std::string>& name) = 0;
  // The stage, its detail (the current file) and the percentage, 0 to 100.
  virtual void stage(const std::string& label, const std::optional<std::string>& detail,
                     double percent) = 0;
  // Frame images of the clip being worked on, for display.
  virtual void currentFrames(const std::string& name,
                             const std::vector<std::filesystem::path>& frames) = 0;
};

}  // namespace vantorel::catalogkit
