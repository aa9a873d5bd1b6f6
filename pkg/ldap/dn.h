#pragma once

// Distinguished names as directories write them (RFC 4514), compared by meaning.

#include <string>
#include <string_view>

#include "pkg/result/result.h"

namespace pixvale::ldap {

// One text for every spelling of the DN: attribute types and values in lower case, spaces
// around separators and values dropped, escapes resolved and written again one way, the parts of
// a multi-valued RDN sorted. kInvalidArgument for an empty DN or one that breaks RFC 4514 (an
// unescaped special, a bad escape or hex string, a part without `=`).
result::Result<std::string> NormalizeDN(std::string_view dn);

// Whether both are valid DNs and name the same entry, values compared without regard to ASCII
// case (the matching of the attributes DNs are made of in practice: cn, uid, ou, dc, o).
bool SameDN(std::string_view a, std::string_view b);

}  // namespace pixvale::ldap
