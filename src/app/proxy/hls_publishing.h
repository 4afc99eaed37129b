#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "app/proxy/hls_queue_wiring.h"
#include "app/proxy/hls_work_queue.h"
#include "app/proxy/proxy_pass_seams.h"

namespace vantorel::app {

class MacProxyWorker;

// The pass's publish pipeline: the HLS work queue and the one-clip publish, over the queue's
// real services (a fresh transcoder per build, a fresh publish pipeline per authoring and
// upload, the clips' references through a catalog store of their own).
class QueueHLSPublishing final : public HLSPublishing {
 public:
  explicit QueueHLSPublishing(HLSQueueServices services) : services_(std::move(services)) {}

  int runQueue(MacProxyWorker& worker, const std::vector<HLSWorkItem>& items, const HLSQueueParams& params) override;
  bool publishProxy(MacProxyWorker& worker, const Uuid& id, const std::filesystem::path& movie,
                    const std::optional<std::filesystem::path>& thumb, std::stop_token stop) override;

  const HLSQueueServices& services() const { return services_; }

 private:
  HLSQueueServices services_;
};

// The worker's pipeline factory: a streaming client on the given base URL and token, the
// engine, and the worker's catalog, device, temporary folder, lines and crash reports. No
// collection rows are asked, so every replaced upload is kept for the re-secure flow.
HLSPipelineFactory makeHLSPipelineFactory(MacProxyWorker& worker);

}  // namespace vantorel::app
