#pragma once

namespace pixvale::tests {

// A loopback port that was free a moment ago (bound to port 0, read back, closed); 0 when the
// system refused.
int FreeLoopbackPort();

}  // namespace pixvale::tests
