/*
 * Gives each test a database on one of three engines and points the server under test at it.
 * MakeStore picks the store, EngineTest::SetUp keeps it, and EngineTest::BaseEnv lays the store's
 * variables over those of AdminTest, so the store is made before the base fixture is set up. Test
 * code reads and changes the same database through Query and Exec, without going through the
 * server. Each statement opens a connection of its own, so none is held between statements.
 */
#include "tests/e2e/engine.h"

#include <algorithm>

#include "tests/e2e/api_forms.h"

namespace pixvale::e2e {
namespace {

// The constructor only records the path; the file is opened again for each statement.
class SQLiteStore : public Store {
 public:
  explicit SQLiteStore(std::string path) : path_(std::move(path)) {}

  // Empty, so BaseEnv() adds nothing and the server keeps the database settings it gets from
  // AdminTest.
  Env ServerEnv() const override { return {}; }

  std::optional<std::vector<Database::Row>> Query(const std::string& sql) override {
    std::unique_ptr<Database> db = Database::Open(path_);
    if (!db) return std::nullopt;
    return db->Query(sql);
  }

  bool Exec(const std::string& sql) override {
    std::unique_ptr<Database> db = Database::Open(path_, /*writable=*/true);
    return db && db->Exec(sql);
  }

 private:
  std::string path_;
};

}  // namespace

std::string EngineName(Engine engine) {
  switch (engine) {
    case Engine::kSQLite:
      return "SQLite";
    case Engine::kPostgreSQL:
      return "PostgreSQL";
    case Engine::kPgBouncer:
      return "PgBouncer";
  }
  // Reached only by a value outside the enum. The switch has no default case, so a compiler that
  // warns about unhandled enumerators can point here when an engine is added.
  return "?";
}

// GoogleTest finds this by argument-dependent lookup and uses it to print an Engine in its
// messages.
void PrintTo(Engine engine, std::ostream* os) { *os << EngineName(engine); }

// The object is built last, once the database exists, so the destructor never runs for a database
// that was not created.
std::unique_ptr<PostgresStore> PostgresStore::Make() {
  result::Result<tests::TestServer> cluster = tests::TestServer::FromEnvironment();
  if (!cluster) {
    ADD_FAILURE() << cluster.error().message;
    return nullptr;
  }
  result::Result<std::string> name = cluster->CreateDatabase();
  if (!name) {
    ADD_FAILURE() << "CREATE DATABASE: " << name.error().message;
    return nullptr;
  }
  return std::unique_ptr<PostgresStore>(new PostgresStore(*cluster, *name));
}

// settings_ is computed from the members, not from the parameters, which have been moved from by
// then. This relies on cluster_ and name_ being declared before settings_ in the class.
PostgresStore::PostgresStore(tests::TestServer cluster, std::string name)
    : cluster_(std::move(cluster)), name_(std::move(name)), settings_(cluster_.Superuser(name_)) {}

PostgresStore::~PostgresStore() {
  // Only a cleanup: the whole cluster goes when the test program ends, and a test that stopped
  // it has no database to drop.
  (void)cluster_.DropDatabase(name_);
}

// PooledStore::ServerEnv starts from this map, and EntriesNamingTheDatabase looks up DATABASE_HOST
// and DATABASE_NAME in such a map, so a renamed key has to change there too.
Env PostgresStore::ServerEnv() const {
  const postgres::ConnectionSettings& s = settings_;
  return Env{{"DATABASE_TYPE", "PostgreSQL"},   {"DATABASE_HOST", s.host},
             {"DATABASE_PORT", s.port},         {"DATABASE_USER", s.user},
             {"DATABASE_PASSWORD", s.password}, {"DATABASE_NAME", s.database}};
}

std::unique_ptr<tests::PostgresReader> PostgresStore::Session() const {
  result::Result<std::unique_ptr<tests::PostgresReader>> db =
      tests::PostgresReader::Open({settings_.host, std::atoi(settings_.port.c_str()),
                                   settings_.user, settings_.password, settings_.database});
  // The failure is reported here, so Query and Exec only pass on nullopt or false when no session
  // can be had.
  if (!db) {
    ADD_FAILURE() << db.error().message;
    return nullptr;
  }
  return std::move(*db);
}

std::optional<std::vector<Database::Row>> PostgresStore::Query(const std::string& sql) {
  std::unique_ptr<tests::PostgresReader> db = Session();
  if (!db) return std::nullopt;
  return db->Query(sql);
}

bool PostgresStore::Exec(const std::string& sql) {
  std::unique_ptr<tests::PostgresReader> db = Session();
  return db && db->Exec(sql);
}

std::unique_ptr<PooledStore> PooledStore::Make() {
  std::unique_ptr<PostgresStore> store = PostgresStore::Make();
  if (!store) return nullptr;
  // Started by the first test, on the main thread, and kept until the program ends.
  static const result::Result<std::unique_ptr<tests::PgBouncer>> bouncer = [&] {
    // Runs on the first call only: PgBouncer is started with the settings of the first test's
    // store, its database name included. Later calls reuse the result, and after a failed start
    // each of them fails with the same message.
    const postgres::ConnectionSettings& s = store->settings();
    return tests::PgBouncer::Start(
        {s.host, std::atoi(s.port.c_str()), s.user, s.password, s.database});
  }();
  if (!bouncer) {
    ADD_FAILURE() << bouncer.error().message;
    return nullptr;
  }
  // The store borrows the pointer; the static above owns the PgBouncer and outlives each test's
  // store.
  return std::unique_ptr<PooledStore>(new PooledStore(std::move(store), bouncer->get()));
}

Env PooledStore::ServerEnv() const {
  Env env = store_->ServerEnv();
  // Only the address changes and the pooler mode is added: user, password and database name remain
  // those of the PostgreSQL store behind.
  env["DATABASE_HOST"] = "127.0.0.1";
  env["DATABASE_PORT"] = std::to_string(bouncer_->port());
  env["DATABASE_POOLER"] = "transaction";
  return env;
}

// Both names must occur in the same message, as plain substrings. The map has to hold both keys:
// at() throws on the empty one that SQLiteStore gives.
size_t EntriesNamingTheDatabase(const Process& process, std::string_view level,
                                const Env& store_env) {
  const std::string& host = store_env.at("DATABASE_HOST");
  const std::string& database = store_env.at("DATABASE_NAME");
  std::vector<LogEntry> entries = process.LogEntries();
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const LogEntry& e) {
    return e.level == level && e.msg.find(host) != std::string::npos &&
           e.msg.find(database) != std::string::npos;
  }));
}

