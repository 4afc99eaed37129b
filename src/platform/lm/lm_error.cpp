#include "platform/lm/lm_error.h"

namespace vantorel::lm {

LmError::~LmError() = default;

}  // namespace vantorel::lm
