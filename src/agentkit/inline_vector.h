/*
 * Keeps up to N elements in a byte buffer that shares its memory with the heap pointer, so
 * capacity_ alone tells which of the two is live. Element access goes through data(), which makes
 * that choice, and appending goes through emplace_back(), which calls reserve() when the vector is
 * full. Moving in another vector's contents is left to take(), which expects an empty, inline
 * target, so both assignments call clear() and then release() before it.
 */
#pragma once

// A vector whose first N elements live inside it: a collection that mostly holds one or two
// elements costs no allocation of its own. Beyond N the elements move to the heap, as a
// std::vector's would. Reads and grows like a std::vector; T must be nothrow movable.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantorel::agent {

template <typename T, std::size_t N>
class InlineVector {
  static_assert(N > 0);
  // reserve() and take() move elements with no way back if a move fails halfway, and take() is
  // noexcept, so a throwing move would end the program there.
  static_assert(std::is_nothrow_move_constructible_v<T>);

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVector() noexcept = default;
  InlineVector(std::initializer_list<T> items) {
    reserve(items.size());
    for (const T& item : items) push_back(item);
  }
  explicit InlineVector(std::vector<T>&& items) {
    reserve(items.size());
    for (T& item : items) push_back(std::move(item));
  }
  InlineVector(const InlineVector& other) {
    reserve(other.size_);
    for (const T& item : other) push_back(item);
  }
  InlineVector(InlineVector&& other) noexcept { take(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      // The copy is finished before the old elements go, so an allocation or element copy that
      // throws leaves this vector as it was.
      InlineVector copy(other);
      clear();
      release();
      take(copy);
    }
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      clear();
      release();
      take(other);
    }
    return *this;
  }
  InlineVector& operator=(std::initializer_list<T> items) { return *this = InlineVector(items); }
  ~InlineVector() {
    clear();
    release();
  }

  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size_; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  T* data() noexcept { return onHeap() ? heap_ : inlineData(); }
  const T* data() const noexcept { return onHeap() ? heap_ : inlineData(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T& at(std::size_t i) { return i < size_ ? data()[i] : outOfRange(); }
  const T& at(std::size_t i) const { return i < size_ ? data()[i] : outOfRange(); }
  T& front() noexcept { return data()[0]; }
  const T& front() const noexcept { return data()[0]; }
  T& back() noexcept { return data()[size_ - 1]; }
  const T& back() const noexcept { return data()[size_ - 1]; }

  void reserve(std::size_t wanted) {
    if (wanted <= capacity_) return;
    T* grown = std::allocator<T>().allocate(wanted);
    std::uninitialized_move(begin(), end(), grown);
    const std::size_t count = size_;
    // The moved-from elements still need destroying, and an old heap buffer freeing, before heap_
    // is written: in the inline case heap_ overlays the bytes they live in. clear() zeroes size_,
    // hence the saved count.
    clear();
    release();
    heap_ = grown;
    size_ = count;
    capacity_ = wanted;
  }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) {
      // Made before growing: an argument may refer to an element.
      T item(std::forward<Args>(args)...);
      // With N = 2 the capacity runs 2, 4, 8, so the cost of moving elements stays constant per
      // append on average.
      reserve(std::max<std::size_t>(2 * capacity_, N + 1));
      return *::new (static_cast<void*>(data() + size_++)) T(std::move(item));
    }
    return *::new (static_cast<void*>(data() + size_++)) T(std::forward<Args>(args)...);
  }
  // The vector must not be empty: size_ is unsigned and would wrap round.
  void pop_back() noexcept { std::destroy_at(data() + --size_); }
  void clear() noexcept {
    std::destroy(begin(), end());
    size_ = 0;
  }

  friend bool operator==(const InlineVector& a, const InlineVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // reserve() allocates only for more than capacity_, which is never below N, so a heap buffer
  // holds at least N + 1 elements and this test is exact.
  bool onHeap() const noexcept { return capacity_ > N; }
  T* inlineData() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
  const T* inlineData() const noexcept { return std::launder(reinterpret_cast<const T*>(inline_)); }
  [[noreturn]] static T& outOfRange() { throw std::out_of_range("InlineVector::at"); }

  // Frees the heap buffer of an empty vector, leaving it inline.
  void release() noexcept {
    if (onHeap()) std::allocator<T>().deallocate(heap_, capacity_);
    capacity_ = N;
  }
  // Takes `other`'s elements into this empty, inline vector and leaves `other` empty and inline.
  void take(InlineVector& other) noexcept {
    // The buffer changes owner without any element moving, so pointers to elements stay valid.
    // Resetting other.capacity_ keeps other's destructor from freeing the buffer.
    if (other.onHeap()) {
      heap_ = other.heap_;
      capacity_ = other.capacity_;
      size_ = other.size_;
      other.capacity_ = N;
      other.size_ = 0;
      return;
    }
    // Inline elements live inside other itself and have to be moved singly; other.clear() then
    // destroys what the moves left behind.
    std::uninitialized_move(other.begin(), other.end(), inlineData());
    size_ = other.size_;
    other.clear();
  }

  union {
    alignas(T) std::byte inline_[N * sizeof(T)];
    T* heap_;
  };
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

}  // namespace vantorel::agent
