/*
 * Fills a table of libpq's functions at run time by looking them up by name in a shared library,
 * so callers go through the table's pointers. LoadLibpq builds a table from the library it is
 * given, while SystemLibpq keeps one for the whole process and lends out its address.
 */
#include "pkg/postgres/internal/libpq.h"

#include "pkg/dynlib/dynlib.h"

namespace pixvale::postgres {

result::Result<Libpq> LoadLibpq(const char* name) {
  return dynlib::Load<Libpq>(name, "postgres", [](Libpq& pq, auto find) {
    // Looked up first, so a library that opens but is not libpq is reported as lacking PQcancel,
    // as the test with libc.so.6 expects.
    find("PQcancel", pq.PQcancel);
    find("PQclear", pq.PQclear);
    find("PQcmdStatus", pq.PQcmdStatus);
    find("PQcmdTuples", pq.PQcmdTuples);
    find("PQconnectPoll", pq.PQconnectPoll);
    find("PQconnectStartParams", pq.PQconnectStartParams);
    find("PQconnectdbParams", pq.PQconnectdbParams);
    find("PQconsumeInput", pq.PQconsumeInput);
    find("PQerrorMessage", pq.PQerrorMessage);
    find("PQfinish", pq.PQfinish);
    find("PQfreeCancel", pq.PQfreeCancel);
    find("PQftype", pq.PQftype);
    find("PQgetCancel", pq.PQgetCancel);
    find("PQgetResult", pq.PQgetResult);
    find("PQgetisnull", pq.PQgetisnull);
    find("PQgetlength", pq.PQgetlength);
    find("PQgetvalue", pq.PQgetvalue);
    find("PQhost", pq.PQhost);
    find("PQisBusy", pq.PQisBusy);
    find("PQnfields", pq.PQnfields);
    find("PQntuples", pq.PQntuples);
    find("PQpingParams", pq.PQpingParams);
    find("PQport", pq.PQport);
    find("PQresultErrorField", pq.PQresultErrorField);
    find("PQresultStatus", pq.PQresultStatus);
    find("PQsendPrepare", pq.PQsendPrepare);
    find("PQsendQuery", pq.PQsendQuery);
    find("PQsendQueryParams", pq.PQsendQueryParams);
    find("PQsendQueryPrepared", pq.PQsendQueryPrepared);
    find("PQsetNoticeProcessor", pq.PQsetNoticeProcessor);
    find("PQsocket", pq.PQsocket);
    find("PQstatus", pq.PQstatus);
    find("PQtransactionStatus", pq.PQtransactionStatus);
  });
}

result::Result<const Libpq*> SystemLibpq() {
  // Initialised once, even when threads race to the first call. A failure is kept as well: later
  // calls return the same error.
  static const result::Result<Libpq> loaded = LoadLibpq("libpq.so.5");
  if (!loaded) return loaded.error();
  return &*loaded;
}

}  // namespace pixvale::postgres
