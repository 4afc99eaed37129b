/*
 * Converts the records exchanged with the processing API to and from JSON. Each record has a
 * toJson that builds an object member by member and a fromJson that reads the same snake_case keys
 * back, so the two must be changed together. Records nest: a job status holds task statuses, which
 * hold scene segments, and clip metadata appears in several requests. Failures surface as
 * exceptions, with writes passing through one local helper that adds the key to the error. The
 * functions share no state, so their only order is within a call: the object check comes before
 * the first lookup.
 */
#include "catalogkit/cloud/cloud_records.h"

namespace vantorel::catalogkit {

namespace {

// Writes under the key, so that a non-finite double names where it is.
template <typename T>
void put(json::Value& v, std::string_view key, const T& value) {
  // Only json::JsonError is caught here; other exceptions, such as a failed allocation, pass
  // through without a key.
  try {
    // The json:: qualifier matters: without it the call could resolve to this wrapper itself
    // instead of the function that does the writing.
    json::put(v, key, value);
  } catch (const json::JsonError& e) {
    // Each level of nesting that goes through this helper adds its own key. A NaN start in a scene
    // segment is first tagged with "start", and when that segment is being written as part of a
    // response, the outer call tags it with "scenes" as well.
    throw e.inKey(key);
  }
}

}  // namespace

// JSON strings hold text, so raw image bytes must be encoded as text before they are put in data;
// no encoding happens here. The media type is sent as given and is not derived from the data.
json::Value CloudImageContent::toJson() const {
  json::Value v = json::Value::object();
  put(v, "data", data);
  put(v, "media_type", mediaType);
  return v;
}

CloudImageContent CloudImageContent::fromJson(const json::Value& v) {
  // Checked before any lookup, so that an array or a plain string is turned away as the wrong kind
  // of value and not reported as a missing key.
  json::requireObject(v);
  // Filled locally and returned only after the last read, so a read that throws leaves the caller
  // without a half-filled record. Keys that no read asks for are not looked at here.
  CloudImageContent r;
  r.data = json::required<std::string>(v, "data");
  r.mediaType = json::required<std::string>(v, "media_type");
  return r;
}

json::Value CloudVideoMetadata::toJson() const {
  json::Value v = json::Value::object();
  put(v, "duration", duration);
  put(v, "resolution", resolution);
  put(v, "frame_rate", frameRate);
  put(v, "camera_model", cameraModel);
  return v;
}

// All four fields are optional, so an empty object is a valid value and yields metadata with
// nothing set. Callers have to test a field before using it, the duration above all, since time
// calculations depend on it.
CloudVideoMetadata CloudVideoMetadata::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudVideoMetadata r;
  r.duration = json::optional<double>(v, "duration");
  r.resolution = json::optional<std::string>(v, "resolution");
  r.frameRate = json::optional<double>(v, "frame_rate");
  r.cameraModel = json::optional<std::string>(v, "camera_model");
  return r;
}

json::Value CloudSceneSegment::toJson() const {
  json::Value v = json::Value::object();
  put(v, "start", start);
  put(v, "end", end);
  put(v, "title", title);
  put(v, "description", description);
  return v;
}

// Start and end are read independently and their order is not checked, so code that computes a
// length from them must not assume that end is the larger.
CloudSceneSegment CloudSceneSegment::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudSceneSegment r;
  r.start = json::required<double>(v, "start");
  r.end = json::required<double>(v, "end");
  r.title = json::required<std::string>(v, "title");
  r.description = json::required<std::string>(v, "description");
  return r;
}

json::Value CloudUsageInfo::toJson() const {
  json::Value v = json::Value::object();
  put(v, "tokens_in", tokensIn);
  put(v, "tokens_out", tokensOut);
  put(v, "cost_usd", costUsd);
  return v;
}

CloudUsageInfo CloudUsageInfo::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudUsageInfo r;
  // Token counts are 64-bit: a total of 3,000,000,000 would not fit a signed 32-bit integer, whose
  // limit is 2,147,483,647.
  r.tokensIn = json::required<std::int64_t>(v, "tokens_in");
  r.tokensOut = json::required<std::int64_t>(v, "tokens_out");
  // The cost may be missing while the token counts may not, so an absent cost means unknown and
  // should not be summed as zero without thought.
  r.costUsd = json::optional<double>(v, "cost_usd");
  return r;
}

