// wait_until: polling with a deadline, for tests that watch another thread or process.
#pragma once

#include <chrono>
#include <thread>

namespace qel_test
{
// How long a test waits for an event it needs (a record, an answer, a line, a state): long
// enough for a loaded machine, where a sanitizer's build beside other suites can keep a
// thread from its turn for seconds, and reached only when the awaited event never comes.
// A wait for an absence (nothing happens within a time) keeps its own short time.
constexpr int k_wait_ms = 30000;

// How long a test waits for a program it started to take its port: a start is quick alone,
// but on a loaded machine (a sanitizer's build beside other suites) it can take many
// seconds. Only a program that never listens waits it out.
constexpr int k_start_ms = 60000;

template <typename Condition> bool wait_until(Condition condition, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
} // namespace qel_test
