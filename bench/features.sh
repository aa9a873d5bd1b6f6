# The cost of the optional features, sourced by bench/run after its main scenarios and before
# the memory figure. A server of its own on the run's database with the directory (a throwaway
# slapd), single sign-on (bench/oidc_stub.py, a provider that answers at once) and the account
# API configured: its idle resident size (and each feature's alone), a directory login, the account page's calls, the start
# and the callback of a single sign-on. slapd's and the provider's own CPU time is recorded
# apart from the server's.
#
# Expects of bench/run: the helpers log, die, free_port, wait_port, stop_pid, cpu_ticks,
# rss_kib, status, token_device, record and run_wrk (with its "pid:PID" target); the variables
# work, bench_dir, bin, config_dir, secret, secs, tick_hz and the array db_env; bg_pids, where
# every process started here is listed until it is stopped, so that the run's exit stops it
# whatever happens.

features_dir="$work/features"
mkdir -p "$features_dir/slapd/db" "$features_dir/provider"

# ---- the directory: slapd on a free port, one user whose password is known --------------------
ldap_port=$(free_port)
ldap_base="dc=bench,dc=invalid"
ldap_search_password="bench-search-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
ldap_user=ldapbench
ldap_password="ldap-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
cat >"$features_dir/slapd/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
pidfile $features_dir/slapd/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
database mdb
suffix "$ldap_base"
rootdn "cn=admin,$ldap_base"
rootpw "$ldap_search_password"
directory $features_dir/slapd/db
maxsize 10485760
access to attrs=userPassword by anonymous auth by * none
access to * by * read
CONF
cat >"$features_dir/slapd/tree.ldif" <<LDIF
dn: $ldap_base
objectClass: dcObject
objectClass: organization
o: Bench
dc: bench

dn: cn=search,$ldap_base
objectClass: organizationalRole
objectClass: simpleSecurityObject
cn: search
userPassword: $ldap_search_password

dn: ou=people,$ldap_base
objectClass: organizationalUnit
ou: people

dn: uid=$ldap_user,ou=people,$ldap_base
objectClass: inetOrgPerson
uid: $ldap_user
cn: LDAP Bench
sn: Bench
mail: $ldap_user@bench.invalid
userPassword: $ldap_password
LDIF
log "features: slapd on 127.0.0.1:$ldap_port"
# -d 0 keeps it in the foreground, a child whose pid is its own.
/usr/sbin/slapd -f "$features_dir/slapd/slapd.conf" -h "ldap://127.0.0.1:$ldap_port/" -d 0 \
  >"$features_dir/slapd/log" 2>&1 &
slapd_pid=$!
bg_pids+=("$slapd_pid")
wait_port "$ldap_port" "$slapd_pid" || die "slapd did not start: $(tail -n 20 "$features_dir/slapd/log")"
timeout 30 ldapadd -x -H "ldap://127.0.0.1:$ldap_port" -D "cn=admin,$ldap_base" \
  -w "$ldap_search_password" -f "$features_dir/slapd/tree.ldif" >"$features_dir/slapd/add.log" 2>&1 ||
  die "cannot load the directory: $(tail -n 5 "$features_dir/slapd/add.log")"

# ---- the provider: HTTPS with a certificate of its own, RS256 ID tokens -----------------------
provider_port=$(free_port)
provider_dir="$features_dir/provider"
oidc_client_secret="bench-client-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
timeout 60 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout "$provider_dir/tls.key" \
  -out "$provider_dir/tls.pem" >"$provider_dir/openssl.log" 2>&1 &&
  timeout 60 openssl genrsa -out "$provider_dir/signing.pem" 2048 >>"$provider_dir/openssl.log" 2>&1 ||
  die "cannot make the provider's keys: $(tail -n 5 "$provider_dir/openssl.log")"
log "features: OpenID provider stub on https://127.0.0.1:$provider_port"
python3 "$bench_dir/oidc_stub.py" --port "$provider_port" --cert "$provider_dir/tls.pem" \
  --key "$provider_dir/tls.key" --signing-key "$provider_dir/signing.pem" \
  --client-id pixvale-bench --client-secret "$oidc_client_secret" >"$provider_dir/log" 2>&1 &
provider_pid=$!
bg_pids+=("$provider_pid")
wait_port "$provider_port" "$provider_pid" || die "the provider did not start: $(tail -n 20 "$provider_dir/log")"

