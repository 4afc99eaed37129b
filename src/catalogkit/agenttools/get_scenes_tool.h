#pragma once

// "get_scenes": the timed scenes inside the named clips, each with the scene reference the model
// can later cite, and a "scene_list" payload for the chat.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/tool_model.h"
#include "catalogkit/agenttools/catalog_tool_services.h"
#include "catalogkit/agenttools/clip_ref_format.h"

namespace vantorel::catalogkit {

struct GetScenesTool {
  struct Params {
    std::vector<std::string> clip_refs;
    static auto fields() {
      return std::make_tuple(agent::field(
          "clip_refs", &Params::clip_refs,
          "One or more clip stems from previous results, e.g. [\"C1636\", \"C2705\"]. Pass EVERY clip you need "
          "scenes for in ONE call.",
          [](JSONSchema& s) {
            JSONSchema item = JSONSchema::string();
            item.description = "Clip stem, e.g. GX010286";
            s.items = std::make_shared<JSONSchema>(std::move(item));
          }));
    }
  };

  static constexpr std::string_view name = "get_scenes";
  static agent::ToolDescription description();
  static constexpr agent::ToolPermission permission = agent::ToolPermission::readOnly;
  static constexpr agent::ToolConcurrency concurrency = agent::ToolConcurrency::shared;

  std::shared_ptr<const CatalogToolServices> services;

  agent::ToolResponse run(const Params& params, const agent::ToolContext& context, std::stop_token stop) const;
};

}  // namespace vantorel::catalogkit

namespace vantorel::agent {

// Models write one reference as a string, or under the singular key; reading never fails.
template <>
struct ArgumentCoding<catalogkit::GetScenesTool::Params> {
  using Params = catalogkit::GetScenesTool::Params;
  static JSONSchema schema() {
    JSONSchema s = JSONSchema::object({});
    auto [f] = Params::fields();
    JSONSchema property = ArgumentCoding<std::vector<std::string>>::schema();
    property.description = f.description;
    f.refine(property);
    s.properties.emplace_back(std::string(f.name), std::move(property));
    s.required.emplace_back(f.name);
    return s;
  }
  static Params read(const json::Value& v);
  static JSONSchema::Json write(const Params& p) {
    JSONSchema::Json out = JSONSchema::Json::object();
    out["clip_refs"] = ArgumentCoding<std::vector<std::string>>::write(p.clip_refs);
    return out;
  }
};

}  // namespace vantorel::agent
