/*
 * Fills the table of libsystemd functions through the dynlib loader and keeps one process-wide
 * copy.
 */
#include "pkg/httpserver/internal/libsystemd.h"

#include "pkg/dynlib/dynlib.h"

namespace pixvale::httpserver {

result::Result<Libsystemd> LoadLibsystemd(const char* name) {
  return dynlib::Load<Libsystemd>(name, "passed sockets", [](Libsystemd& sd, auto find) {
    find("sd_is_socket", sd.sd_is_socket);
    find("sd_listen_fds", sd.sd_listen_fds);
  });
}

result::Result<const Libsystemd*> SystemLibsystemd() {
  // Initialised once, even under concurrent first calls; the returned pointer refers to this
  // static.
  static const result::Result<Libsystemd> loaded = LoadLibsystemd("libsystemd.so.0");
  if (!loaded) return loaded.error();
  return &*loaded;
}

}  // namespace pixvale::httpserver
