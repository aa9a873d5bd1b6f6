#include "pkg/postgres/postgres.h"

#include <utility>

#include "pkg/postgres/internal/connection.h"

namespace pixvale::postgres {
namespace {

class ServerDriver : public sql::Driver {
 public:
  explicit ServerDriver(ConnectionSettings settings) : settings_(std::move(settings)) {}

  result::Result<std::unique_ptr<sql::Connection>> Open() override {
    result::Result<std::unique_ptr<Connection>> opened = Connection::Open(settings_);
    if (!opened) return opened.error();
    return std::unique_ptr<sql::Connection>(std::move(*opened));
  }

 private:
  ConnectionSettings settings_;
};

}  // namespace

std::shared_ptr<Database> Database::Open(ConnectionSettings settings) {
  return std::shared_ptr<Database>(new Database(std::move(settings)));
}

Database::Database(ConnectionSettings settings)
    : sql::Pool(std::make_unique<ServerDriver>(settings), kMaxIdle),
      settings_(std::move(settings)) {}

}  // namespace pixvale::postgres
