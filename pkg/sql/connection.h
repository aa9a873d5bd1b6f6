#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/result/result.h"
#include "pkg/sql/sql.h"

// The seam between the pool (pool.h), written once, and each engine's driver: a driver opens
// connections, and a connection runs one statement at a time. Neither writes the statement
// trace; the lease does that for every engine alike.
namespace pixvale::sql {

// kQueryRow: a query of which only the first row is wanted, and no row is the not-found error.
enum class Mode { kExec, kQuery, kQueryRow };

// When a transaction takes its write lock: at its first write (deferred), or at once
// (immediate), for one that reads before it writes. An engine without such a choice begins
// every transaction alike.
enum class Locking { kDeferred, kImmediate };

// What a connection's run of one statement gave, before the lease traces it.
struct Outcome {
  std::vector<Row> rows;     // a query's rows, as many as were read before any failure
  std::int64_t changes = 0;  // the rows an Exec changed
  std::string command;       // the engine's command tag ("COMMIT"); empty where it gives none
  std::optional<result::Error> failure;
  bool ran = true;  // false: the text never became a statement, traced as written, with no count
  // The engine refused the statement before it had any effect, for a reason of the connection's
  // server (it takes no writes): on another connection it may succeed.
  bool refused = false;
  // No answer came in time: the statement may have run, and is not run again.
  bool unanswered = false;
};

// One engine session, used by one caller at a time (its lease).
class Connection {
 public:
  virtual ~Connection() = default;

  // Prepares `sql` (once per text on this connection), binds `params` and runs it, reading up to
  // `max_rows` rows (0: all) of a query and none of an Exec. A lock held elsewhere that this
  // connection was told not to wait for fails with kWouldWait.
  virtual Outcome Run(std::string_view sql, std::span<const Param> params, Mode mode,
                      std::size_t max_rows) = 0;
  // The statement just run with its values in place, for the trace: secret values as
  // '[redacted]', the control characters of texts escaped. Called right after that Run only.
  virtual std::string TraceText(std::string_view sql, std::span<const Param> params) = 0;

  // The statement that begins a transaction.
  virtual std::string_view BeginStatement(Locking locking) const = 0;
  // Called before a transaction begins and after it ends (whether it began or not): for what an
  // engine holds for a whole transaction. A failure is the transaction's (and traced here).
  virtual result::Status EnterTransaction(const std::source_location& /*where*/) {
    return result::Ok();
  }
  virtual void LeaveTransaction() {}
  // Whether the engine has a transaction open here; a failed COMMIT may have ended one.
  virtual bool InTransaction() const = 0;

  // Whether this connection can serve no further statement (its server went away).
  virtual bool Lost() const = 0;
  // How many distinct statement texts it holds prepared.
  virtual std::size_t PreparedStatements() const = 0;
};

// Opens the connections of one database. Called from any thread.
class Driver {
 public:
  virtual ~Driver() = default;

  // A new connection; the engine's error (kUnavailable, kUnauthenticated, kInternal) otherwise.
  virtual result::Result<std::unique_ptr<Connection>> Open() = 0;
};

}  // namespace pixvale::sql