# ---- the server with every feature configured -------------------------------------------------
features_port=$(free_port)
features_url="http://127.0.0.1:$features_port"
ldap_env=(LDAP_URL="ldap://127.0.0.1:$ldap_port" LDAP_BASE_DN="$ldap_base"
  LDAP_BIND_DN="cn=search,$ldap_base" LDAP_BIND_PASSWORD="$ldap_search_password"
  LDAP_AUTO_CREATE=on)
oidc_env=(OIDC_ISSUER_URL="https://127.0.0.1:$provider_port" OIDC_CLIENT_ID=pixvale-bench
  OIDC_CLIENT_SECRET="$oidc_client_secret" OIDC_CA_FILE="$provider_dir/tls.pem"
  OIDC_REDIRECT_URL="$features_url/api/v1/OidcCallback" OIDC_AUTO_REGISTER=on)
account_env=(ACCOUNT_API=on)

# start_idle NAME PORT VAR=VALUE...: a server on the run's database with these variables, its
# pid in idle_pid; its idle VmRSS recorded as NAME. With OIDC_* it discovers the provider on a
# thread of its own right after the start: the figure is taken 0.5 s after that is over.
start_idle() {
  local name=$1 server_port=$2 i
  shift 2
  CONFIG_PATH="$config_dir" JWT_SECRET="$secret" LISTEN_PORT="$server_port" \
    env --default-signal=INT "${db_env[@]}" "$@" "$bin" serve >/dev/null \
    2>"$features_dir/$name.log" &
  idle_pid=$!
  bg_pids+=("$idle_pid")
  wait_port "$server_port" "$idle_pid" || die "$name: the server did not start: $(tail -n 20 "$features_dir/$name.log")"
  if [[ " $* " == *" OIDC_ISSUER_URL="* ]]; then
    for ((i = 0; i < 1000; i++)); do
      grep -q 'Provider discovered' "$features_dir/$name.log" && break
      kill -0 "$idle_pid" 2>/dev/null || die "$name: the server ended: $(tail -n 20 "$features_dir/$name.log")"
      sleep 0.01
    done
    grep -q 'Provider discovered' "$features_dir/$name.log" ||
      die "$name: the server did not discover the provider: $(tail -n 20 "$features_dir/$name.log")"
  fi
  sleep 0.5
  record "$name kib=$(rss_kib "$idle_pid")"
}

# Each feature alone first, which tells the whole figure's parts apart.
for feature in ldap oidc account; do
  env_var="${feature}_env[@]"
  start_idle "rss_features_idle_$feature" "$(free_port)" "${!env_var}"
  stop_pid "$idle_pid" INT
done
log "features: a server with LDAP_*, OIDC_* and ACCOUNT_API=on on 127.0.0.1:$features_port"
start_idle rss_features_idle "$features_port" "${ldap_env[@]}" "${oidc_env[@]}" "${account_env[@]}"
features_pid=$idle_pid

# ---- checks of each feature once, by hand -------------------------------------------------------
(umask 077 && printf '{"user":"%s","password":"%s"}' "$ldap_user" "$ldap_password" >"$features_dir/ldap_login.json")
[ "$(status -H 'Content-Type: application/json' --data-binary "@$features_dir/ldap_login.json" \
  "$features_url/api/v1/Login")" = 200 ] || die "directory login refused: $(tail -n 5 "$features_dir/rss_features_idle.log")"

header() {  # header FILE NAME: the value of the first NAME: header in FILE
  awk -v name="$2" 'tolower($1) == tolower(name) ":" {
    sub(/^[^:]*: */, ""); sub(/\r$/, ""); print; exit }' "$1"
}
cookie() {  # cookie FILE NAME: the value of the cookie NAME that FILE's headers set
  sed -n "s/^[Ss]et-[Cc]ookie: $2=\\([^;]*\\);.*/\\1/p" "$1" | tr -d '\r' | head -n 1
}
curl -sS -o /dev/null -D "$features_dir/sso_start.head" "$features_url/api/v1/OidcLogin" ||
  die "OidcLogin failed"
authorize=$(header "$features_dir/sso_start.head" Location)
oidc_state=$(cookie "$features_dir/sso_start.head" OidcState)
[[ "$authorize" == "https://127.0.0.1:$provider_port/authorize?"* ]] && [ -n "$oidc_state" ] ||
  die "OidcLogin did not send the browser to the provider: $(head -n 1 "$features_dir/sso_start.head") $authorize"
