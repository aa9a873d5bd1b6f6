/*
 * Runs a real slapd with a small fixed tree, for tests that need an LDAP server. The constructor
 * makes certificates, writes the configuration, starts the server and loads the tree, all within
 * one temporary directory. Each step uses what the ones before it left there, so the first failure
 * ends the chain and leaves ok_ false. Afterwards Pause, Resume and Stop control the process
 * through signals.
 */
#include "tests/e2e/ldap/directory.h"

#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>

namespace pixvale::e2e {
namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

// alice and bob are in the groups, carol is in none; the two "dup" entries share a uid; "admin"
// shares its name with the server's first (Local) account.
constexpr const char* kTree = R"(dn: dc=example,dc=org
objectClass: dcObject
objectClass: organization
o: Example
dc: example

dn: cn=search,dc=example,dc=org
objectClass: organizationalRole
objectClass: simpleSecurityObject
cn: search
userPassword: search secret

dn: ou=people,dc=example,dc=org
objectClass: organizationalUnit
ou: people

dn: ou=staff,dc=example,dc=org
objectClass: organizationalUnit
ou: staff

dn: uid=alice,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
uid: alice
cn: Alice Liddell
sn: Liddell
mail: alice@example.org
userPassword: alice-pw

dn: uid=bob,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
uid: bob
cn: Bob Builder
sn: Builder
mail: bob@example.org
userPassword: bob-pw

dn: uid=carol,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
uid: carol
cn: Carol
sn: C
userPassword: carol-pw

dn: uid=dup,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
uid: dup
cn: Dup One
sn: One
userPassword: dup-pw

dn: uid=dup,ou=staff,dc=example,dc=org
objectClass: inetOrgPerson
uid: dup
cn: Dup Two
sn: Two
userPassword: dup-pw

dn: uid=admin,ou=staff,dc=example,dc=org
objectClass: inetOrgPerson
uid: admin
cn: Admin Person
sn: Person
userPassword: admin-directory-pw

dn: ou=groups,dc=example,dc=org
objectClass: organizationalUnit
ou: groups

dn: cn=photos,ou=groups,dc=example,dc=org
objectClass: groupOfNames
cn: photos
member: uid=alice,ou=people,dc=example,dc=org
member: uid=bob,ou=people,dc=example,dc=org
member: uid=admin,ou=staff,dc=example,dc=org

dn: cn=albums,ou=groups,dc=example,dc=org
objectClass: groupOfUniqueNames
cn: albums
uniqueMember: uid=alice,ou=people,dc=example,dc=org
)";

}  // namespace

// The order matters: the configuration names the certificate files, slapd reads the configuration
// when it starts, and ldapadd needs a server that is listening.
TestDirectory::TestDirectory() {
  ok_ = MakeCertificates() && WriteConfiguration() && Start() && LoadTree();
}

// Stopping in the body ends slapd before the members are destroyed, among them the directory that
// holds its database.
TestDirectory::~TestDirectory() {
  if (slapd_) Stop();
}

bool TestDirectory::Run(const std::string& program, const std::vector<std::string>& args) {
  auto process = Process::SpawnProgram(program, args, {}, dir_.path());
  if (!process) return false;
  std::optional<ExitStatus> status = process->Finish();
  // An empty status, from a program that did not finish, also differs from Exited(0) and so counts
  // as a failure.
  if (status != Exited(0)) {
    ADD_FAILURE() << program << " failed: " << process->Stderr();
    return false;
  }
  return true;
}

// Makes two unrelated authorities and one server certificate signed by the first. A client that
// trusts only other-ca.pem therefore has to reject the server.
bool TestDirectory::MakeCertificates() {
  const auto ca = [&](const std::string& name, const std::string& subject) {
    // -nodes leaves the key unencrypted, so neither openssl nor slapd asks for a passphrase.
    return Run(kOpenssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          dir_.File(name + ".key"), "-out", dir_.File(name + ".pem"), "-days", "2",
                          "-subj", subject});
  };
  {
    std::ofstream ext(dir_.File("server.ext"));
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
           "extendedKeyUsage=serverAuth\n";
  }
  // The authority has to exist before it can sign. The extensions are given at the signing step
  // through -extfile, since the request holds only the subject.
  return ca("ca", "/CN=Pixvale test CA") && ca("other-ca", "/CN=Another CA") &&
         Run(kOpenssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_.File("server.key"),
                        "-out", dir_.File("server.csr"), "-subj", "/CN=localhost"}) &&
         Run(kOpenssl, {"x509", "-req", "-in", dir_.File("server.csr"), "-CA", CAFile(), "-CAkey",
                        dir_.File("ca.key"), "-CAcreateserial", "-out", dir_.File("server.pem"),
                        "-days", "2", "-extfile", dir_.File("server.ext")});
}

