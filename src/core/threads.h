// How many threads a job may use.
#pragma once

namespace corvane {

// `requested` when positive, else every core the process may run on; never
// more than CORVANE_THREADS when that is set to a positive number, never
// fewer than 1. 1 asks for the plain single-thread path.
int threadsFor(int requested);

}  // namespace corvane
