#!/usr/bin/env bash
# Installs the Debian package into this machine with dpkg, checks the user, the files, the secret
# and the unit, serves a login with the installed binary as the pixvale user, then removes and
# purges the package and checks what stays. Refuses to run where any trace of pixvale exists, and
# leaves the machine as it found it. Usage: install_test.sh PACKAGE.deb (as root, or with sudo).
set -euo pipefail

deb=$(realpath "$1")
if [ "$(id -u)" -ne 0 ]; then exec sudo -n "$0" "$deb"; fi

env_file=/etc/pixvale/pixvale.env
state_dir=/var/lib/pixvale
unit=/usr/lib/systemd/system/pixvale.service
socket_unit=/usr/lib/systemd/system/pixvale.socket
admin_password='package test password'
work=$(mktemp -d)
server_pid=

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect_mode() {  # path owner:group mode
  local got
  got=$(stat -c '%U:%G %a' "$1") || fail "$1 is missing"
  [ "$got" = "$2 $3" ] || fail "$1 is $got, expected $2 $3"
}
# Every trace of the package on this machine, one per line.
traces() {
  getent passwd pixvale || true
  getent group pixvale || true
  dpkg-query -W -f='${Status}\n' pixvale 2>/dev/null | grep -v '^unknown' || true
  find /etc /var/lib/systemd /usr/bin /usr/lib/systemd /usr/share -name '*pixvale*' 2>/dev/null
  [ ! -e "$state_dir" ] || echo "$state_dir"
}

exec 9>/tmp/pixvale-package-test.lock
flock -w 600 9 || fail "another package test holds the lock"
[ -z "$(traces)" ] || fail "this machine already has pixvale on it: $(traces | tr '\n' ' ')"

cleanup() {
  if [ -n "$server_pid" ]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
  if dpkg-query -W pixvale >/dev/null 2>&1; then PIXVALE_PURGE_DATABASE=yes dpkg -P pixvale >/dev/null || true; fi
  rm -rf "$state_dir" "$work"
  if getent passwd pixvale >/dev/null; then userdel pixvale; fi
  if getent group pixvale >/dev/null; then groupdel pixvale; fi
  left=$(traces)
  if [ -n "$left" ]; then echo "FAIL: left on the machine: $left" >&2; exit 1; fi
}
trap cleanup EXIT

echo "--- dependencies"
# libpq and libsystemd are opened at run time, out of dpkg-shlibdeps' sight: the package names
# them itself.
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
for library in libpq5 libsystemd0; do
  [[ ", $depends," =~ ,\ $library[\ ,] ]] || fail "the package does not depend on $library"
done
# The programs carry the C++ runtime and Boost.JSON linked in: the package needs neither.
for library in libstdc++6 libgcc-s1 libboost-json; do
  [[ ! ", $depends," =~ ,\ "$library" ]] || fail "the package depends on $library"
done

echo "--- the programs are built hardened"
# The installed programs: position-independent, relocations read-only and bound at start, the
# stack protector's and the fortified functions' entry points imported.
dpkg-deb -x "$deb" "$work/root"
for program in pixvale pixvale-admin; do
  file="$work/root/usr/bin/$program"
  readelf -h "$file" | grep -Eq 'Type:[[:space:]]+DYN' || fail "$program is no PIE"
  readelf -lW "$file" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
  readelf -dW "$file" | grep -Eq '\(FLAGS(_1)?\).*[[:space:]]NOW' || fail "$program is not bound now"
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program calls no stack protector"
  grep -Eq '__[a-z_]+_chk@' <<<"$symbols" || fail "$program calls no fortified function"
done
# The C++ runtime linked in carries the protector's symbols whatever our own code was built
# with: each of our compile units must record the flags itself. The package is stripped, the
# programs in its build tree are not.
build_tree=$(dirname "$deb")
for program in pixvale pixvale-admin; do
  file=$(find "$build_tree" \( -path '*/CMakeFiles' -o -path '*/_CPack_Packages' \) -prune -o \
    -type f -name "$program" -perm -u+x -print -quit)
  [ -n "$file" ] || fail "no $program in $build_tree to read the compile units of"
  producers=$(readelf --debug-dump=info --dwarf-depth=1 "$file" | grep 'DW_AT_producer' |
    grep 'GNU C++')
  units=$(wc -l <<<"$producers")
  [ "$units" -ge 20 ] || fail "$program records only $units compile units"
  for flag in -fstack-protector-strong -fstack-clash-protection -fcf-protection -O2; do
    weak=$(grep -vc -- " $flag" <<<"$producers" || true)
    [ "$weak" -eq 0 ] || fail "$weak of $units compile units of $program lack $flag"
  done
  echo "$program: $units compile units, each with the hardening flags"
