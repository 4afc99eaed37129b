#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/proxy/hls_work_queue.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/proxy/proxy_pass_services.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

// One proxy pass: the store opened for the pass, Sweep A, the census,
// the HLS-only hand-off or the iCloud transcode walk, the migration, the upkeep sweep with the
// orphan removal, the change report; returns the clips it completed. Blocks: call it off the
// GUI thread (or on it with an inline `onMain`, as tests do). The worker is touched only inside
// `services.onMain` and only while it lives; a worker gone mid-pass ends the pass.
int performProxyPass(MacProxyWorker& worker, const MacProxyWorker::PassContext& context,
                     const ProxyPassServices& services);
// The same with the worker's life token taken beforehand on the worker's thread (a pass
// started on another thread must not ask the worker for it).
int performProxyPass(MacProxyWorker& worker, std::weak_ptr<bool> alive, const MacProxyWorker::PassContext& context,
                     const ProxyPassServices& services);

// "Proxies/" + the user id in lower case + "/" + the clip's lower-case UUID + ".mov".
std::string proxyRelativePath(const std::string& userId, const Uuid& clipID);

// The clip's HLS work item: its original and its first preview beside the catalog; none when
// the clip cannot be read, is not live or its original is missing.
std::optional<HLSWorkItem> makeHLSWorkItem(catalogkit::CatalogStore& store,
                                           const std::filesystem::path& catalogDatabaseFile, const Uuid& id);

}  // namespace vantorel::app
