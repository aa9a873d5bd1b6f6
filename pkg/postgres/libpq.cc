#include "pkg/postgres/libpq.h"

#include <dlfcn.h>

#include <string>

namespace pixvale::postgres {
namespace {

// Looks up `symbol` into `slot`; false when the library lacks it.
template <typename Function>
bool Find(void* handle, const char* symbol, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(handle, symbol));
  return slot != nullptr;
}

}  // namespace

result::Result<Libpq> LoadLibpq(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return result::Error{result::Errc::kInternal, std::string("postgres: cannot load ") + name +
                                                      ": " + (why != nullptr ? why : "unknown")};
  }
  Libpq pq;
  const char* missing = nullptr;
  const auto find = [&](const char* symbol, auto& slot) {
    if (missing == nullptr && !Find(handle, symbol, slot)) missing = symbol;
  };
  find("PQclear", pq.PQclear);
  find("PQcmdStatus", pq.PQcmdStatus);
  find("PQcmdTuples", pq.PQcmdTuples);
  find("PQconnectdbParams", pq.PQconnectdbParams);
  find("PQerrorMessage", pq.PQerrorMessage);
  find("PQexecPrepared", pq.PQexecPrepared);
  find("PQfinish", pq.PQfinish);
  find("PQftype", pq.PQftype);
  find("PQgetisnull", pq.PQgetisnull);
  find("PQgetlength", pq.PQgetlength);
  find("PQgetvalue", pq.PQgetvalue);
  find("PQnfields", pq.PQnfields);
  find("PQntuples", pq.PQntuples);
  find("PQpingParams", pq.PQpingParams);
  find("PQprepare", pq.PQprepare);
  find("PQresultErrorField", pq.PQresultErrorField);
  find("PQresultStatus", pq.PQresultStatus);
  find("PQsetNoticeProcessor", pq.PQsetNoticeProcessor);
  find("PQstatus", pq.PQstatus);
  find("PQtransactionStatus", pq.PQtransactionStatus);
  if (missing != nullptr) {
    dlclose(handle);
    return result::Error{result::Errc::kInternal,
                         std::string("postgres: ") + name + " has no function " + missing};
  }
  return pq;
}

result::Result<const Libpq*> SystemLibpq() {
  static const result::Result<Libpq> loaded = LoadLibpq("libpq.so.5");
  if (!loaded) return loaded.error();
  return &*loaded;
}

}  // namespace pixvale::postgres