curl -sS -o /dev/null -D "$features_dir/sso_authorize.head" --cacert "$provider_dir/tls.pem" \
  "$authorize" || die "the provider's authorization failed"
callback=$(header "$features_dir/sso_authorize.head" Location)
[[ "$callback" == "$features_url/api/v1/OidcCallback?"* ]] || die "the provider sent no callback: $callback"
curl -sS -o /dev/null -D "$features_dir/sso_callback.head" -b "OidcState=$oidc_state" "$callback" ||
  die "OidcCallback failed"
landing=$(header "$features_dir/sso_callback.head" Location)
sso_access=$(cookie "$features_dir/sso_callback.head" AccessToken)
[ -n "$sso_access" ] && [[ "$landing" != *error=* ]] ||
  die "single sign-on refused: $landing $(grep oidc "$features_dir/rss_features_idle.log" | tail -n 3)"
sso_device=$(token_device "$sso_access") ||
  die "cannot read the device from the single sign-on's access token"
for path in Account Account/Devices; do
  [ "$(status -b "AccessToken=$sso_access" "$features_url/api/v1/$path")" = 200 ] ||
    die "GET /api/v1/$path refused"
done

# ---- the scenarios ------------------------------------------------------------------------------
# run_wrk, with the CPU time of a helper process (slapd, the provider) over the same load
# recorded as NAME_helper.
run_wrk_beside() {  # run_wrk_beside HELPER_PID NAME ARGS...: as run_wrk NAME ARGS...
  local helper=$1 name=$2 before
  shift 2
  before=$(cpu_ticks "$helper")
  run_wrk "$name" "$@"
  record "${name}_helper cpu_ticks=$(($(cpu_ticks "$helper") - before)) tick_hz=$tick_hz"
}
refused() {  # refused NAME: the refusals bench/oidc.lua counted, added to the scenario's record
  local count
  count=$(sed -n 's/^BENCH_REFUSED //p' "$work/$1.wrk")
  [ -n "$count" ] || die "no refusal count from wrk for $1"
  record "${1}_refused count=$count"
}

# A directory login registers a new device each time, as login_32 does. The server lets eight
# checks wait on the directory at once and refuses the others at once: at 32 connections some
# are refused, at 8 none should be.
for conns in 32 8; do
  BENCH_USER="$ldap_user" BENCH_PASSWORD="$ldap_password" BENCH_DEVICE_UUID="" \
    run_wrk_beside "$slapd_pid" "ldap_login_$conns" "pid:$features_pid" 4 "$conns" "$secs" \
    login.lua "$features_url"
done

# The account page opens with these two reads; the gated GET of this very server beside them.
BENCH_COOKIE_NAME=AccessToken BENCH_COOKIE_VALUE="$sso_access" \
  run_wrk features_info_64 "pid:$features_pid" 4 64 "$secs" get_cookie.lua "$features_url/api/v1/Info"
BENCH_COOKIE_NAME=AccessToken BENCH_COOKIE_VALUE="$sso_access" \
  run_wrk account_64 "pid:$features_pid" 4 64 "$secs" get_cookie.lua "$features_url/api/v1/Account"
BENCH_COOKIE_NAME=AccessToken BENCH_COOKIE_VALUE="$sso_access" \
  run_wrk account_devices_64 "pid:$features_pid" 4 64 "$secs" get_cookie.lua \
  "$features_url/api/v1/Account/Devices"

# The start of a single sign-on: a sealed state and the redirect, no provider request.
BENCH_OIDC_STATE="" BENCH_DEVICE_UUID="" \
  run_wrk_beside "$provider_pid" oidc_login_64 "pid:$features_pid" 4 64 "$secs" oidc.lua \
  "$features_url/api/v1/OidcLogin"
refused oidc_login_64
# The callback of the login above, replayed with its device: each one redeems the code at the
# provider (a TLS connection of its own), verifies the ID token and issues a session. Four at a
# time: the server lets no more requests wait on the provider at once.
BENCH_OIDC_STATE="$oidc_state" BENCH_DEVICE_UUID="$sso_device" \
  run_wrk_beside "$provider_pid" oidc_callback_4 "pid:$features_pid" 4 4 "$secs" oidc.lua "$callback"
refused oidc_callback_4

for pid in "$features_pid" "$provider_pid" "$slapd_pid"; do
  sig=TERM
  [ "$pid" = "$features_pid" ] && sig=INT
  stop_pid "$pid" "$sig"
done
bg_pids=()
