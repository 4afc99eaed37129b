/*
 * Moves back, on or to the end pass through goToPage, which clamps the target and signals what
 * changed.
 */
#include "app/onboarding/onboarding_pager.h"

#include <algorithm>

#include "app/progress/motion_preference.h"

namespace vantorel::app {

OnboardingPager::OnboardingPager(QObject* parent) : QObject(parent) {}

void OnboardingPager::goToPage(int target) {
  target = std::max(std::min(target, kPageCount - 1), 0);
  goingForward_ = selection_ < target;
  animated_ = !MotionPreference::shared().reduceMotion();
  // Emitted even when the page stays, since animated_ may differ: goBack on page 0 asks for -1,
  // gets 0 and returns below.
  emit goingForwardChanged();
  if (target == selection_) return;
  selection_ = target;
  emit selectionChanged();
}

void OnboardingPager::goBack() { goToPage(selection_ - 1); }

void OnboardingPager::advance() {
  if (selection_ + 1 == kPageCount) {
    emit finished();
    return;
  }
  goToPage(selection_ + 1);
}

void OnboardingPager::skip() { goToPage(kPageCount - 1); }

}  // namespace vantorel::app
