#pragma once
// Every child process group the program starts is registered here while it
// runs, so the way out can end all of them: TERM, a short grace, then KILL.
// A child also carries a marker in its environment that its descendants
// inherit; where the system lets us read it (Linux), descendants that left
// the group (setsid) are found by it and ended as well.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace process_groups {

// The environment entry ("TARVISK_RUN=<token>-<run>.") a child is started
// with: the token is random per process, the run number new for each child.
std::string new_run_marker();
// What every marker of this process begins with.
const std::string& process_marker_prefix();

// While a group is registered, end_all() ends it. Called by the runner.
void add(std::int64_t group);
void remove(std::int64_t group);
std::size_t count();

// Ends `group` and every process still carrying `run_marker` at once (KILL).
void kill_run(std::int64_t group, const std::string& run_marker);

// Ends every registered group and every process of ours carrying the
// marker. Returns how many groups were ended.
std::size_t end_all(std::chrono::milliseconds grace);

// Linux: the processes with an environment entry that begins with
// `prefix` (this process excepted). Elsewhere empty.
std::vector<std::int64_t> processes_with_marker(const std::string& prefix);

}  // namespace process_groups