// Its five keys also appear, with the same spelling, in CloudVideoTaskInput::toJson; a change to
// how frames or prompts are sent usually concerns both.
json::Value CloudDescribeRequest::toJson() const {
  json::Value v = json::Value::object();
  put(v, "frames", frames);
  put(v, "metadata", metadata);
  put(v, "system_prompt", systemPrompt);
  put(v, "formatter_prompt", formatterPrompt);
  put(v, "skip_formatter", skipFormatter);
  return v;
}

CloudDescribeRequest CloudDescribeRequest::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudDescribeRequest r;
  r.frames = json::required<std::vector<CloudImageContent>>(v, "frames");
  r.metadata = json::required<CloudVideoMetadata>(v, "metadata");
  r.systemPrompt = json::optional<std::string>(v, "system_prompt");
  r.formatterPrompt = json::optional<std::string>(v, "formatter_prompt");
  // Read as required, so a request that leaves the flag out is not quietly taken as false.
  r.skipFormatter = json::required<bool>(v, "skip_formatter");
  return r;
}

json::Value CloudDescribeResponse::toJson() const {
  json::Value v = json::Value::object();
  put(v, "summary", summary);
  put(v, "tags", tags);
  put(v, "scenes", scenes);
  put(v, "raw_description", rawDescription);
  put(v, "usage", usage);
  put(v, "category", category);
  return v;
}

CloudDescribeResponse CloudDescribeResponse::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudDescribeResponse r;
  r.summary = json::required<std::string>(v, "summary");
  // Tags and scenes are required here, whereas CloudTaskStatus reads the same two keys as
  // optional. A finished description with no tags therefore carries an empty list, not a missing
  // key.
  r.tags = json::required<std::vector<std::string>>(v, "tags");
  r.scenes = json::required<std::vector<CloudSceneSegment>>(v, "scenes");
  r.rawDescription = json::optional<std::string>(v, "raw_description");
  r.usage = json::required<CloudUsageInfo>(v, "usage");
  r.category = json::optional<std::string>(v, "category");
  return r;
}

json::Value CloudFormatRequest::toJson() const {
  json::Value v = json::Value::object();
  put(v, "raw_description", rawDescription);
  put(v, "metadata", metadata);
  put(v, "formatter_prompt", formatterPrompt);
  return v;
}

CloudFormatRequest CloudFormatRequest::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudFormatRequest r;
  // The text is mandatory here but optional in CloudDescribeResponse and CloudTaskStatus, so a
  // caller passing it on from one of those has to make sure it is present first.
  r.rawDescription = json::required<std::string>(v, "raw_description");
  r.metadata = json::required<CloudVideoMetadata>(v, "metadata");
  r.formatterPrompt = json::optional<std::string>(v, "formatter_prompt");
  return r;
}

// The prompt keys have no prefix here, while CloudVideoTaskInput sends its folder prompts as
// "folder_system_prompt" and "folder_user_prompt_template". The two spellings are not
// interchangeable.
json::Value CloudFolderPlanRequest::toJson() const {
  json::Value v = json::Value::object();
  put(v, "summary", summary);
  put(v, "metadata", metadata);
  put(v, "video_name", videoName);
  put(v, "system_prompt", systemPrompt);
  put(v, "user_prompt_template", userPromptTemplate);
  return v;
}

CloudFolderPlanRequest CloudFolderPlanRequest::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudFolderPlanRequest r;
  r.summary = json::required<std::string>(v, "summary");
  r.metadata = json::required<CloudVideoMetadata>(v, "metadata");
  r.videoName = json::required<std::string>(v, "video_name");
  r.systemPrompt = json::optional<std::string>(v, "system_prompt");
  r.userPromptTemplate = json::optional<std::string>(v, "user_prompt_template");
  return r;
}

json::Value CloudFolderPlanResponse::toJson() const {
  json::Value v = json::Value::object();
  put(v, "folder_path", folderPath);
  put(v, "explanation", explanation);
  put(v, "usage", usage);
  return v;
}

CloudFolderPlanResponse CloudFolderPlanResponse::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudFolderPlanResponse r;
  // A reply without a folder path still parses as long as usage is there, so a successful parse
  // alone does not mean that a folder was chosen.
  r.folderPath = json::optional<std::string>(v, "folder_path");
  r.explanation = json::optional<std::string>(v, "explanation");
  r.usage = json::required<CloudUsageInfo>(v, "usage");
  return r;
}

json::Value CloudEmbedRequest::toJson() const {
  json::Value v = json::Value::object();
  put(v, "text", text);
  return v;
}

