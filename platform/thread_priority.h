// The priority of the calling thread. The backup service does all its work
// on threads of the lowest priority (THREAD_PRIORITY_LOWEST), so that a
// backup never slows down what the user is doing; on Linux that is the
// thread's nice value 19.
#ifndef KORVEX_PLATFORM_THREAD_PRIORITY_H_
#define KORVEX_PLATFORM_THREAD_PRIORITY_H_

namespace korvex {

// Lowers the calling thread, and only it, to the lowest priority. False
// when the host refused; the thread then runs on at its priority.
bool LowerCurrentThreadPriority();

}  // namespace korvex

#endif  // KORVEX_PLATFORM_THREAD_PRIORITY_H_
