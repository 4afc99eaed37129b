#pragma once

// What the private sound server's null sink plays (with_sound_server.sh), recorded from the
// default sink's monitor by the server's own recorder (parec, of pulseaudio-utils, which the
// pulseaudio package depends on), as a person's ears would hear it.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vantorel::testing {

class SinkMonitor {
 public:
  SinkMonitor() {
    recorder_.start(QStringLiteral("parec"), {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                              QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                                              QStringLiteral("--device=@DEFAULT_MONITOR@")});
    started_ = recorder_.waitForStarted(10000);
  }
  ~SinkMonitor() {
    if (!started_) return;
    recorder_.kill();
    recorder_.waitForFinished(10000);
  }
  SinkMonitor(const SinkMonitor&) = delete;
  SinkMonitor& operator=(const SinkMonitor&) = delete;

  bool available() const { return started_ && recorder_.state() == QProcess::Running; }

  // The loudest sample recorded since the last call (0 to 32768). Call it while the event loop
  // runs.
  int peak() {
    if (!started_) return 0;
    pending_ += recorder_.readAllStandardOutput();
    int loudest = 0;
    const qsizetype whole = pending_.size() - pending_.size() % 2;
    for (qsizetype i = 0; i < whole; i += 2) {
      std::int16_t sample = 0;
      std::memcpy(&sample, pending_.constData() + i, sizeof sample);
      loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    }
    pending_.remove(0, whole);
    return loudest;
  }

 private:
  QProcess recorder_;
  bool started_ = false;
  QByteArray pending_;
};

}  // namespace vantorel::testing
