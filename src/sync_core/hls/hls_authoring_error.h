#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantorel::sync_core {

// Failures of the encrypted stream format and its authoring. No text for people (but a mismatch
// names its file); equal when case and payload are equal.
class HLSAuthoringError : public std::runtime_error {
 public:
  enum class Code {
    badKeyLength,         // number: the offered key's byte count
    badIVLength,          // number: the offered IV's byte count
    duplicateIV,          // text: the file whose IV repeats
    invalidClipID,        // text: the clip id
    cbcFailed,            // number: the cipher's status, in CommonCrypto's codes
    writerRejectedTrack,  // text: the media type
    noSegments,
    noInitSegment,
    noTracks,
    malformedManifest,
    readerFailed,
    writerFailed,
    fileMismatch,  // text: the file whose bytes do not match its playlist's SHA-256
  };

  // CommonCrypto's statuses, which peers report for the same failures.
  static constexpr std::int32_t kDecodeError = -4304;      // kCCDecodeError: padding did not verify
  static constexpr std::int32_t kParamError = -4300;       // kCCParamError
  static constexpr std::int32_t kUnspecifiedError = -4308;  // kCCUnspecifiedError

  static HLSAuthoringError badKeyLength(std::int64_t length) { return {Code::badKeyLength, length, {}}; }
  static HLSAuthoringError badIVLength(std::int64_t length) { return {Code::badIVLength, length, {}}; }
  static HLSAuthoringError duplicateIV(std::string name) { return {Code::duplicateIV, 0, std::move(name)}; }
  static HLSAuthoringError invalidClipID(std::string id) { return {Code::invalidClipID, 0, std::move(id)}; }
  static HLSAuthoringError cbcFailed(std::int32_t status) { return {Code::cbcFailed, status, {}}; }
  static HLSAuthoringError writerRejectedTrack(std::string type) {
    return {Code::writerRejectedTrack, 0, std::move(type)};
  }
  static HLSAuthoringError noSegments() { return {Code::noSegments, 0, {}}; }
  static HLSAuthoringError noInitSegment() { return {Code::noInitSegment, 0, {}}; }
  static HLSAuthoringError noTracks() { return {Code::noTracks, 0, {}}; }
  static HLSAuthoringError malformedManifest() { return {Code::malformedManifest, 0, {}}; }
  static HLSAuthoringError readerFailed() { return {Code::readerFailed, 0, {}}; }
  static HLSAuthoringError writerFailed() { return {Code::writerFailed, 0, {}}; }
  static HLSAuthoringError fileMismatch(std::string name) { return {Code::fileMismatch, 0, std::move(name)}; }

  Code code() const { return code_; }
  std::int64_t number() const { return number_; }
  const std::string& text() const { return text_; }
  bool operator==(const HLSAuthoringError& other) const {
    return code_ == other.code_ && number_ == other.number_ && text_ == other.text_;
  }

 private:
  HLSAuthoringError(Code code, std::int64_t number, std::string text);
  Code code_;
  std::int64_t number_;
  std::string text_;
};

}  // namespace vantorel::sync_core
