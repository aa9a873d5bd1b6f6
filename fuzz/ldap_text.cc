// What the directory client makes of outside text: a user name escaped into a filter can only
// be compared with, and a DN from the directory's answer has one normal form that names it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "pkg/ldap/dn.h"
#include "pkg/ldap/filter.h"

namespace {

using namespace pixvale;
using fuzz::Require;

// Upper-case 'A' to 'F' give -1 like any other character, so CheckEscape fails on an escape
// written in upper case. 'c' gives 12.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void CheckEscape(std::string_view value) {
  const std::string escaped = ldap::EscapeFilterValue(value);
  std::string decoded;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    const auto byte = static_cast<unsigned char>(c);
    // The raw byte is tested before any decoding, so a NUL, a control character or a UTF-8 byte
    // has to arrive here already escaped.
    Require(byte >= 0x20 && byte < 0x7f, "the escaped value is printable ASCII", escaped);
    Require(c != '*' && c != '(' && c != ')', "no filter syntax is left unescaped", escaped);
    if (c != '\\') {
      decoded += c;
      continue;
    }
    // The length test comes first and short-circuits, so a backslash near the end is reported
    // without reading past the text.
    Require(i + 2 < escaped.size() && Hex(escaped[i + 1]) >= 0 && Hex(escaped[i + 2]) >= 0,
            "an escape is a backslash and two lower-case hex digits", escaped);
    // For "\2a" this is 2 * 16 + 10 = 42, the character '*'.
    decoded += static_cast<char>(Hex(escaped[i + 1]) * 16 + Hex(escaped[i + 2]));
    i += 2;
  }
  Require(decoded == value, "the escaped value decodes to the value", value);
  // A value that itself contains "{user}" has to come through as text and not be expanded a second
  // time.
  const std::string filter = ldap::ExpandFilter("(uid={user})", "{user}", value);
  Require(filter == "(uid=" + escaped + ")", "the filter holds the escaped value once", filter);
}

void CheckDN(std::string_view dn) {
  result::Result<std::string> normal = ldap::NormalizeDN(dn);
  if (!normal) {
    // Even identical text must not match here, or two unreadable names would count as one entry.
    Require(!ldap::SameDN(dn, dn), "an invalid DN names nothing", dn);
    return;
  }
  result::Result<std::string> again = ldap::NormalizeDN(*normal);
  Require(again && *again == *normal, "the normal form is its own normal form", *normal);
  Require(ldap::SameDN(dn, *normal), "a DN and its normal form name the same entry", dn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  CheckEscape(text);
  CheckDN(text);
  return 0;
}
