#pragma once

// Chat preparation and plain generation, kept out of the translation unit that includes the
// grammar-constrained generator (the two runtime headers declare different TextCallbacks).

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/lm/sampling.h"

namespace vantorel::lm {
struct ModelContext;
}

namespace vantorel::catalogkit::localchat {

std::vector<int> prepare(const lm::ModelContext& context, const nlohmann::ordered_json& messages,
                         const nlohmann::ordered_json& templateValues);

// The generated token count.
std::int64_t generatePlain(lm::ModelContext& context, const std::vector<int>& prompt,
                           const lm::GenerateParameters& parameters,
                           const std::function<void(std::string_view)>& onText, std::stop_token stop);

}  // namespace vantorel::catalogkit::localchat
