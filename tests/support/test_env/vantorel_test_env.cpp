/*
 * Serves each path from a string literal built at compile time. Suffixes such as "/bin/app_child"
 * are joined by adjacent-literal concatenation, so the VANTOREL_PATH_ macros must expand to quoted
 * literals; the returned pointers stay valid for the whole run.
 */
#include "vantorel_test_env.h"

namespace vantorel::test_env {

const char* sourceDir() { return VANTOREL_PATH_SOURCE; }
const char* testPython() { return VANTOREL_PATH_PYTHON; }
const char* binaryDir() { return VANTOREL_PATH_BINARY; }
const char* sqliteVectorFolder() { return VANTOREL_PATH_BINARY "/lib"; }
const char* screenshotDir() { return VANTOREL_PATH_BINARY "/screenshots"; }
const char* appProgram() { return VANTOREL_PATH_BINARY "/bin/vantorel"; }
const char* appChildProgram() { return VANTOREL_PATH_BINARY "/bin/app_child"; }
const char* settingsChildProgram() { return VANTOREL_PATH_BINARY "/bin/settings_child"; }
const char* cryptoOracle() { return VANTOREL_PATH_SOURCE "/tests/sync_core/crypto/crypto_oracle.py"; }

}  // namespace vantorel::test_env
