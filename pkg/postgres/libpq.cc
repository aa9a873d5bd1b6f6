#include "pkg/postgres/internal/libpq.h"

#include "pkg/dynlib/dynlib.h"

namespace pixvale::postgres {

result::Result<Libpq> LoadLibpq(const char* name) {
  return dynlib::Load<Libpq>(name, "postgres", [](Libpq& pq, auto find) {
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
  });
}

result::Result<const Libpq*> SystemLibpq() {
  static const result::Result<Libpq> loaded = LoadLibpq("libpq.so.5");
  if (!loaded) return loaded.error();
  return &*loaded;
}

}  // namespace pixvale::postgres
