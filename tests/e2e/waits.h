#pragma once

// The bounds of every wait of the end-to-end tests, and the one polling loop.

#include <chrono>
#include <functional>

namespace pixvale::e2e {

using namespace std::chrono_literals;

// Generous bounds: the binary may be built with sanitizers.
inline constexpr std::chrono::milliseconds kReadyWait = 20s;
inline constexpr std::chrono::milliseconds kExitWait = 20s;
inline constexpr std::chrono::milliseconds kReplyWait = 20s;

// How long a polling loop sleeps between two looks.
inline constexpr std::chrono::milliseconds kPollStep = 10ms;

// Polls cond every few milliseconds until it holds or the time is up; returns its last value.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = kReadyWait);

}  // namespace pixvale::e2e
