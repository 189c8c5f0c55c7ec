// Switches for the engine's tests: thread starts that fail, lower thread caps, and
// how long the committer sleeps on a row before it looks again.
#pragma once

#include <chrono>

namespace torvane::testing {

// From now on, each engine's attempt to start a reader beyond its first `started`
// fails with EAGAIN, as when the system has no thread left to give; -1 undoes it.
void FailReaderStartsAfter(int started);

// The process-wide cap on reader threads in place of ScanEngine::kMaxReaderThreads;
// 0 undoes it.
void LimitReaderThreads(int limit);

// The process-wide bound on readers left behind, past which none is replaced, in
// place of ScanEngine::kMaxLeftBehind; 0 undoes it.
void LimitLeftBehind(int limit);

// How long the committer sleeps on a row before it looks again, in place of
// kLateRow; zero undoes it. Set long, a reader that fails to wake the committer
// makes Next() wait out its time instead of being covered up.
void LookAgainAfter(std::chrono::steady_clock::duration wait);

}  // namespace torvane::testing
