#pragma once

#include <string_view>

#include "pkg/result/result.h"

namespace pixvale::textio {

// Writes all of `bytes` to `fd`: one write(2) call unless the kernel takes less, in which case
// the rest follows. Retries on EINTR. Fails with the system's text of the error.
result::Status WriteAll(int fd, std::string_view bytes);

}  // namespace pixvale::textio
