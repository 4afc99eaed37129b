#include "platform/lm/language_model.h"

namespace vantorel::lm {

LanguageModel::~LanguageModel() = default;

}  // namespace vantorel::lm
