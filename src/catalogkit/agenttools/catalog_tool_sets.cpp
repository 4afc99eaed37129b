/*
 * Assembles the lists of tools that agents are given, all built on one shared services object. The
 * catalog set is the base, the agent set adds the two memory tools to it, and the director set is
 * built separately. Deliverables that cite clips receive a snapshot provider, or a validator
 * wrapped around one, so their references are compared with the catalog.
 */
#include "catalogkit/agenttools/catalog_tool_sets.h"

#include "agentkit/deliverable_tools.h"
#include "agentkit/memory_tools.h"
#include "catalogkit/agenttools/catalog_overview_tools.h"
#include "catalogkit/agenttools/get_scenes_tool.h"
#include "catalogkit/agenttools/scout_footage_tool.h"
#include "catalogkit/agenttools/search_footage_tool.h"

namespace vantorel::catalogkit {

SnapshotProvider catalogSnapshotProvider(std::shared_ptr<const CatalogToolServices> services) {
  // The closure shares ownership of the services, so it stays valid after the caller lets go of
  // them. Nothing is cached: each call loads a new snapshot while holding the store lock.
  return [services = std::move(services)] {
    return services->withStore([](CatalogStore& store) { return CatalogRefSnapshot::load(store); });
  };
}

std::vector<agent::AnyAgentTool> makeCatalogTools(const std::shared_ptr<const CatalogToolServices>& services) {
  std::vector<agent::AnyAgentTool> tools;
  tools.emplace_back(SearchFootageTool{services});
  tools.emplace_back(GetScenesTool{services});
  tools.emplace_back(GetCatalogOverviewTool{services});
  tools.emplace_back(FindSimilarTool{services});
  tools.push_back(agent::AnyAgentTool::fromAnswerTool(DeliverBeatsheetTool{catalogSnapshotProvider(services)}));
  return tools;
}

std::vector<agent::AnyAgentTool> makeAgentTools(const std::shared_ptr<const CatalogToolServices>& services,
                                                std::shared_ptr<agent::MemoryStore> memoryStore,
                                                agent::MemoryPolicy policy) {
  std::vector<agent::AnyAgentTool> tools = makeCatalogTools(services);
  // This tool takes copies because the next line moves from both arguments; swapping the two lines
  // would leave this one with a null store.
  tools.emplace_back(agent::RememberTool{memoryStore, policy});
  tools.emplace_back(agent::UpdateWorkingNotesTool{std::move(memoryStore), std::move(policy)});
  return tools;
}

std::vector<agent::AnyAgentTool> makeDirectorTools(const std::shared_ptr<const CatalogToolServices>& services,
                                                   std::shared_ptr<agent::ResearchClient> researchClient,
                                                   AnalyzeClipTool::InsightGeneratorFactory insightGenerator,
                                                   std::vector<std::string> leaseModelIDs, int maxConcurrentQueries,
                                                   MLXResourceGovernor* governor) {
  // One validator serves both the script and the storyboard tool; the content plan tool is built
  // without one.
  const auto validator = std::make_shared<CatalogDeliverableRefValidator>(catalogSnapshotProvider(services));
  std::vector<agent::AnyAgentTool> tools;
  // With a null client the research tool is left out of the list altogether.
  if (researchClient) tools.emplace_back(agent::ResearchOnlineTool{std::move(researchClient)});
  tools.emplace_back(ScoutFootageTool(services, maxConcurrentQueries));
  tools.emplace_back(AnalyzeClipTool{services, std::move(insightGenerator), std::move(leaseModelIDs), governor});
  tools.push_back(agent::AnyAgentTool::fromAnswerTool(agent::DeliverScriptTool{validator}));
  tools.push_back(agent::AnyAgentTool::fromAnswerTool(agent::DeliverStoryboardTool{validator}));
  tools.push_back(agent::AnyAgentTool::fromAnswerTool(agent::DeliverContentPlanTool{}));
  // Has to come after the last insertion, since only tools already in the list are replaced by
  // their contextual form.
  for (agent::AnyAgentTool& tool : tools) tool = tool.contextual();
  return tools;
}

}  // namespace vantorel::catalogkit
