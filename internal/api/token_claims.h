#pragma once

#include <optional>
#include <string_view>

#include "pkg/jws/jws.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::api {

// The UUID a token claim holds ("sub" comes as text, "did" as a JSON string); nullopt when the
// claim is absent or holds no UUID in a form uuid::Parse reads.
std::optional<uuid::UUID> ClaimUUID(const jws::Claims& claims, std::string_view name);

}  // namespace pixvale::api
