#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/config/config.h"
#include "internal/db/engine.h"
#include "pkg/postgres/postgres.h"
#include "pkg/result/result.h"

// Reaching the database the configuration names.
namespace pixvale::db {

// How long start-up keeps trying a PostgreSQL server that cannot be reached yet (it may be
// starting beside this one), and the pause between two attempts.
inline constexpr std::chrono::milliseconds kConnectBudget{30000};
inline constexpr std::chrono::milliseconds kConnectPause{1000};

// The PostgreSQL servers and database of the configuration; kInvalidArgument for host and port
// lists that name no servers (see config::ParseDatabaseServers) or an unknown DATABASE_POOLER.
result::Result<postgres::ConnectionSettings> PostgresSettings(const config::Config& config);

// "host \"...\", port ..., user \"...\", database \"...\"" for messages: never the password.
std::string Describe(const postgres::ConnectionSettings& settings);

// Opens one connection, trying again after `pause` while the server cannot be reached
// (kUnavailable), each failed attempt a warning naming the server, until `budget` is spent.
// kUnauthenticated at once when the server refuses the credentials, the role or the database;
// kUnavailable when the budget ran out.
result::Status AwaitServer(postgres::Database& database, std::chrono::milliseconds budget,
                           std::chrono::milliseconds pause);

}  // namespace pixvale::db
