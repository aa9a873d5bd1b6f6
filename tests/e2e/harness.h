#pragma once

// Everything an end-to-end test uses: the programs as processes, their log lines, loopback
// ports, an HTTP client, the SQLite file, the token oracle and the server fixture.

#include "tests/e2e/files.h"
#include "tests/e2e/http_client.h"
#include "tests/e2e/log_lines.h"
#include "tests/e2e/oracle.h"
#include "tests/e2e/ports.h"
#include "tests/e2e/process.h"
#include "tests/e2e/server_fixture.h"
#include "tests/e2e/sqlite_file.h"
#include "tests/e2e/waits.h"
