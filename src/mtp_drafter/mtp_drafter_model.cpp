#include "mtp_drafter/mtp_drafter_model.h"

namespace vantorel::mtp_drafter {

MTPDrafterModel::~MTPDrafterModel() = default;

std::optional<std::string> MTPDrafterModel::misfit(const lm::LanguageModel&) const { return std::nullopt; }

}  // namespace vantorel::mtp_drafter
