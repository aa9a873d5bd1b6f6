#pragma once

// Search filters built from outside text (RFC 4515).

#include <string>
#include <string_view>

namespace pixvale::ldap {

// `value` as an assertion value: every byte other than printable ASCII, and the filter's own
// `*`, `(`, `)` and `\`, written as `\xx` (two lower-case hex digits), so that the text can only
// ever be compared with, never change the filter's structure.
std::string EscapeFilterValue(std::string_view value);

// `pattern` with every `placeholder` replaced by EscapeFilterValue(value).
std::string ExpandFilter(std::string_view pattern, std::string_view placeholder,
                         std::string_view value);

}  // namespace pixvale::ldap
