#pragma once

namespace platform
{
/** Milliseconds of a monotonic clock with an unspecified origin. Any thread. */
double millisecondsNow();

/** Puts the calling thread to sleep. Never called on the audio thread. */
void sleepMilliseconds (int milliseconds);
} // namespace platform
