#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace vantorel {

// A move-only `void()` callable: unlike std::function it holds closures that own move-only
// state (futures, unique_ptrs, channels' ends).
class Closure {
 public:
  Closure() = default;

  template <typename F>
    requires(!std::same_as<std::decay_t<F>, Closure> && std::invocable<std::decay_t<F>&>)
  Closure(F&& f)  // NOLINT(google-explicit-constructor)
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  Closure(Closure&&) noexcept = default;
  Closure& operator=(Closure&&) noexcept = default;

  void operator()() { impl_->call(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <typename F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace vantorel
