#pragma once

// What becomes of this process's server sessions, told to whoever counts it (the server's
// metrics): sessions opened again after one was dropped, and sessions that found another server
// than the one before (a failover, when several hosts are listed).

#include <string_view>

namespace pixvale::postgres {

enum class SessionEvent { kReconnected, kFailedOver };

// Called on the thread that opened the session; set once at start-up, before any session.
using SessionObserver = void (*)(SessionEvent event);
void SetSessionObserver(SessionObserver observer);

// For the driver: a session was dropped because its server went away or refuses writes.
void NoteSessionDropped();
// For the driver: a session opened on `server` ("host:port").
void NoteSessionOpened(std::string_view server);

}  // namespace pixvale::postgres
