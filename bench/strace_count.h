// The number of system calls in a full `strace -f -o FILE` trace. strace's
// own summary (-c) leaves out the calls it has no name for, such as those
// newer than strace itself, which the engine uses where the kernel has
// them; a trace has a line for every call.
#ifndef KORVEX_BENCH_STRACE_COUNT_H_
#define KORVEX_BENCH_STRACE_COUNT_H_

#include <cstdint>
#include <string_view>

namespace korvex::bench {

// Counts the calls of the trace: one per line, a call that another
// process interrupted counted at its "<unfinished ...>" line and not at its
// "<... resumed>" line; signal ("---") and exit ("+++") lines are no calls.
// False when the text holds no call.
bool CountTracedCalls(std::string_view text, uint64_t* calls);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_STRACE_COUNT_H_
