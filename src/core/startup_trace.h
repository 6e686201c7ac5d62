#pragma once
// A development switch (TARVISK_STARTUP_TRACE=1, read only by a development
// build): each phase of start-up written to standard error with the time
// since the program's code began and the resident memory then, to find
// where the first window's time and memory go. Off, every mark costs a test.

namespace startup_trace {

// Reads the switch; until then nothing is written.
void enable_if_asked();
bool enabled();
// "startup: <ms> ms <MiB> MiB <phase>".
void mark(const char* phase);
// The same, for a phase that recurs (a list read again, the network used
// again): only its first time is a start-up phase. From any thread.
void mark_first(const char* phase);

}  // namespace startup_trace
