#pragma once

// Small text and file-descriptor helpers shared by the log, the HTTP layer's diagnostic lines,
// the statement trace, the command line and the API: ASCII case, control escapes, UTF-8 sequences,
// whole writes and the local time stamp of diagnostic lines.

#include "pkg/textio/ascii.h"
#include "pkg/textio/escape.h"
#include "pkg/textio/fd_write.h"
#include "pkg/textio/local_stamp.h"
#include "pkg/textio/rfc3339.h"
#include "pkg/textio/utf8.h"
