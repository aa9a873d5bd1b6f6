#pragma once

// libsystemd is opened at run time, and only when a service manager passed sockets, so that a
// server started any other way never maps it and the libraries it pulls in (libgcrypt, the
// compression libraries, libcap). Its header gives the types.
#include <systemd/sd-daemon.h>

#include "pkg/result/result.h"

namespace pixvale::httpserver {

// The functions of libsystemd this package calls, typed from the header so they cannot drift.
struct Libsystemd {
  decltype(&::sd_is_socket) sd_is_socket = nullptr;
  decltype(&::sd_listen_fds) sd_listen_fds = nullptr;
};

// Opens the shared library `name` and looks up every function of Libsystemd. A library that
// cannot be opened or lacks one of them is a kInternal error naming it. A library that opened
// stays loaded for the life of the process.
result::Result<Libsystemd> LoadLibsystemd(const char* name);

// libsystemd.so.0, loaded on the first call and only then; later calls return the same table,
// or the same error.
result::Result<const Libsystemd*> SystemLibsystemd();

}  // namespace pixvale::httpserver
