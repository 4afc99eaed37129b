#pragma once

// The hosted backend's REST dialect turned into one parameterised SQL statement. Names are
// checked and quoted, every value is a statement parameter: nothing a request carries becomes
// SQL text.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

// A request the dialect refuses, answered with this status and REST code.
struct DialectError : std::runtime_error {
  DialectError(int status, std::string code, const std::string& message)
      : std::runtime_error(message), status(status), code(std::move(code)) {}
  int status;
  std::string code;
};

struct SqlStatement {
  std::string text;  // yields one text column: each row as a JSON object, or one JSON scalar (rpc)
  std::vector<std::string> params;
  bool rpc = false;
  bool wantsRows = true;  // false: "return=minimal"
  int successStatus = 200;
  std::string relation;  // the table or function named
};

// (name, SQL type) of each parameter of a public function; empty when there is none.
using FunctionArguments = std::function<std::optional<std::vector<std::pair<std::string, std::string>>>(
    const std::string& name)>;

// `path` below the host ("/rest/v1/..."), `query` the raw text after "?".
SqlStatement translate(const std::string& method, const std::string& path, const std::string& query,
                       const std::string& prefer, const std::string& body, const FunctionArguments& arguments);

std::string percentDecoded(const std::string& text);

}  // namespace vantorel::testing
