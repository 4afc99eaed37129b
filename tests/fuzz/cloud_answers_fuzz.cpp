// The processing API's answers that a cloud batch reads (format and describe answers, task
// statuses, folder plans) over any bytes: each is read or refused with json::JsonError, and a
// folder plan never holds an empty, "." or ".." component or one with "/".
#include "fuzz_target.h"

#include <string>

#include "catalogkit/cloud/cloud_clip_services.h"
#include "catalogkit/cloud/cloud_records.h"
#include "platform/foundation/json.h"

namespace {

namespace ck = vantorel::catalogkit;
namespace json = vantorel::json;

template <typename Answer>
void readAs(const json::Value& value) {
  try {
    (void)Answer::fromJson(value);
  } catch (const json::JsonError&) {
  }
}

}  // namespace

VANTOREL_FUZZ_TARGET(cloud_answers) {
  const std::string_view body = vantorel::fuzz::text(data, size);
  json::Value value;
  try {
    value = json::parse(body);
  } catch (const json::JsonError&) {
    return 0;
  }
  readAs<ck::CloudDescribeResponse>(value);
  readAs<ck::CloudTaskStatus>(value);
  readAs<ck::CloudJobSubmitResponse>(value);
  try {
    const auto answer = ck::CloudFolderPlanResponse::fromJson(value);
    if (const auto plan = ck::cloudFolderPlan(answer.folderPath, answer.explanation)) {
      for (const std::string& c : plan->components) {
        FUZZ_CHECK(!c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos);
      }
    }
  } catch (const json::JsonError&) {
  }
  return 0;
}
