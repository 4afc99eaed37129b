// The search endpoint's event stream reader over any bytes: it ends with a CloudError or not at
// all, and where the reads split the bytes never changes the pieces or the error.
//
// Input: one byte choosing the split point (byte % (size + 1)), then the body.
#include "fuzz_target.h"

#include <string>
#include <vector>

#include "catalogkit/cloud/api_client.h"
#include "catalogkit/cloud/search_stream_reader.h"

namespace {

namespace ck = vantorel::catalogkit;

std::vector<std::string> read(std::string_view body, std::size_t split) {
  std::vector<std::string> pieces;
  ck::SearchStreamReader reader([&](const std::string& p) { pieces.push_back(p); });
  try {
    reader.feed(body.substr(0, split));
    reader.feed(body.substr(split));
    reader.finish();
  } catch (const ck::CloudError& e) {
    pieces.push_back(std::string("error:") + e.what());
  }
  return pieces;
}

}  // namespace

VANTOREL_FUZZ_TARGET(search_stream) {
  if (size == 0) return 0;
  const std::string_view body = vantorel::fuzz::text(data + 1, size - 1);
  const std::size_t split = data[0] % (body.size() + 1);
  FUZZ_CHECK(read(body, split) == read(body, 0));
  return 0;
}
