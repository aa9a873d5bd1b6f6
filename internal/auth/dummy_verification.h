#pragma once

#include <string_view>

namespace pixvale::auth {

// One bcrypt verification at cost 10 whose outcome is ignored, so that every refused login
// costs about the same time as a wrong password. Thread-safe.
void SpendDummyVerification(std::string_view password);

}  // namespace pixvale::auth
