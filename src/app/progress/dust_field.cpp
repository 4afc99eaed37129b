/*
 * Moves the dust particles of the beam and tells its views when they have changed. Particles come
 * from generate or setParticles, start draws each one a delay and opens the repeating timer, and
 * every firing goes through tick to stepParticle. Randomness is passed in as a UniformSource, so a
 * fixed sequence gives a fixed field.
 */
#include "app/progress/dust_field.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace vantorel::app {

UniformSource TheaterRandom::system() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine](double lo, double hi) {
    // Closed on both ends: the upper bound is reachable.
    std::uniform_real_distribution<double> d(lo, std::nextafter(hi, hi + 1));
    // Rounding in the distribution can return its open end, here the value just above hi, so min
    // folds that back to hi.
    return std::min(d(*engine), hi);
  };
}

UniformSource& TheaterRandom::current() {
  static UniformSource source = system();
  return source;
}

DustField::DustField(QObject* parent) : DustField(ProgressServices::current(), parent) {}

DustField::DustField(ProgressServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

DustField::~DustField() = default;

void DustField::setParticles(std::vector<DustParticle> particles) {
  particles_ = std::move(particles);
  // tick counts a missing delay as already passed, so particles swapped in during a run move at
  // the next firing.
  delays_.clear();
  emit particlesChanged();
}

void DustField::generate(const UniformSource& random) {
  std::vector<DustParticle> next;
  next.reserve(kParticleCount);
  for (int i = 0; i < kParticleCount; ++i) {
    DustParticle p;
    p.id = Uuid::random();
    p.yOffset = random(0, 1);
    p.xOffset = random(-0.55, 0.55);
    p.size = random(1.5, 2.5);
    p.opacity = 0;
    next.push_back(p);
  }
  setParticles(std::move(next));
}

void DustField::start() { start(TheaterRandom::current()); }

void DustField::start(const UniformSource& random) {
  if (timer_ || particles_.empty()) return;
  delays_.clear();
  for (std::size_t i = 0; i < particles_.size(); ++i) {
    // A draw of 1.25 becomes 1250 ms: the 17th firing (1190 ms) still skips the particle and the
    // 18th (1260 ms) moves it.
    delays_.emplace_back(static_cast<long>(std::llround(random(0, 3) * 1000)));
  }
  elapsed_ = std::chrono::milliseconds(0);
  timer_ = services_.timers->startRepeating(kStepInterval, [this] { tick(); });
  emit runningChanged();
}

void DustField::stop() {
  if (!timer_) return;
  timer_.reset();
  emit runningChanged();
}

void DustField::tick() {
  elapsed_ += kStepInterval;
  bool changed = false;
  for (std::size_t i = 0; i < particles_.size(); ++i) {
    if (i < delays_.size() && delays_[i] > elapsed_) continue;
    stepParticle(particles_, static_cast<long>(i));
    changed = true;
  }
  if (changed) emit particlesChanged();
}

void DustField::stepParticle(std::vector<DustParticle>& particles, long n) {
  if (n < 0 || n >= static_cast<long>(particles.size())) return;
  DustParticle& p = particles[static_cast<std::size_t>(n)];
  // A full rise takes about 200 steps, some 14 s. A particle entering the top band at opacity 0 is
  // fully opaque after 50 steps, near yOffset 0.05.
  p.yOffset -= 0.005;
  // The fade-in band holds the fade-out band (below 0.1) too, so the dust only ever brightens
  // near the screen and goes out at the restart.
  if (p.yOffset < 0.3) p.opacity = std::min(p.opacity + 0.02, 1.0);
  if (p.yOffset < 0) {
    p.yOffset = 1;
    p.opacity = 0;
  }
}

}  // namespace vantorel::app
