// What the streaming API answers: finalize, member and playback-session replies and error
// bodies. Readers either give a value or throw a decoding error (or badResponse for an endpoint
// that is no http URL); a verdict's excerpt is a prefix of the body that is valid UTF-8.
//
// Input: the text itself, read by every reader and as an error body.
#include "fuzz_target.h"

#include "platform/foundation/json.h"
#include "platform/foundation/text.h"
#include "sync_core/hls/hls_cloud_client.h"

using namespace vantorel;
using namespace vantorel::sync_core;

VANTOREL_FUZZ_TARGET(streaming_answers) {
  if (size > 64 * 1024) return 0;
  const std::string_view text = fuzz::text(data, size);

  try {
    HLSCloudClient::decodeFinalizeResponse(text);
  } catch (const json::JsonError&) {
  }
  try {
    const auto member = HLSCloudClient::decodeResolveMemberResponse(text);
    FUZZ_CHECK(member == member);
  } catch (const json::JsonError&) {
  }
  try {
    const auto session = HLSCloudClient::decodeSessionResponse(text, "http://127.0.0.1:8080/base/");
    FUZZ_CHECK(session.segmentEndpoint.rfind("http://", 0) == 0 || session.segmentEndpoint.rfind("https://", 0) == 0);
  } catch (const json::JsonError&) {
  } catch (const HLSCloudError& e) {
    FUZZ_CHECK(e == HLSCloudError::badResponse("playback-session"));
  }

  try {
    HLSCloudClient::checkResponse(500, text, "relay p");
    FUZZ_CHECK(false);
  } catch (const HLSCloudError& e) {
    FUZZ_CHECK(e.code() == HLSCloudError::Code::httpError && e.status() == 500);
    const std::string& message = e.text();
    FUZZ_CHECK(message.rfind("relay p: ", 0) == 0);
    const std::string excerpt = message.substr(9);
    FUZZ_CHECK(excerpt.size() <= 300 && text.substr(0, excerpt.size()) == excerpt);
    FUZZ_CHECK(text::isValidUtf8(excerpt));
  }
  return 0;
}
