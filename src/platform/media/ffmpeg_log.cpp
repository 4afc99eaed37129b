#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/log/logger.h"
#include "platform/media/ffmpeg_raii.h"

extern "C" {
#include <libavutil/log.h>
}

namespace vantorel::media::ffmpeg {

namespace {

// FFmpeg may emit one line in several calls; each thread gathers its pieces until the newline.
thread_local std::string pending;
thread_local int printPrefix = 1;

void callback(void* avcl, int level, const char* fmt, va_list args) {
  if (level > av_log_get_level()) return;
  Logger::Level ours = level <= AV_LOG_ERROR ? Logger::Level::error
                       : level <= AV_LOG_WARNING ? Logger::Level::warning
                                                 : Logger::Level::info;
  if (Logger::minimumLevel() > ours || !Logger::hasHandler()) return;
  char line[1024];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
  va_end(copy);
  pending += line;
  if (pending.empty() || pending.back() != '\n') return;
  pending.pop_back();
  std::string text = "[FFmpeg] " + pending;
  pending.clear();
  Logger::log(ours, text);
}

}  // namespace

void routeLogsToLogger() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(&callback);
  });
}

std::string errorText(int averror) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, buf, sizeof buf);
  return buf;
}

}  // namespace vantorel::media::ffmpeg
