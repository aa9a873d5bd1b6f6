#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace pixvale::e2e {

// A throwaway slapd on loopback with a small tree, its own CA and a certificate for
// 127.0.0.1 and localhost: plain LDAP (StartTLS offered) on one port, LDAPS on another, and
// LDAPS on 127.0.0.2, an address the certificate does not name. Stopped when destroyed.
class TestDirectory {
 public:
  static constexpr const char* kBase = "dc=example,dc=org";
  static constexpr const char* kSearchDN = "cn=search,dc=example,dc=org";
  static constexpr const char* kSearchPassword = "search secret";

  // Makes the certificates, configuration and tree and starts slapd; ok() tells whether all of
  // it worked (with test failures saying what did not).
  TestDirectory();
  ~TestDirectory();
  TestDirectory(const TestDirectory&) = delete;
  TestDirectory& operator=(const TestDirectory&) = delete;

  bool ok() const { return ok_; }
  std::string Url() const { return "ldap://127.0.0.1:" + std::to_string(ldap_port_); }
  std::string LdapsUrl() const { return "ldaps://127.0.0.1:" + std::to_string(ldaps_port_); }
  std::string LdapsWrongHostUrl() const {
    return "ldaps://127.0.0.2:" + std::to_string(other_host_port_);
  }
  std::string CAFile() const { return dir_.File("ca.pem"); }
  // A CA that signed nothing slapd shows.
  std::string OtherCAFile() const { return dir_.File("other-ca.pem"); }

  // SIGTERM and the wait for its end; then Start() again on the same ports and data.
  bool Stop();
  bool Start();
  // SIGSTOP and SIGCONT: a directory that accepts connections and never answers.
  void Pause();
  void Resume();

 private:
  bool Run(const std::string& program, const std::vector<std::string>& args);
  bool MakeCertificates();
  bool WriteConfiguration();
  bool LoadTree();

  TempDir dir_;
  int ldap_port_ = FreePort();
  int ldaps_port_ = FreePort();
  int other_host_port_ = FreePort();
  std::unique_ptr<Process> slapd_;
  bool ok_ = false;
};

}  // namespace pixvale::e2e
