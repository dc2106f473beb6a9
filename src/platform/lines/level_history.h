// The recent changes of a line's level, each with the host time it was seen,
// so that a tick run later in a batch reads the level of its own moment.
// One writer at a time (the line's thread, or writers under a lock of their
// own), read by the tick without waiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

template <std::size_t N>
class LevelHistory {
 public:
  // A change to Level seen at Ns (nothing is noted for the same level again).
  void Note(std::int64_t ns, std::uint8_t level) {
    std::uint64_t n = count_.load(std::memory_order_relaxed);
    if (n > 0 && level_[(n - 1) % N].load(std::memory_order_relaxed) == level) return;
    ns_[n % N].store(ns, std::memory_order_relaxed);
    level_[n % N].store(level, std::memory_order_relaxed);
    count_.store(n + 1, std::memory_order_release);
  }
  // The level at Moment: that of the last change at or before it; before
  // every change kept, the oldest kept; with none noted, Otherwise.
  std::uint8_t At(std::int64_t moment, std::uint8_t otherwise) const {
    std::uint64_t n = count_.load(std::memory_order_acquire);
    if (n == 0) return otherwise;
    // One slot is left to a writer that may be filling it meanwhile.
    std::uint64_t oldest = n > N - 1 ? n - (N - 1) : 0;
    for (std::uint64_t i = n; i > oldest; --i) {
      std::size_t at = (i - 1) % N;
      if (ns_[at].load(std::memory_order_relaxed) <= moment) return level_[at].load(std::memory_order_relaxed);
    }
    return level_[oldest % N].load(std::memory_order_relaxed);
  }
  // The level last noted, or Otherwise.
  std::uint8_t Last(std::uint8_t otherwise) const {
    std::uint64_t n = count_.load(std::memory_order_acquire);
    return n == 0 ? otherwise : level_[(n - 1) % N].load(std::memory_order_relaxed);
  }

 private:
  std::atomic<std::int64_t> ns_[N] = {};
  std::atomic<std::uint8_t> level_[N] = {};
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace platform
