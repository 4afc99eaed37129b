#pragma once

// What the private sound server's null sink plays (with_sound_server.sh), recorded from the
// sink's monitor source through Qt, as a person's ears would hear it.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QByteArray>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vantorel::testing {

class SinkMonitor {
 public:
  // Records from the first monitor source there is (the null sink's); none: not available.
  SinkMonitor() {
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
      if (device.id().contains("monitor")) {
        device_ = device;
        break;
      }
    }
    if (device_.isNull()) return;
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    source_ = std::make_unique<QAudioSource>(device_, format);
    input_ = source_->start();
  }
  ~SinkMonitor() {
    if (source_) source_->stop();
  }
  SinkMonitor(const SinkMonitor&) = delete;
  SinkMonitor& operator=(const SinkMonitor&) = delete;

  bool available() const { return input_ != nullptr; }

  // The loudest sample recorded since the last call (0 to 32768); reading lets the recording go
  // on. Call it while the event loop runs.
  int peak() {
    if (!input_) return 0;
    const QByteArray data = input_->readAll();
    int loudest = 0;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
      std::int16_t sample = 0;
      std::memcpy(&sample, data.constData() + i, sizeof sample);
      loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    }
    return loudest;
  }

 private:
  QAudioDevice device_;
  std::unique_ptr<QAudioSource> source_;
  QIODevice* input_ = nullptr;
};

}  // namespace vantorel::testing
