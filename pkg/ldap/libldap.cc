/*
 * Fills a table of function pointers from a shared library, through a callback that pairs each
 * symbol name with the field it goes into, and keeps one such table for the process.
 */
#include "pkg/ldap/internal/libldap.h"

#include "pkg/dynlib/dynlib.h"

namespace pixvale::ldap {

result::Result<Libldap> LoadLibldap(const char* name) {
  return dynlib::Load<Libldap>(name, "ldap", [](Libldap& l, auto find) {
    // The compiler does not compare the string with the field, so both must name the same
    // function.
    find("ldap_count_entries", l.ldap_count_entries);
    find("ldap_err2string", l.ldap_err2string);
    find("ldap_first_entry", l.ldap_first_entry);
    find("ldap_get_dn", l.ldap_get_dn);
    find("ldap_get_option", l.ldap_get_option);
    find("ldap_get_values_len", l.ldap_get_values_len);
    find("ldap_initialize", l.ldap_initialize);
    find("ldap_memfree", l.ldap_memfree);
    find("ldap_msgfree", l.ldap_msgfree);
    find("ldap_next_entry", l.ldap_next_entry);
    find("ldap_sasl_bind_s", l.ldap_sasl_bind_s);
    find("ldap_search_ext_s", l.ldap_search_ext_s);
    find("ldap_set_option", l.ldap_set_option);
    find("ldap_start_tls_s", l.ldap_start_tls_s);
    find("ldap_unbind_ext_s", l.ldap_unbind_ext_s);
    find("ldap_value_free_len", l.ldap_value_free_len);
  });
}

result::Result<const Libldap*> SystemLibldap() {
  // A local static is initialised once even when threads race here; a failure is kept too, and not
  // retried.
  static const result::Result<Libldap> loaded = LoadLibldap("libldap-2.5.so.0");
  if (!loaded) return loaded.error();
  return &*loaded;
}

}  // namespace pixvale::ldap