CloudEmbedRequest CloudEmbedRequest::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudEmbedRequest r;
  r.text = json::required<std::string>(v, "text");
  return r;
}

json::Value CloudEmbedResponse::toJson() const {
  json::Value v = json::Value::object();
  put(v, "embedding", embedding);
  put(v, "usage", usage);
  return v;
}

CloudEmbedResponse CloudEmbedResponse::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudEmbedResponse r;
  // Components are kept as float, so 0.1 in the reply becomes the nearest float, about
  // 0.1000000015. Compare embeddings with a tolerance, not for exact equality.
  r.embedding = json::required<std::vector<float>>(v, "embedding");
  r.usage = json::required<CloudUsageInfo>(v, "usage");
  return r;
}

json::Value CloudSearchRequest::toJson() const {
  json::Value v = json::Value::object();
  put(v, "query", query);
  put(v, "history", history);
  put(v, "results_context", resultsContext);
  put(v, "system_prompt", systemPrompt);
  return v;
}

CloudSearchRequest CloudSearchRequest::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudSearchRequest r;
  r.query = json::required<std::string>(v, "query");
  // Each history entry is a flat map from string to string. std::map orders its keys, so the key
  // order within an entry is lost, while the vector keeps the order of the entries themselves.
  r.history = json::required<std::vector<std::map<std::string, std::string>>>(v, "history");
  r.resultsContext = json::required<std::string>(v, "results_context");
  r.systemPrompt = json::optional<std::string>(v, "system_prompt");
  return r;
}

json::Value CloudVideoTaskInput::toJson() const {
  json::Value v = json::Value::object();
  put(v, "video_name", videoName);
  put(v, "frames", frames);
  put(v, "metadata", metadata);
  put(v, "system_prompt", systemPrompt);
  put(v, "formatter_prompt", formatterPrompt);
  put(v, "skip_formatter", skipFormatter);
  put(v, "include_folder_plan", includeFolderPlan);
  put(v, "folder_system_prompt", folderSystemPrompt);
  put(v, "folder_user_prompt_template", folderUserPromptTemplate);
  put(v, "time_hint", timeHint);
  return v;
}

// Combines the describe settings with those for the folder plan. Both flags are required, but the
// prompts and the time hint are optional, and no check ties them together: include_folder_plan may
// be true with no folder prompt set.
CloudVideoTaskInput CloudVideoTaskInput::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudVideoTaskInput r;
  r.videoName = json::required<std::string>(v, "video_name");
  r.frames = json::required<std::vector<CloudImageContent>>(v, "frames");
  r.metadata = json::required<CloudVideoMetadata>(v, "metadata");
  r.systemPrompt = json::optional<std::string>(v, "system_prompt");
  r.formatterPrompt = json::optional<std::string>(v, "formatter_prompt");
  r.skipFormatter = json::required<bool>(v, "skip_formatter");
  r.includeFolderPlan = json::required<bool>(v, "include_folder_plan");
  r.folderSystemPrompt = json::optional<std::string>(v, "folder_system_prompt");
  r.folderUserPromptTemplate = json::optional<std::string>(v, "folder_user_prompt_template");
  r.timeHint = json::optional<std::string>(v, "time_hint");
  return r;
}

json::Value CloudJobSubmitRequest::toJson() const {
  json::Value v = json::Value::object();
  put(v, "videos", videos);
  return v;
}

CloudJobSubmitRequest CloudJobSubmitRequest::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudJobSubmitRequest r;
  // The key holds a list even when a job carries a single clip, so one chunk of frames still
  // travels as a one-element array.
  r.videos = json::required<std::vector<CloudVideoTaskInput>>(v, "videos");
  return r;
}

json::Value CloudJobSubmitResponse::toJson() const {
  json::Value v = json::Value::object();
  put(v, "job_id", jobId);
  put(v, "task_ids", taskIds);
  return v;
}

CloudJobSubmitResponse CloudJobSubmitResponse::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudJobSubmitResponse r;
  r.jobId = json::required<std::string>(v, "job_id");
  // The ids are kept in the order received. Their number is not compared with the number of videos
  // submitted, as this record does not know it.
  r.taskIds = json::required<std::vector<std::string>>(v, "task_ids");
  return r;
}

