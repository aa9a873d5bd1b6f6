/*
 * Wraps the dl* calls behind Load() and turns their failures into kInternal errors that start with
 * the owner.
 */
#include "pkg/dynlib/dynlib.h"

#include <dlfcn.h>

#include <string>

namespace pixvale::dynlib::detail {

result::Result<void*> Open(const char* name, std::string_view owner) {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
  // library's symbols from libraries loaded afterwards.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* why = dlerror();
  return result::Error{result::Errc::kInternal, std::string(owner) + ": cannot load " + name +
                                                    ": " + (why != nullptr ? why : "unknown")};
}

void* Symbol(void* handle, const char* symbol) { return dlsym(handle, symbol); }

result::Error Missing(void* handle, const char* name, std::string_view owner, const char* symbol) {
  // Gives back the reference taken by Open().
  dlclose(handle);
  return result::Error{result::Errc::kInternal,
                       std::string(owner) + ": " + name + " has no function " + symbol};
}

}  // namespace pixvale::dynlib::detail
