// Optional per-parameter value smoother. SetTarget may run on any thread while
// the audio thread advances the smoother, so the shared fields are atomic.
#pragma once

#include <atomic>

namespace vexa::param {

enum class SmoothingType : int { Linear = 0, Logarithmic = 1 };

class Smoother {
 public:
  Smoother(SmoothingType type, double rate, double threshold, double initial);
  Smoother(const Smoother&) = delete;
  Smoother& operator=(const Smoother&) = delete;

  // A non-finite target is ignored, and so is a change smaller than the
  // threshold; otherwise the target is stored and a ramp becomes pending.
  void SetTarget(double target);

  SmoothingType Type() const { return smoothingType_; }
  double Target() const { return target_.load(); }
  double Current() const { return current_.load(); }
  double Rate() const { return rate_.load(); }
  double Threshold() const { return threshold_.load(); }
  bool Smoothing() const { return smoothing_.load(); }

 private:
  SmoothingType smoothingType_;
  std::atomic<double> target_;
  std::atomic<double> current_;
  std::atomic<double> rate_;
  std::atomic<double> threshold_;
  std::atomic<bool> smoothing_{false};
};

}  // namespace vexa::param
