#pragma once

// The director's whole tool set as the app registers it (agent set, then the director extras)
// over the six-clip catalog file, with a memory store on the same file.

#include <memory>
#include <vector>

#include "agentkit/engine.h"
#include "agentkit/memory.h"
#include "catalogkit/agentstore/agent_memory_store.h"
#include "catalogkit/agenttools/agenttools_fixture.h"
#include "catalogkit/agenttools/catalog_tool_sets.h"

namespace vantorel::catalogkit::testing {

struct DirectorTools {
  ToolCatalog catalog;
  std::shared_ptr<const CatalogToolServices> services = catalog.services();
  std::shared_ptr<AgentMemoryStore> memory =
      std::make_shared<AgentMemoryStore>(catalog.tmp.file("catalog.sqlite3"), catalog.logger);
  std::vector<agent::AnyAgentTool> tools = all(services, memory);

  std::vector<agent::AgentToolSpec> specs() const {
    std::vector<agent::AgentToolSpec> out;
    for (const auto& t : tools) out.push_back(t.spec);
    return out;
  }

 private:
  static std::vector<agent::AnyAgentTool> all(const std::shared_ptr<const CatalogToolServices>& services,
                                              std::shared_ptr<AgentMemoryStore> memory) {
    const agent::MemoryPolicy policy(agent::EngineCapabilities::CostClass::free, 2000);
    std::vector<agent::AnyAgentTool> out = makeAgentTools(services, std::move(memory), policy);
    for (auto& tool : makeDirectorTools(services, nullptr, {}, {}, 1)) out.push_back(std::move(tool));
    return out;
  }
};

}  // namespace vantorel::catalogkit::testing
