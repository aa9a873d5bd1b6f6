#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "internal/config/config.h"
#include "pkg/result/result.h"

namespace pixvale::config {

// The bytes that partial request heads may hold in all (HEAD_MEMORY_LIMIT): bytes, or a number
// with K, M or G (1024, 1024², 1024³). Unset or empty: a quarter of the memory this process may
// use, the least of its control group's memory.max and the machine's memory.
// kInvalidArgument, naming the variable, for any other text or 0.
result::Result<std::size_t> HeadMemoryLimit(const Config& config);

// The text's bytes as HEAD_MEMORY_LIMIT reads them; nullopt for anything else (0 included).
std::optional<std::size_t> ParseByteSize(std::string_view text);

}  // namespace pixvale::config
