#pragma once

namespace pixvale::db {

// Whether a read may wait for a lock or a free connection. An engine that cannot read without
// waiting answers every kNever read with kWouldWait.
enum class Wait { kMay, kNever };

}  // namespace pixvale::db
