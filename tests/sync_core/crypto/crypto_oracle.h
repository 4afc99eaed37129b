#pragma once

// python-cryptography as an independent reference: runs crypto_oracle.py with the arguments and
// reads the one JSON object it prints.

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/json.h"

namespace vantorel::sync_core::test_oracle {

// Single quotes around every argument; the arguments here never hold one.
inline json::Value oracle(const std::vector<std::string>& args) {
  std::string command = "/usr/bin/python3 '" + std::string(VANTOREL_CRYPTO_ORACLE) + "'";
  for (const auto& a : args) command += " '" + a + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot start the oracle");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return json::parse(out);
}

}  // namespace vantorel::sync_core::test_oracle
