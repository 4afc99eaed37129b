#pragma once

// The request and answer bodies of the processing API. Keys are snake_case as listed; required
// members are always written, absent optionals never (not even as null); a missing or null
// optional reads as absent; a required member missing, null or of the wrong type fails the
// whole body with json::JsonError; extra keys are ignored. Integers are whole 64-bit numbers,
// floats are read as 32-bit. A non-finite double cannot be written (the call fails before it
// sends anything).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/json.h"

namespace vantorel::catalogkit {

struct CloudImageContent {
  std::string data;  // standard base64 of the JPEG bytes
  std::string mediaType = "image/jpeg";
  json::Value toJson() const;
  static CloudImageContent fromJson(const json::Value& v);
};

struct CloudVideoMetadata {
  std::optional<double> duration;
  std::optional<std::string> resolution;
  std::optional<double> frameRate;
  std::optional<std::string> cameraModel;
  json::Value toJson() const;
  static CloudVideoMetadata fromJson(const json::Value& v);
};

struct CloudSceneSegment {
  double start = 0;
  double end = 0;
  std::string title;
  std::string description;
  json::Value toJson() const;
  static CloudSceneSegment fromJson(const json::Value& v);
};

struct CloudUsageInfo {
  std::int64_t tokensIn = 0;
  std::int64_t tokensOut = 0;
  std::optional<double> costUsd;
  json::Value toJson() const;
  static CloudUsageInfo fromJson(const json::Value& v);
};

struct CloudDescribeRequest {
  std::vector<CloudImageContent> frames;
  CloudVideoMetadata metadata;
  std::optional<std::string> systemPrompt;
  std::optional<std::string> formatterPrompt;
  bool skipFormatter = false;
  json::Value toJson() const;
  static CloudDescribeRequest fromJson(const json::Value& v);
};

struct CloudDescribeResponse {
  std::string summary;
  std::vector<std::string> tags;
  std::vector<CloudSceneSegment> scenes;
  std::optional<std::string> rawDescription;
  CloudUsageInfo usage;
  std::optional<std::string> category;
  json::Value toJson() const;
  static CloudDescribeResponse fromJson(const json::Value& v);
};

struct CloudFormatRequest {
  std::string rawDescription;
  CloudVideoMetadata metadata;
  std::optional<std::string> formatterPrompt;
  json::Value toJson() const;
  static CloudFormatRequest fromJson(const json::Value& v);
};

struct CloudFolderPlanRequest {
  std::string summary;
  CloudVideoMetadata metadata;
  std::string videoName;
  std::optional<std::string> systemPrompt;
  std::optional<std::string> userPromptTemplate;
  json::Value toJson() const;
  static CloudFolderPlanRequest fromJson(const json::Value& v);
};

struct CloudFolderPlanResponse {
  std::optional<std::string> folderPath;
  std::optional<std::string> explanation;
  CloudUsageInfo usage;
  json::Value toJson() const;
  static CloudFolderPlanResponse fromJson(const json::Value& v);
};

struct CloudEmbedRequest {
  std::string text;
  json::Value toJson() const;
  static CloudEmbedRequest fromJson(const json::Value& v);
};

struct CloudEmbedResponse {
  std::vector<float> embedding;
  CloudUsageInfo usage;
  json::Value toJson() const;
  static CloudEmbedResponse fromJson(const json::Value& v);
};

struct CloudSearchRequest {
  std::string query;
  std::vector<std::map<std::string, std::string>> history;  // {"role", "content"} each
  std::string resultsContext;
  std::optional<std::string> systemPrompt;
  json::Value toJson() const;
  static CloudSearchRequest fromJson(const json::Value& v);
};

struct CloudVideoTaskInput {
  std::string videoName;
  std::vector<CloudImageContent> frames;
  CloudVideoMetadata metadata;
  std::optional<std::string> systemPrompt;
  std::optional<std::string> formatterPrompt;
  bool skipFormatter = false;
  bool includeFolderPlan = false;
  std::optional<std::string> folderSystemPrompt;
  std::optional<std::string> folderUserPromptTemplate;
  std::optional<std::string> timeHint;
  json::Value toJson() const;
  static CloudVideoTaskInput fromJson(const json::Value& v);
};

struct CloudJobSubmitRequest {
  std::vector<CloudVideoTaskInput> videos;
  json::Value toJson() const;
  static CloudJobSubmitRequest fromJson(const json::Value& v);
};

struct CloudJobSubmitResponse {
  std::string jobId;
  std::vector<std::string> taskIds;
  json::Value toJson() const;
  static CloudJobSubmitResponse fromJson(const json::Value& v);
};

struct CloudTaskStatus {
  std::string id;
  std::string videoName;
  std::string status;  // "completed" for success; anything else is a failure
  std::optional<std::string> summary;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<CloudSceneSegment>> scenes;
  std::optional<std::string> rawDescription;
  std::optional<std::string> folderPath;
  std::optional<std::string> folderExplanation;
  std::int64_t tokensIn = 0;
  std::int64_t tokensOut = 0;
  std::optional<std::string> error;
  json::Value toJson() const;
  static CloudTaskStatus fromJson(const json::Value& v);
};

struct CloudJobStatus {
  std::string jobId;
  std::string status;  // "completed" and "failed" end the job (exact case)
  std::int64_t totalTasks = 0;
  std::int64_t completedTasks = 0;
  std::int64_t failedTasks = 0;
  std::vector<CloudTaskStatus> tasks;
  json::Value toJson() const;
  static CloudJobStatus fromJson(const json::Value& v);
};

struct CloudResearchRequest {
  std::string question;
  std::optional<std::string> platform;
  friend bool operator==(const CloudResearchRequest&, const CloudResearchRequest&) = default;
  json::Value toJson() const;
  static CloudResearchRequest fromJson(const json::Value& v);
};

struct CloudResearchCitation {
  std::string title;
  std::string url;
  friend bool operator==(const CloudResearchCitation&, const CloudResearchCitation&) = default;
  json::Value toJson() const;
  static CloudResearchCitation fromJson(const json::Value& v);
};

struct CloudResearchResponse {
  std::string text;
  std::vector<CloudResearchCitation> citations;
  std::int64_t tokensIn = 0;
  std::int64_t tokensOut = 0;
  friend bool operator==(const CloudResearchResponse&, const CloudResearchResponse&) = default;
  json::Value toJson() const;
  static CloudResearchResponse fromJson(const json::Value& v);
};

}  // namespace vantorel::catalogkit
