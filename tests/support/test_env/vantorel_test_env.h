// Paths of this checkout and its build for tests and benchmarks. They are compiled into one
// source file of their own, so that no other object's compile command names them and a checkout
// elsewhere reuses every other cached object. Every test and benchmark source includes this file
// first (the vantorel_test_env target forces it).
#pragma once

#ifdef __cplusplus
namespace vantorel::test_env {
const char* sourceDir();
const char* testPython();
const char* binaryDir();
const char* sqliteVectorFolder();
const char* screenshotDir();
const char* appProgram();
const char* appChildProgram();
const char* settingsChildProgram();
const char* cryptoOracle();
}  // namespace vantorel::test_env

#ifndef VANTOREL_SOURCE_DIR
#define VANTOREL_SOURCE_DIR (::vantorel::test_env::sourceDir())
#endif
#ifndef VANTOREL_TEST_PYTHON
#define VANTOREL_TEST_PYTHON (::vantorel::test_env::testPython())
#endif
#ifndef VANTOREL_BINARY_DIR
#define VANTOREL_BINARY_DIR (::vantorel::test_env::binaryDir())
#endif
#ifndef VANTOREL_SQLITE_VECTOR_FOLDER
#define VANTOREL_SQLITE_VECTOR_FOLDER (::vantorel::test_env::sqliteVectorFolder())
#endif
#ifndef VANTOREL_SCREENSHOT_DIR
#define VANTOREL_SCREENSHOT_DIR (::vantorel::test_env::screenshotDir())
#endif
#ifndef VANTOREL_APP
#define VANTOREL_APP (::vantorel::test_env::appProgram())
#endif
#ifndef VANTOREL_APP_CHILD
#define VANTOREL_APP_CHILD (::vantorel::test_env::appChildProgram())
#endif
#ifndef VANTOREL_SETTINGS_CHILD
#define VANTOREL_SETTINGS_CHILD (::vantorel::test_env::settingsChildProgram())
#endif
#ifndef VANTOREL_CRYPTO_ORACLE
#define VANTOREL_CRYPTO_ORACLE (::vantorel::test_env::cryptoOracle())
#endif
#endif
