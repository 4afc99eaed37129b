#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/progress/progress_timers.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

// Uniform draws in [lo, hi], both ends included. The theatre's seeds and dust come from one;
// tests put a fixed sequence in `current()`.
using UniformSource = std::function<double(double lo, double hi)>;
struct TheaterRandom {
  static UniformSource system();
  // What theatres made from QML draw from.
  static UniformSource& current();
};

struct DustParticle {
  Uuid id;
  double yOffset = 0;  // 0 at the screen end of the beam, 1 at the lens end
  double xOffset = 0;  // fraction of the half width at that height, -0.55 to 0.55
  double opacity = 0;
  double size = 0;  // diameter in points
};

// The dust in the theatre's beam: the particles, and one repeating 70 ms timer that steps each
// particle once its own start delay (0 to 3 s, drawn at start) has passed. A second start while
// running keeps the one timer; stop drops it.
class DustField : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the theatre owns its dust")
  Q_PROPERTY(int count READ count NOTIFY particlesChanged)
  Q_PROPERTY(bool isRunning READ isRunning NOTIFY runningChanged)

 public:
  static constexpr int kParticleCount = 40;
  static constexpr std::chrono::milliseconds kStepInterval{70};

  explicit DustField(QObject* parent = nullptr);
  DustField(ProgressServices services, QObject* parent = nullptr);
  ~DustField() override;

  const std::vector<DustParticle>& particles() const { return particles_; }
  void setParticles(std::vector<DustParticle> particles);
  int count() const { return static_cast<int>(particles_.size()); }
  bool isRunning() const { return timer_ != nullptr; }

  // 40 new particles: yOffset 0…1, xOffset -0.55…0.55, size 1.5…2.5 (drawn in that order),
  // opacity 0.
  void generate(const UniformSource& random);
  // Starts the steps; nothing when there are no particles.
  Q_INVOKABLE void start();
  void start(const UniformSource& random);
  Q_INVOKABLE void stop();

  // One rise of particle n: 0.005 up, opacity 0.02 up (at most 1) once in the top 0.3 of the
  // beam; past the top it restarts at the lens end, unseen. An index out of range is ignored.
  static void stepParticle(std::vector<DustParticle>& particles, long n);

  // One firing of the timer (for tests).
  void tick();

 signals:
  void particlesChanged();
  void runningChanged();

 private:
  ProgressServices services_;
  std::vector<DustParticle> particles_;
  std::vector<std::chrono::milliseconds> delays_;  // per particle, drawn at start
  std::chrono::milliseconds elapsed_{0};
  std::unique_ptr<ProgressTimer> timer_;
};

}  // namespace vantorel::app