done

echo "--- dpkg -i $(basename "$deb")"
# Every program the installation starts, with its arguments and environment: the secret it
# generates must reach none of them, as any local user can read them in /proc.
strace -f -v -qq -e trace=execve -s 65536 -o "$work/install.trace" dpkg -i "$deb" 2>&1 |
  tee "$work/install.txt"
grep -q 'pixvale.postinst' "$work/install.trace" || fail "the trace shows no postinst"
grep -q "set ADMIN_PASSWORD=" "$work/install.txt" || fail "the installation did not say what to set"

echo "--- user, files, secret"
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd pixvale) || fail "no user pixvale"
[ "$uid" -lt 1000 ] || fail "pixvale is not a system user (uid $uid)"
[ "$home" = "$state_dir" ] || fail "home of pixvale is $home"
[ "$shell" = /usr/sbin/nologin ] || fail "shell of pixvale is $shell"
[ "$(id -gn pixvale)" = pixvale ] || fail "primary group of pixvale is $(id -gn pixvale)"
expect_mode /usr/bin/pixvale root:root 755
expect_mode /usr/bin/pixvale-admin root:root 755
expect_mode "$unit" root:root 644
expect_mode "$socket_unit" root:root 644
expect_mode /etc/pixvale root:root 755
expect_mode "$env_file" root:pixvale 640
expect_mode "$state_dir" pixvale:pixvale 750
secret=$(sed -n 's/^JWT_SECRET=//p' "$env_file")
[[ "$secret" =~ ^[0-9a-f]{64}$ ]] || fail "JWT_SECRET is not 64 hexadecimal digits"
! grep -qF "$secret" "$work/install.trace" || fail "the secret was in a command line or environment: $(grep -F "$secret" "$work/install.trace" | cut -c1-300)"
grep -q '^CONFIG_PATH=/var/lib/pixvale$' "$env_file" || fail "the environment file names no CONFIG_PATH"
expect_mode /etc/fail2ban/filter.d/pixvale.conf root:root 644
expect_mode /etc/fail2ban/jail.d/pixvale.conf root:root 644
grep -q '^enabled = false$' /etc/fail2ban/jail.d/pixvale.conf || fail "the jail is on by default"

echo "--- systemd-analyze"
verify=$(systemd-analyze verify "$socket_unit" "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 | grep 'Overall exposure level')
echo "$exposure"
[[ "$exposure" =~ [0-9.]+\ (SAFE|OK) ]] || fail "the unit is rated worse than OK"

echo "--- reinstall keeps the environment file"
sha256sum "$env_file" >"$work/env.sha256"
dpkg -i "$deb" >/dev/null
sha256sum -c --quiet "$work/env.sha256" || fail "a reinstall changed $env_file"

echo "--- the unit waits for an admin password while the database is new"
# The unit's start condition, run by this shell as systemd would run it.
condition="export CONFIG_PATH=$state_dir; $(sed -n 's/^ExecCondition=//p' "$unit" | sed 's/\$\$/$/g')"
(unset ADMIN_PASSWORD ADMIN_PASSWORD_FILE; ! eval "$condition") || fail "ready without a password"
(export ADMIN_PASSWORD=x; eval "$condition") || fail "not ready with ADMIN_PASSWORD"
(export ADMIN_PASSWORD_FILE=/x; eval "$condition") || fail "not ready with ADMIN_PASSWORD_FILE"
# On PostgreSQL the accounts are not in the state directory: the server decides.
(unset ADMIN_PASSWORD ADMIN_PASSWORD_FILE; export DATABASE_TYPE=PostgreSQL; eval "$condition") ||
  fail "not ready on PostgreSQL"

echo "--- the installed server serves a login as pixvale"
echo "ADMIN_PASSWORD=$admin_password" >>"$env_file"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The environment file is read as the pixvale user, as the group permission allows.
(cd / && exec env -i PATH=/usr/bin:/bin setpriv --reuid=pixvale --regid=pixvale --init-groups -- \
  /bin/sh -c 'while IFS= read -r line; do
      case "$line" in [A-Za-z_]*=*) export "$line" ;; esac
    done </etc/pixvale/pixvale.env
    LISTEN_PORT=$0 exec /usr/bin/pixvale serve' "$port" 2>"$work/server.log") &
server_pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server ended: $(cat "$work/server.log")"
  sleep 0.1
done
[ "$(stat -c %U "/proc/$server_pid")" = pixvale ] || fail "the server does not run as pixvale"
curl -s -D "$work/login.head" -o "$work/login.body" \
  -d "{\"user\":\"admin\",\"password\":\"$admin_password\"}" "http://127.0.0.1:$port/api/v1/Login" ||
  fail "no reply to the login"
grep -q '^HTTP/1.1 200' "$work/login.head" || fail "login refused: $(cat "$work/login.head")"
grep -qi '^Set-Cookie: AccessToken=' "$work/login.head" || fail "login set no access cookie"
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/account")" = 200 ] ||
  fail "the packaged environment serves no account page"
