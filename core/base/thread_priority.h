// Stepping a thread back behind the work the user waits for. Linux gives every thread a nice
// value of its own, which the processes and threads it starts inherit; without privileges it can
// be raised but never lowered again, so a thread once stepped back stays back.
#pragma once

namespace tovrel {

// How far a thread steps back: behind every thread at the usual priority, so on busy processors
// the work the user waits for gets them, and on idle ones the stepped-back work still runs at full
// speed (another request may be waiting on what it makes).
inline constexpr int STEP_BACK_NICE = 10;

// Raises the nice value of `thread` (a kernel thread id; 0 is the calling thread) by
// STEP_BACK_NICE, up to the lowest priority. Does nothing when the thread is gone.
void step_back_thread(int thread);

}  // namespace tovrel
