#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel::sqlite_vector {

struct Neighbour {
  double distance = 0;
  std::int64_t rowid = 0;
};

// Nearer first; equal distances by rowid, so a scan's answer does not depend on heap order.
inline bool nearer(const Neighbour& a, const Neighbour& b) {
  return a.distance < b.distance || (a.distance == b.distance && a.rowid < b.rowid);
}

// The k nearest of a stream of candidates: a max-heap of at most k entries whose top is the
// farthest kept, so a candidate costs one comparison unless it enters.
class TopK {
 public:
  explicit TopK(std::size_t k) : k_(k) { heap_.reserve(std::min<std::size_t>(k, 4096)); }

  void offer(Neighbour candidate) {
    if (heap_.size() < k_) {
      heap_.push_back(candidate);
      std::push_heap(heap_.begin(), heap_.end(), nearer);
    } else if (k_ > 0 && nearer(candidate, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), nearer);
      heap_.back() = candidate;
      std::push_heap(heap_.begin(), heap_.end(), nearer);
    }
  }

  // The kept candidates, nearest first; leaves the heap empty.
  std::vector<Neighbour> takeSorted() {
    std::sort_heap(heap_.begin(), heap_.end(), nearer);
    return std::move(heap_);
  }

 private:
  std::size_t k_;
  std::vector<Neighbour> heap_;
};

}  // namespace vantorel::sqlite_vector