bool TestDirectory::WriteConfiguration() {
  // slapd does not create its database directory and would refuse to start without it.
  if (!Run("/bin/mkdir", {dir_.File("db")})) return false;
  std::ofstream conf(dir_.File("slapd.conf"));
  // The schemas come in order of dependency: inetorgperson builds on cosine and core. The memberof
  // overlay acts on writes, so it has to be active before the tree is loaded. With its default
  // settings it follows groupOfNames and member, so alice gets a memberOf value for photos but
  // none for albums, a groupOfUniqueNames. The first access rule lets a password be used to bind
  // but not be read, and it must precede the general one because the first match wins.
  conf << "include /etc/ldap/schema/core.schema\n"
          "include /etc/ldap/schema/cosine.schema\n"
          "include /etc/ldap/schema/inetorgperson.schema\n"
       << "pidfile " << dir_.File("slapd.pid") << "\n"
       << "modulepath /usr/lib/ldap\nmoduleload back_mdb\nmoduleload memberof\n"
       << "TLSCACertificateFile " << CAFile() << "\n"
       << "TLSCertificateFile " << dir_.File("server.pem") << "\n"
       << "TLSCertificateKeyFile " << dir_.File("server.key") << "\n"
       << "database mdb\nsuffix \"" << kBase << "\"\n"
       << "rootdn \"cn=admin," << kBase << "\"\nrootpw \"admin secret\"\n"
       << "directory " << dir_.File("db") << "\nmaxsize 10485760\n"
       << "overlay memberof\n"
       << "access to attrs=userPassword by anonymous auth by * none\n"
       << "access to * by * read\n";
  return conf.good();
}

bool TestDirectory::Start() {
  // slapd takes all its listeners as one argument, a list of URLs separated by spaces.
  const std::string listeners = Url() + "/ " + LdapsUrl() + "/ " + LdapsWrongHostUrl() + "/";
  // -d keeps it in the foreground, a child of this process that the harness can signal.
  slapd_ = Process::SpawnProgram("/usr/sbin/slapd",
                                 {"-f", dir_.File("slapd.conf"), "-h", listeners, "-d", "0"}, {},
                                 dir_.path());
  if (!slapd_ || !slapd_->WaitForPort(ldap_port_)) {
    std::optional<ExitStatus> status;
    // A wait of zero only asks whether slapd has already exited, so that the message can show its
    // status; the status stays empty while it still runs.
    if (slapd_) status = slapd_->WaitExit(std::chrono::milliseconds(0));
    ADD_FAILURE() << "slapd did not start (" << testing::PrintToString(status)
                  << "): " << (slapd_ ? slapd_->Stderr() : "");
    return false;
  }
  return true;
}

// Returns true when nothing is running. SIGCONT goes first because a process stopped by Pause()
// would not act on SIGTERM until it is continued.
bool TestDirectory::Stop() {
  if (!slapd_) return true;
  ::kill(slapd_->pid(), SIGCONT);
  ::kill(slapd_->pid(), SIGTERM);
  const bool ended = slapd_->WaitExit().has_value();
  slapd_.reset();
  return ended;
}

// Needs a running slapd, as slapd_ is used without a check. On return the process has stopped, or
// the test has a failure.
void TestDirectory::Pause() {
  ::kill(slapd_->pid(), SIGSTOP);
  // The signal is delivered in its own time: wait until every thread has stopped.
  const bool stopped = WaitUntil([&] {
    std::ifstream stat("/proc/" + std::to_string(slapd_->pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or a parenthesis, so
    // the search is for the last one. In "1234 (slapd) T 1" the state letter is two characters
    // after it.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
  });
  if (!stopped) ADD_FAILURE() << "slapd did not stop";
}
void TestDirectory::Resume() { ::kill(slapd_->pid(), SIGCONT); }

bool TestDirectory::LoadTree() {
  {
    // Closed at the end of the scope, so that ldapadd finds the complete file.
    std::ofstream tree(dir_.File("tree.ldif"));
    tree << kTree;
  }
  // Binds as the rootdn with the rootpw of slapd.conf, which needs no entry in the tree and is not
  // bound by the access rules. Entries are added in file order, so in kTree a parent must come
  // before its children.
  return Run("/usr/bin/ldapadd", {"-x", "-H", Url(), "-D", std::string("cn=admin,") + kBase, "-w",
                                  "admin secret", "-f", dir_.File("tree.ldif")});
}

}  // namespace pixvale::e2e
