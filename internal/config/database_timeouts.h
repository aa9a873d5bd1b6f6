#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "internal/config/config.h"
#include "pkg/result/result.h"

namespace pixvale::config {

// DATABASE_STATEMENT_TIMEOUT: how long the PostgreSQL server runs one statement before it
// cancels it itself. Unset or empty: 30 s. kInvalidArgument, naming the variable, for a text
// that ParseDuration refuses.
result::Result<std::chrono::milliseconds> DatabaseStatementTimeout(const Config& config);

// DATABASE_QUERY_DEADLINE: how long the server waits for the database's answer (a new session's
// included) before it cancels the statement and drops the session; this bounds the wait when
// the database host stops answering. Unset or empty: 10 s. kInvalidArgument as above.
result::Result<std::chrono::milliseconds> DatabaseQueryDeadline(const Config& config);

// Whole seconds ("30"), or a whole number with "s" or "ms" ("30s", "1500ms"); nullopt for
// anything else, 0 and more than a day included.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);

}  // namespace pixvale::config
