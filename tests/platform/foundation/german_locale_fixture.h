#pragma once

// A test fixture that sets a German locale (decimal comma, "." grouping) for the whole process and
// restores the "C" locale afterwards; the test is skipped when no German locale can be had.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantorel::test_support {

// Sets a German locale for the whole process; false when none can be had. A locale compiled for
// the purpose lives in `dir`, which the caller removes afterwards.
inline bool setGermanLocale(std::filesystem::path& dir) {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
    if (std::setlocale(LC_ALL, name)) return true;
  }
  // Compile the locale from the distribution's sources into a private folder.
  std::string made = (std::filesystem::temp_directory_path() / "vantorel-locale-XXXXXX").string();
  if (!::mkdtemp(made.data())) return false;
  dir = made;
  std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8" / "LC_NUMERIC"))
    return false;
#if defined(__SANITIZE_ADDRESS__)
  // glibc keeps the search path of a LOCPATH lookup for the life of the process.
  __lsan_disable();
#endif
  ::setenv("LOCPATH", dir.c_str(), 1);
  bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  try {
    if (ok) std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
  }
  ::unsetenv("LOCPATH");
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  return ok;
}

// Puts the "C" locale back and removes a compiled one.
inline void restoreCLocale(const std::filesystem::path& dir) {
  std::setlocale(LC_ALL, "C");
  std::locale::global(std::locale::classic());
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

class GermanLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!setGermanLocale(dir_)) GTEST_SKIP() << "no German locale installed, and localedef could not make one";
  }
  void TearDown() override { restoreCLocale(dir_); }

 private:
  std::filesystem::path dir_;  // the compiled locale, when this test made one
};

}  // namespace vantorel::test_support
