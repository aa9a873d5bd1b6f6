#pragma once

#include "pkg/result/result.h"

namespace pixvale::sqlite {

// The code of an engine result code (extended or primary): kAlreadyExists for a unique or
// primary-key conflict, kInvalidArgument for another constraint, kUnavailable for a lock held
// too long or a file that cannot be opened, kInternal otherwise.
result::Errc CodeFor(int extended);

}  // namespace pixvale::sqlite
