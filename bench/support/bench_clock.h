// How long a piece of work takes, by the steady clock: what every benchmark measures its ratios
// with.
#pragma once

#include <chrono>
#include <functional>

namespace clipsalve::bench {

inline double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace clipsalve::bench