json::Value CloudTaskStatus::toJson() const {
  json::Value v = json::Value::object();
  put(v, "id", id);
  put(v, "video_name", videoName);
  put(v, "status", status);
  put(v, "summary", summary);
  put(v, "tags", tags);
  put(v, "scenes", scenes);
  put(v, "raw_description", rawDescription);
  put(v, "folder_path", folderPath);
  put(v, "folder_explanation", folderExplanation);
  put(v, "tokens_in", tokensIn);
  put(v, "tokens_out", tokensOut);
  put(v, "error", error);
  return v;
}

// One shape serves every stage of a task: the id, name, status and token counts must be there,
// while the results and the error may be absent. Test each result before use instead of inferring
// its presence from the status.
CloudTaskStatus CloudTaskStatus::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudTaskStatus r;
  r.id = json::required<std::string>(v, "id");
  r.videoName = json::required<std::string>(v, "video_name");
  // The status stays a plain string, so a word this program does not know still parses and is left
  // for the caller to handle.
  r.status = json::required<std::string>(v, "status");
  r.summary = json::optional<std::string>(v, "summary");
  // Absent and empty remain distinct: no "tags" key gives an unset optional, while an empty array
  // gives a set optional holding no tags.
  r.tags = json::optional<std::vector<std::string>>(v, "tags");
  r.scenes = json::optional<std::vector<CloudSceneSegment>>(v, "scenes");
  r.rawDescription = json::optional<std::string>(v, "raw_description");
  r.folderPath = json::optional<std::string>(v, "folder_path");
  r.folderExplanation = json::optional<std::string>(v, "folder_explanation");
  r.tokensIn = json::required<std::int64_t>(v, "tokens_in");
  r.tokensOut = json::required<std::int64_t>(v, "tokens_out");
  r.error = json::optional<std::string>(v, "error");
  return r;
}

json::Value CloudJobStatus::toJson() const {
  json::Value v = json::Value::object();
  put(v, "job_id", jobId);
  put(v, "status", status);
  put(v, "total_tasks", totalTasks);
  put(v, "completed_tasks", completedTasks);
  put(v, "failed_tasks", failedTasks);
  put(v, "tasks", tasks);
  return v;
}

CloudJobStatus CloudJobStatus::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudJobStatus r;
  r.jobId = json::required<std::string>(v, "job_id");
  r.status = json::required<std::string>(v, "status");
  // The three counts are taken as sent and not checked against each other or the length of tasks.
  // With a total of 4, 2 completed and 1 failed, the 1 still open is for the caller to work out.
  r.totalTasks = json::required<std::int64_t>(v, "total_tasks");
  r.completedTasks = json::required<std::int64_t>(v, "completed_tasks");
  r.failedTasks = json::required<std::int64_t>(v, "failed_tasks");
  r.tasks = json::required<std::vector<CloudTaskStatus>>(v, "tasks");
  return r;
}

json::Value CloudResearchRequest::toJson() const {
  json::Value v = json::Value::object();
  put(v, "question", question);
  put(v, "platform", platform);
  return v;
}

CloudResearchRequest CloudResearchRequest::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudResearchRequest r;
  r.question = json::required<std::string>(v, "question");
  r.platform = json::optional<std::string>(v, "platform");
  return r;
}

json::Value CloudResearchCitation::toJson() const {
  json::Value v = json::Value::object();
  put(v, "title", title);
  put(v, "url", url);
  return v;
}

CloudResearchCitation CloudResearchCitation::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudResearchCitation r;
  r.title = json::required<std::string>(v, "title");
  r.url = json::required<std::string>(v, "url");
  return r;
}

json::Value CloudResearchResponse::toJson() const {
  json::Value v = json::Value::object();
  put(v, "text", text);
  put(v, "citations", citations);
  put(v, "tokens_in", tokensIn);
  put(v, "tokens_out", tokensOut);
  return v;
}

CloudResearchResponse CloudResearchResponse::fromJson(const json::Value& v) {
  json::requireObject(v);
  CloudResearchResponse r;
  r.text = json::required<std::string>(v, "text");
  r.citations = json::required<std::vector<CloudResearchCitation>>(v, "citations");
  // Token counts sit directly in this object, as in CloudTaskStatus, and not in a nested usage
  // object as in the describe, folder plan and embed responses, so CloudUsageInfo cannot be read
  // from a "usage" key here.
  r.tokensIn = json::required<std::int64_t>(v, "tokens_in");
  r.tokensOut = json::required<std::int64_t>(v, "tokens_out");
  return r;
}

}  // namespace vantorel::catalogkit
