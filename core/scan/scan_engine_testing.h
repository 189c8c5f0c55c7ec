// Switches for the engine's tests: thread starts that fail, and a lower thread cap.
#pragma once

namespace torvane::testing {

// From now on, each engine's attempt to start a reader beyond its first `started`
// fails with EAGAIN, as when the system has no thread left to give; -1 undoes it.
void FailReaderStartsAfter(int started);

// The process-wide cap on reader threads in place of ScanEngine::kMaxReaderThreads;
// 0 undoes it.
void LimitReaderThreads(int limit);

}  // namespace torvane::testing
