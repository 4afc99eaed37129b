#pragma once

// The director's tools in their three sets over one CatalogToolServices: the read-only catalog
// set, the agent set (catalog set and the two memory tools), both core, and the director extras,
// all contextual.

#include <memory>
#include <string>
#include <vector>

#include "agentkit/memory.h"
#include "agentkit/research_tool.h"
#include "agentkit/tool_model.h"
#include "catalogkit/agenttools/analyze_clip_tool.h"
#include "catalogkit/agenttools/beatsheet_tool.h"
#include "catalogkit/agenttools/catalog_tool_services.h"

namespace vantorel::catalogkit {

// A fresh snapshot of the services' store on every call.
SnapshotProvider catalogSnapshotProvider(std::shared_ptr<const CatalogToolServices> services);

// search_footage, get_scenes, get_catalog_overview, find_similar, deliver_beatsheet.
std::vector<agent::AnyAgentTool> makeCatalogTools(const std::shared_ptr<const CatalogToolServices>& services);
// The catalog set, then remember and update_working_notes.
std::vector<agent::AnyAgentTool> makeAgentTools(const std::shared_ptr<const CatalogToolServices>& services,
                                                std::shared_ptr<agent::MemoryStore> memoryStore,
                                                agent::MemoryPolicy policy);
// research_online (only with a client), scout_footage, analyze_clip, deliver_script,
// deliver_storyboard, deliver_content_plan.
std::vector<agent::AnyAgentTool> makeDirectorTools(const std::shared_ptr<const CatalogToolServices>& services,
                                                   std::shared_ptr<agent::ResearchClient> researchClient,
                                                   AnalyzeClipTool::InsightGeneratorFactory insightGenerator,
                                                   std::vector<std::string> leaseModelIDs, int maxConcurrentQueries,
                                                   MLXResourceGovernor* governor = nullptr);

}  // namespace vantorel::catalogkit