std::unique_ptr<Store> MakeStore(Engine engine, const std::string& sqlite_path) {
  switch (engine) {
    case Engine::kSQLite:
      return std::make_unique<SQLiteStore>(sqlite_path);
    case Engine::kPostgreSQL:
      return PostgresStore::Make();
    case Engine::kPgBouncer:
      return PooledStore::Make();
  }
  return nullptr;
}

// The store comes first so that a BaseEnv() call during the base setup already sees it. When there
// is none, the assertion returns and AdminTest::SetUp() is not run.
void EngineTest::SetUp() {
  store_ = MakeStore(engine(), DbPath());
  ASSERT_NE(store_, nullptr);
  AdminTest::SetUp();
}

Env EngineTest::BaseEnv() const {
  Env env = AdminTest::BaseEnv();
  if (store_) {
    // Assignment replaces a value that AdminTest has already set; an insert would keep the old
    // one.
    for (auto& [name, value] : store_->ServerEnv()) env[name] = value;
  }
  return env;
}

// A failed query and an empty result look the same to the caller: DeviceCount() gives 0 for both.
std::vector<Database::Row> EngineTest::Rows(const std::string& sql) {
  std::optional<std::vector<Database::Row>> rows = store_->Query(sql);
  return rows ? *rows : std::vector<Database::Row>{};
}

std::string EngineTest::AdminUuid() {
  std::vector<Database::Row> rows = Rows("SELECT uuid FROM users WHERE username='admin'");
  // Empty unless exactly one row matches, and also when its uuid is NULL.
  return rows.size() == 1 ? rows[0][0].value_or("") : "";
}

// Exchange opens a new connection per call, so a login shares none with the requests that follow
// it.
std::optional<Reply> EngineTest::PostLogin(std::string_view user, std::string_view password,
                                           const std::vector<Header>& headers, int port) {
  return Exchange(port == 0 ? port_ : port,
                  Request("POST", "/api/v1/Login", headers, LoginBody(user, password)));
}

std::optional<Reply> EngineTest::Gate(const std::string& access_token, int port) {
  return Exchange(port == 0 ? port_ : port,
                  Request("GET", "/api/v1/Info", {{"Cookie", "AccessToken=" + access_token}}));
}

std::optional<Tokens> EngineTest::LoginAdmin(const std::vector<Header>& headers, int port) {
  return LoginTokens(PostLogin("admin", kAdminPassword, headers, port), "admin");
}

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them to be
// unique, which limits what EngineName may return for an engine.
std::string EngineParamName(const ::testing::TestParamInfo<Engine>& info) {
  return EngineName(info.param);
}

}  // namespace pixvale::e2e
