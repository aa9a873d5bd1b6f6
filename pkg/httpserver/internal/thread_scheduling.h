#pragma once

// How the server's own threads ask Linux's fair scheduler for the latency they need.

namespace pixvale::httpserver {

// For a thread that runs event loops: asks for the shortest time slice the kernel grants
// (0.1 ms), so that its wake-up preempts a thread busy with long work, such as a worker's
// bcrypt, instead of waiting out that thread's slice. Changes nothing else (nice, policy), and
// nothing at all for a thread an administrator has given another policy; threads it
// starts begin with the defaults. A kernel without
// custom slices (before 6.12) ignores the request, which leaves the default.
void ScheduleIoThread();

}  // namespace pixvale::httpserver
