/*
 * Connects the proxy pass to the HLS queue. The factory turns a streaming client, an engine and
 * the worker's pass settings into a set of services, and the object it returns hands those
 * services to the queue run or the single publish on each call.
 */
#include "app/proxy/hls_publishing.h"

#include "app/proxy/mac_proxy_worker.h"
#include "sync_core/hls/hls_cloud_client.h"

namespace vantorel::app {

int QueueHLSPublishing::runQueue(MacProxyWorker& worker, const std::vector<HLSWorkItem>& items,
                                 const HLSQueueParams& params) {
  return runHLSQueue(worker, items, params, services_);
}

bool QueueHLSPublishing::publishProxy(MacProxyWorker& worker, const Uuid& id, const std::filesystem::path& movie,
                                      const std::optional<std::filesystem::path>& thumb, std::stop_token stop) {
  return publishProxyAsHLS(worker, id, movie, thumb, services_, std::move(stop));
}

HLSPipelineFactory makeHLSPipelineFactory(MacProxyWorker& worker) {
  // The worker is captured by reference, so it must outlive the returned factory.
  return [&worker](const StreamingClientSpec& client, std::shared_ptr<sync_core::CollectionKeyEngine> engine,
                   double /*segmentSeconds: the worker's constant, which the queue's pipelines use*/)
             -> std::shared_ptr<HLSPublishing> {
    const ProxyPassServices& pass = worker.passServices();
    HLSQueueWiring wiring;
    // The provider is copied into the client's callback and gets an empty stop token, so a token
    // request made here cannot be cancelled.
    wiring.transport = std::make_shared<sync_core::HLSCloudClient>(
        client.baseURL, [provider = client.tokenProvider] { return provider(std::stop_token()); });
    wiring.engine = std::move(engine);
    wiring.catalogDatabaseFile = pass.catalogDatabaseFile;
    wiring.catalogOptions = pass.catalogOptions;
    // An unknown device becomes an empty string rather than a missing value, so
    // makeHLSQueueServices keeps it and does not look up DeviceIdentity.
    wiring.deviceId = pass.deviceId ? pass.deviceId().value_or("") : std::string();
    if (!pass.temporaryFolder.empty()) wiring.temporaryFolder = pass.temporaryFolder;
    HLSQueueServices services = makeHLSQueueServices(worker, wiring);
    services.printLine = pass.printLine;
    services.captureWarning = pass.captureWarning;
    return std::make_shared<QueueHLSPublishing>(std::move(services));
  };
}

}  // namespace vantorel::app
