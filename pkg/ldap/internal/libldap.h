#pragma once

// libldap is opened at run time, on the first use of a directory, so that a server without one
// never maps it and the libraries it pulls in (GnuTLS, SASL). Its header gives the types.
#include <ldap.h>

#include "pkg/result/result.h"

namespace pixvale::ldap {

// The functions of libldap this package calls, typed from the header so they cannot drift.
struct Libldap {
  decltype(&::ldap_count_entries) ldap_count_entries = nullptr;
  decltype(&::ldap_err2string) ldap_err2string = nullptr;
  decltype(&::ldap_first_entry) ldap_first_entry = nullptr;
  decltype(&::ldap_get_dn) ldap_get_dn = nullptr;
  decltype(&::ldap_get_option) ldap_get_option = nullptr;
  decltype(&::ldap_get_values_len) ldap_get_values_len = nullptr;
  decltype(&::ldap_initialize) ldap_initialize = nullptr;
  decltype(&::ldap_memfree) ldap_memfree = nullptr;
  decltype(&::ldap_msgfree) ldap_msgfree = nullptr;
  decltype(&::ldap_next_entry) ldap_next_entry = nullptr;
  decltype(&::ldap_sasl_bind_s) ldap_sasl_bind_s = nullptr;
  decltype(&::ldap_search_ext_s) ldap_search_ext_s = nullptr;
  decltype(&::ldap_set_option) ldap_set_option = nullptr;
  decltype(&::ldap_start_tls_s) ldap_start_tls_s = nullptr;
  decltype(&::ldap_unbind_ext_s) ldap_unbind_ext_s = nullptr;
  decltype(&::ldap_value_free_len) ldap_value_free_len = nullptr;
};

// Opens the shared library `name` and looks up every function of Libldap. A library that cannot
// be opened or lacks one of them is a kInternal error naming it. A library that opened stays
// loaded for the life of the process.
result::Result<Libldap> LoadLibldap(const char* name);

// Debian's libldap-2.5.so.0, loaded on the first call and only then; later calls (from any
// thread) return the same table, or the same error.
result::Result<const Libldap*> SystemLibldap();

}  // namespace pixvale::ldap
