#pragma once
// The metadata walks of a large pass, spread over a few threads. A no-change update is bound by
// one metadata call per file (twice: plan and commit), each mostly kernel time, so a handful of
// threads cut its wait by about as much; the verdicts and failures stay those of a walk in order.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "orvane/engine/error.hpp"

namespace orvane {

// Fewer files than this per thread are not worth a thread.
inline constexpr std::size_t kFilesPerSlice = 2048;
inline constexpr std::size_t kMostSlices = 4;

// Calls fn(begin, end) for contiguous slices covering [0, count), of at least `per_slice` each,
// the first on the calling thread and the others on threads of their own; fn must touch only its
// slice's results. Gives the failure of the earliest slice that failed, which is the failure a
// walk in order meets first, or success.
template <class Fn>
[[nodiscard]] Result<void> for_each_slice(std::size_t count, Fn&& fn, std::size_t per_slice = kFilesPerSlice) {
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t slices = std::clamp<std::size_t>(count / per_slice, 1, std::min(kMostSlices, cores));
  if (slices == 1) return fn(std::size_t{0}, count);
  std::vector<Result<void>> results(slices);
  {
    std::vector<std::jthread> workers;
    workers.reserve(slices - 1);
    for (std::size_t s = 1; s < slices; ++s) {
      workers.emplace_back([&, s] { results[s] = fn(count * s / slices, count * (s + 1) / slices); });
    }
    results[0] = fn(std::size_t{0}, count / slices);
  }
  for (Result<void>& result : results) {
    if (!result) return result;
  }
  return {};
}

}  // namespace orvane