# The packaged edge settings are on: a refused login is a line for the installed filter.
curl -s -o /dev/null -d '{"user":"admin","password":"wrong"}' "http://127.0.0.1:$port/api/v1/Login"
kill -INT "$server_pid"
for _ in $(seq 200); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
wait "$server_pid" || fail "the server's exit status after SIGINT is $?"
server_pid=
! grep -qF -e "$secret" -e "$admin_password" "$work/server.log" || fail "the server logged a secret"
grep -q 'msg="\[auth\] Login accepted from 127.0.0.1: admin"' "$work/server.log" ||
  fail "no login event: $(cat "$work/server.log")"
if command -v fail2ban-regex >/dev/null; then
  fail2ban-regex "$work/server.log" /etc/fail2ban/filter.d/pixvale.conf >"$work/regex.txt" ||
    fail "fail2ban-regex: $(cat "$work/regex.txt")"
  grep -q '^Lines: .* 1 matched' "$work/regex.txt" || fail "the filter: $(cat "$work/regex.txt")"
fi
[ "$(stat -c %U:%G "$state_dir/pixvale.db")" = pixvale:pixvale ] || fail "the database's owner"
# The packaged tool finds the service's database through its environment file, without flags.
(cd / && env -i PATH=/usr/bin:/bin setpriv --reuid=pixvale --regid=pixvale --init-groups -- \
  /usr/bin/pixvale-admin users list >"$work/users.txt" 2>&1) ||
  fail "pixvale-admin users list: $(cat "$work/users.txt")"
grep -q '^admin ' "$work/users.txt" || fail "pixvale-admin does not list admin: $(cat "$work/users.txt")"
(unset ADMIN_PASSWORD ADMIN_PASSWORD_FILE; eval "$condition") || fail "a started database is not ready"

echo "--- dpkg -r keeps the configuration and the database"
dpkg -r pixvale
[ ! -e /usr/bin/pixvale ] || fail "/usr/bin/pixvale stayed"
[ ! -e /usr/bin/pixvale-admin ] || fail "/usr/bin/pixvale-admin stayed"
[ ! -e "$unit" ] && [ ! -e "$socket_unit" ] || fail "the units stayed"
[ -e "$env_file" ] || fail "removing deleted $env_file"
[ -s "$state_dir/pixvale.db" ] || fail "removing deleted the database"

echo "--- dpkg -P removes the configuration and keeps the database"
dpkg -P pixvale
[ ! -e /etc/pixvale ] || fail "purging left /etc/pixvale"
[ -z "$(find /etc/fail2ban -name '*pixvale*' 2>/dev/null)" ] || fail "purging left fail2ban's files"
[ -s "$state_dir/pixvale.db" ] || fail "purging deleted the database"
[ -z "$(find /etc/systemd /var/lib/systemd -name '*pixvale*')" ] || fail "purging left unit links"
getent passwd pixvale >/dev/null || fail "purging deleted the user that owns the database"

echo "--- a new installation over the kept database: a fresh secret, no warning"
dpkg -i "$deb" >"$work/install2.txt" 2>&1
! grep -q "set ADMIN_PASSWORD=" "$work/install2.txt" || fail "warned although the database exists"
[ "$(sed -n 's/^JWT_SECRET=//p' "$env_file")" != "$secret" ] || fail "the secret was not fresh"

echo "--- dpkg -P with PIXVALE_PURGE_DATABASE=yes deletes the database"
PIXVALE_PURGE_DATABASE=yes dpkg -P pixvale
[ ! -e "$state_dir" ] || fail "$state_dir stayed"
echo "package test passed"
