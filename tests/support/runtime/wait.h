// Waiting in tests: for a state, never for a guessed time, and never for
// ever.
#pragma once
#include <chrono>
#include <thread>

namespace kt_test {

// Polls done() every millisecond until it holds (true) or the limit passes
// (false). The limit is far above what any machine needs; it only turns a
// hang into a failure.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kt_test
