#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

namespace pixvale::sql {

// The statement trace of the persistence layer, one form for every engine: each entry is one
// write of "\r\n", the local date and time, a space, the body and "\n". Thread-safe.

// A statement that takes longer is traced, under a label that names this threshold.
inline constexpr int kSlowThresholdMs = 200;
// The row count of an entry whose statement never ran; written as "[rows:-]".
inline constexpr std::int64_t kNoCount = -1;

// A failed statement, its text with the bound values in place.
void TraceError(const std::source_location& where, std::string_view error, double ms,
                std::int64_t rows, std::string_view sql);
// A statement that took longer than kSlowThresholdMs, its text with the bound values in place.
void TraceSlow(const std::source_location& where, double ms, std::int64_t rows,
               std::string_view sql);
// A note: the location, then "[error] " and text.
void TraceNote(std::string_view note, std::source_location where);

// Where the statement trace goes (standard output unless changed); returns the previous fd.
// For tests.
int SetTraceFdForTest(int fd);

// Sends the trace to standard error instead, for a program whose standard output carries its
// results (tables, JSON). Call before the first statement.
void TraceToStandardError();

// Called with the error of every failed statement and every note, from the failing thread; it
// must return at once. "record not found" of a QueryRow that matched nothing comes here too.
using ErrorObserver = void (*)(std::string_view error);
void SetErrorObserver(ErrorObserver observer);

}  // namespace pixvale::sql
