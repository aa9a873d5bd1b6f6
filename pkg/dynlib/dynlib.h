#pragma once

// Shared libraries opened at run time, when a feature first needs them, so that a process that
// never uses the feature never maps them. The library's header gives the functions' types.

#include <string_view>
#include <type_traits>

#include "pkg/result/result.h"

namespace pixvale::dynlib {
namespace detail {

result::Result<void*> Open(const char* name, std::string_view owner);
void* Symbol(void* handle, const char* symbol);
result::Error Missing(void* handle, const char* name, std::string_view owner, const char* symbol);

}  // namespace detail

// Opens the shared library `name` and fills a Table of function pointers: `bind(table, find)`
// calls find(symbol, table.slot) once for each function. A library that cannot be opened or
// lacks one of them is a kInternal error that starts with `owner` and names it. A library
// that opened stays loaded for the life of the process.
template <typename Table, typename Bind>
result::Result<Table> Load(const char* name, std::string_view owner, Bind bind) {
  result::Result<void*> handle = detail::Open(name, owner);
  if (!handle) return handle.error();
  Table table;
  const char* missing = nullptr;
  const auto find = [&](const char* symbol, auto& slot) {
    if (missing != nullptr) return;
    slot =
        reinterpret_cast<std::remove_reference_t<decltype(slot)>>(detail::Symbol(*handle, symbol));
    if (slot == nullptr) missing = symbol;
  };
  bind(table, find);
  if (missing != nullptr) return detail::Missing(*handle, name, owner, missing);
  return table;
}

}  // namespace pixvale::dynlib
