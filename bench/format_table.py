#!/usr/bin/env python3
"""Turns the records that bench/run collects ("name key=value ...", one a line) into the
figures table and the targets table, as Markdown so that it pastes into bench/README.md."""

import sys


def load(path):
    rows = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            fields = {}
            for item in parts[1:]:
                key, _, value = item.partition("=")
                try:
                    fields[key] = float(value)
                except ValueError:
                    fields[key] = value
            rows[parts[0]] = fields
    return rows


def div(a, b):
    return a / b if b else float("nan")


def rps(r):
    return r["requests"] / (r["duration_us"] / 1e6)


def cpu_us(r):
    return div(r["cpu_ticks"] / r["tick_hz"] * 1e6, r["requests"])


def pg_us(pg, requests):
    """PostgreSQL's CPU time per request, from a record of its clock ticks around a load."""
    return div(pg["ticks"] / pg["tick_hz"] * 1e6, requests)


def clean(r, expected_non2xx=False):
    """True when the load got replies and none failed at the socket or with a wrong status."""
    errors = r["connect"] + r["read"] + r["write"] + r["timeout"]
    wrong_status = r["non2xx"] != (r["requests"] if expected_non2xx else 0)
    return r["requests"] > 0 and errors == 0 and not wrong_status


def ms(us):
    return f"{us / 1000:.2f} ms"


def load_row(s, label, ratio, cpu):
    errors = int(s["connect"] + s["read"] + s["write"] + s["timeout"])
    return [label, f"{rps(s):,.0f}", ms(s["p50_us"]), ms(s["p99_us"]), cpu, ratio,
            int(s["non2xx"]), errors]


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


# ---- the optional features (bench/features.sh) ----------------------------------------------

def feature_table(r):
    """Each feature's scenario beside the plain one it resembles; None when they did not run."""
    if "rss_features_idle" not in r:
        return None

    def helper_us(name, who):
        h = r[f"{name}_helper"]
        return f" (+ {who} {div(h['cpu_ticks'] / h['tick_hz'] * 1e6, r[name]['requests']):.1f} µs)"

    def refusals(name):
        # A refusal is a redirect with "error=": a failed request, though no 4xx status.
        s = dict(r[name])
        s["non2xx"] += r.get(f"{name}_refused", {}).get("count", 0)
        return s

    # name, label, reference for the rate and CPU ratio, helper process
    scenarios = [
        ("login_32", "POST /api/v1/Login, local account, new device each, 32 conns (main server)",
         None, None),
        ("ldap_login_32", "POST /api/v1/Login, directory account, new device each, 32 conns",
         "login_32", "slapd"),
        ("ldap_login_8", "the same, 8 conns (the directory's limit of checks at once)",
         "login_32", "slapd"),
        ("info_64", "GET /api/v1/Info, 64 conns (main server)", None, None),
        ("features_info_64", "GET /api/v1/Info, 64 conns, on the server with the features",
         "info_64", None),
        ("account_64", "GET /api/v1/Account, 64 conns", "features_info_64", None),
        ("account_devices_64", "GET /api/v1/Account/Devices, 64 conns", "features_info_64", None),
        ("login_device_32", "POST /api/v1/Login, stored device, 32 conns (main server)", None,
         None),
        ("refresh_64", "POST /api/v1/RefreshLogin, 64 conns (main server)", None, None),
        ("oidc_login_64", "GET /api/v1/OidcLogin (302 to the provider), 64 conns",
         "features_info_64", "provider"),
        ("oidc_callback_4", "GET /api/v1/OidcCallback, one login replayed, stored device, 4 conns",
         "login_device_32", "provider"),
    ]
    rows = []
    for name, label, ref, helper in scenarios:
        s = refusals(name) if name.startswith("oidc_") else r[name]
        cpu = f"{cpu_us(s):.1f} µs"
        ratio = "-"
        if ref is not None:
            cpu += f" ({div(cpu_us(s), cpu_us(r[ref])):.2f}×)"
            ratio = f"{div(rps(s), rps(r[ref])):.0%} of {ref}"
        if helper is not None:
            cpu += helper_us(name, helper)
        rows.append(load_row(s, label, ratio, cpu))
    rows.append(["RSS, idle after start and discovery, LDAP_*, OIDC_*, ACCOUNT_API=on",
                 f"{r['rss_features_idle']['kib'] / 1024:.1f} MiB", "-", "-", "-",
                 f"plain: {r['rss_idle']['kib'] / 1024:.1f} MiB", "-", "-"])
    for feature, variables in (("ldap", "LDAP_*"), ("oidc", "OIDC_*"),
                               ("account", "ACCOUNT_API=on")):
        kib = r[f"rss_features_idle_{feature}"]["kib"]
        rows.append([f"the same, {variables} alone", f"{kib / 1024:.1f} MiB", "-", "-", "-",
                     f"{(kib - r['rss_idle']['kib']) / 1024:+.1f} MiB on plain", "-", "-"])
    return table(["Feature scenario", "req/s", "p50", "p99", "CPU/req (vs ref) (+ helper)",
                  "rate vs ref", "non-2xx or refused", "socket errors"], rows)


def feature_targets(r, check):
    """The configured idle size against its goal; the features' costs, reported."""
    if "rss_features_idle" not in r:
        return []
    kib = r["rss_features_idle"]["kib"]

    def cost(label, name, ref):
        s, base = r[name], r[ref]
        failed = s["non2xx"] + r.get(f"{name}_refused", {}).get("count", 0)
        status = "-" if clean(s) and clean(base) and failed == 0 else "INVALID (failed requests)"
        return [label, f"{cpu_us(s):.1f} µs vs {cpu_us(base):.1f} µs "
                f"({div(cpu_us(s), cpu_us(base)):.2f}×), rate {div(rps(s), rps(base)):.0%}",
                "reported", status]

    return [
        check("idle RSS with the directory, single sign-on and account API configured",
              f"{kib / 1024:.1f} MiB", "< 8 MiB", kib < 8 * 1024),
        cost("directory login, 32 conns, vs local login: CPU/req (server only), rate",
             "ldap_login_32", "login_32"),
        cost("directory login, 8 conns, vs local login: CPU/req (server only), rate",
             "ldap_login_8", "login_32"),
        cost("GET /api/v1/Account vs the gated GET: CPU/req, rate", "account_64",
             "features_info_64"),
        cost("GET /api/v1/Account/Devices vs the gated GET: CPU/req, rate", "account_devices_64",
             "features_info_64"),
        cost("single sign-on callback vs stored-device login: CPU/req, rate", "oidc_callback_4",
             "login_device_32"),
    ]


def main():
    r = load(sys.argv[1])
    bcrypt = r["bcrypt"]["per_second"]
    bcrypt_nice = r["bcrypt_nice"]["per_second"]
    ngx64, ngx1 = r["nginx_64"], r["nginx_1"]

    # name, label, reference for the rate ratio (None, "nginx_64", "nginx_1", "bcrypt")
    scenarios = [
        ("nginx_64", "nginx `return 200`, 64 conns (reference)", None),
        ("nginx_1", "nginx `return 200`, 1 conn (reference)", None),
        ("info_64", "GET /api/v1/Info, valid token, 64 conns", "nginx_64"),
        ("info_1", "GET /api/v1/Info, valid token, 1 conn", "nginx_1"),
        ("invalid_64", "GET /api/v1/Info, invalid token (401), 64 conns", "nginx_64"),
        ("invalid_1", "GET /api/v1/Info, invalid token (401), 1 conn", "nginx_1"),
        ("refresh_64", "POST /api/v1/RefreshLogin, 64 conns", "nginx_64"),
        ("login_32", "POST /api/v1/Login, new device each, 32 conns", "bcrypt"),
        ("login_device_32", "POST /api/v1/Login, stored device, 32 conns", "bcrypt"),
        ("flood_info_1_flood", "login flood, 64 conns, beside the 1-conn GET below", "bcrypt"),
        ("flood_info_1", "GET /api/v1/Info, 1 conn, during a login flood", "nginx_1"),
        ("flood_info_64_flood", "login flood, 64 conns, beside the 64-conn GET below",
         "bcrypt"),
        ("flood_info_64", "GET /api/v1/Info, 64 conns, during a login flood", "nginx_64"),
        ("wrong_login_32", "POST /api/v1/Login, wrong password (401), 32 conns", "bcrypt"),
        ("unloaded_info_64", "GET /api/v1/Info, 64 conns, right before the flood below",
         "nginx_64"),
        ("wrong_flood_info_64_flood", "wrong-password flood, 32 conns, beside the GET below",
         "bcrypt"),
        ("wrong_flood_info_64", "GET /api/v1/Info, 64 conns, during a wrong-password flood",
         "unloaded_info_64"),
    ]
    if "pinned" in r:
        # The same pair with wrk on cores of its own and the server on the others.
        server_cpus, load_cpus = int(r["pinned"]["server_cpus"]), int(r["pinned"]["load_cpus"])
        scenarios += [
            ("unloaded_info_64_pinned", f"GET /api/v1/Info, 64 conns, server pinned to "
             f"{server_cpus} CPUs, wrk to {load_cpus}, right before the flood below", "nginx_64"),
            ("wrong_flood_info_64_pinned_flood",
             "wrong-password flood, 32 conns, pinned, beside the GET below", "bcrypt_pinned"),
            ("wrong_flood_info_64_pinned",
             "GET /api/v1/Info, 64 conns, pinned, during a wrong-password flood",
             "unloaded_info_64_pinned"),
        ]
    rows = []
    for name, label, ref in scenarios:
        s = r[name]
        rate = rps(s)
        if ref is None:
            ratio = "-"
        elif ref == "bcrypt":
            ratio = f"{div(rate, bcrypt):.0%} of bcrypt"
        elif ref == "bcrypt_pinned":
            ratio = f"{div(rate, r[ref]['per_second']):.0%} of the pinned limit"
        elif ref.startswith("unloaded_"):
            ratio = f"{div(rate, rps(r[ref])):.0%} of unloaded"
        else:
            ratio = f"{div(rate, rps(r[ref])):.0%} of nginx"
        # Beside the flood, the server's CPU time belongs to both loads; not shown.
        if "cpu_ticks" in s and "flood" not in name:
            cpu = f"{cpu_us(s):.1f} µs"
            if ref in ("nginx_64", "nginx_1") and not name.startswith("unloaded_"):
                cpu += f" ({div(cpu_us(s), cpu_us(r[ref])):.2f}×)"
        else:
            cpu = "-"
        rows.append(load_row(s, label, ratio, cpu))

    # The login throttle: a flood from addresses that are all held back, beside the gated GET and
    # a legitimate login on the same server.
    get = r["throttle_info_64"]
    throttled = r["throttled_flood_64"]
    legit, legit_flooded = r["legit_login_1"], r["legit_login_1_flooded"]
    throttled_cpu = (f"{cpu_us(throttled):.1f} µs ({div(cpu_us(throttled), cpu_us(get)):.2f}× "
                     "the GET)")
    if "throttled_flood_64_pg" in r:
        pg = r["throttled_flood_64_pg"]
        throttled_cpu += f", PostgreSQL {pg_us(pg, throttled['requests']):.1f} µs"
    rows += [
        load_row(get, "GET /api/v1/Info, 64 conns, server with the login throttle", "-",
                 f"{cpu_us(get):.1f} µs"),
        load_row(throttled, "POST /api/v1/Login from 64 throttled addresses (429), 64 conns",
                 "-", throttled_cpu),
        load_row(legit, "POST /api/v1/Login, right password, stored device, 1 conn, its own "
                 "address", "-", f"{cpu_us(legit):.1f} µs"),
        load_row(r["legit_login_1_flooded_flood"], "throttled flood, 64 conns, beside the login "
                 "below", "-", "-"),
        load_row(legit_flooded, "the same login during the throttled flood",
                 f"{div(rps(legit_flooded), rps(legit)):.0%} of unloaded", "-"),
    ]

    if "scale" in r:
        # Four servers on one database, each on its own quarter of the CPUs.
        cpus = int(r["scale"]["cpus"])

        def with_pg(server_ticks, pg, requests):
            return (f"{div(server_ticks / pg['tick_hz'] * 1e6, requests):.1f} µs "
                    f"(PostgreSQL {pg_us(pg, requests):.1f} µs)")

        for kind, label in (("login", "POST /api/v1/Login, new device each, 32 conns"),
                            ("refresh", "POST /api/v1/RefreshLogin, 64 conns"),
                            ("info", "GET /api/v1/Info, valid token, 64 conns")):
            alone = r[f"scale_{kind}_alone"]
            four = [r[f"scale_{kind}_{i}"] for i in range(1, 5)]
            rows.append(load_row(alone, f"{label}, one server on {cpus} CPUs", "-",
                                 with_pg(alone["cpu_ticks"], r[f"scale_{kind}_alone_pg"],
                                         alone["requests"])))
            for i, s in enumerate(four, 1):
                rows.append(load_row(s, f"the same, server {i} of four loaded at once", "-",
                                     f"{cpu_us(s):.1f} µs"))
            total = sum(rps(s) for s in four)
            rows.append([f"{label.split(',')[0]}: all four servers together",
                         f"{total:,.0f}", "-", "-",
                         with_pg(sum(s["cpu_ticks"] for s in four), r[f"scale_{kind}_four_pg"],
                                 sum(s["requests"] for s in four)),
                         f"{div(total, rps(alone)):.2f}× one server", "-", "-"])
    for i in range(1, int(r["rounds"]["count"]) + 1):
        unset, metered = r[f"ops_round{i}_unset"], r[f"ops_round{i}_set"]
        for s, label, ratio in (
                (unset, f"GET /api/v1/Info, 64 conns, OPS_LISTEN unset, round {i}", "-"),
                (metered, f"GET /api/v1/Info, 64 conns, OPS_LISTEN set, round {i}",
                 f"{div(rps(metered), rps(unset)):.0%} of unset")):
            rows.append(load_row(s, label, ratio, f"{cpu_us(s):.1f} µs"))
    rows.append(["bcrypt cost 10, one thread per core (reference)", f"{bcrypt:,.1f}/s",
                 "-", "-", "-", "-", "-", "-"])
    rows.append(["the same at nice 10", f"{bcrypt_nice:,.1f}/s", "-", "-", "-",
                 f"{div(bcrypt_nice, bcrypt):.0%} of bcrypt", "-", "-"])
    if "bcrypt_pinned" in r:
        pinned = r["bcrypt_pinned"]
        rows.append([f"the same, one thread per CPU of the pinned server's {int(pinned['threads'])}",
                     f"{pinned['per_second']:,.1f}/s", "-", "-", "-",
                     f"{div(pinned['per_second'], bcrypt):.0%} of bcrypt", "-", "-"])
    print(table(["Scenario", "req/s", "p50", "p99", "CPU/req (vs nginx)", "rate vs ref",
                 "non-2xx", "socket errors"], rows))

    rounds = [(r[f"round{i}_nginx_64"], r[f"round{i}_info_64"])
              for i in range(1, int(r["rounds"]["count"]) + 1)]
    print()
    print(table(["Round (5 s, 64 conns)", "nginx req/s", "Pixvale req/s", "rate vs nginx",
                 "nginx CPU/req", "Pixvale CPU/req", "CPU vs nginx", "nginx p99",
                 "Pixvale p99"],
                [[i + 1, f"{rps(n):,.0f}", f"{rps(p):,.0f}", f"{div(rps(p), rps(n)):.0%}",
                  f"{cpu_us(n):.1f} µs", f"{cpu_us(p):.1f} µs",
                  f"{div(cpu_us(p), cpu_us(n)):.2f}×", ms(n["p99_us"]), ms(p["p99_us"])]
                 for i, (n, p) in enumerate(rounds)]))

    idle_kib = r["rss_idle"]["kib"]
    login_kib = r["rss_login"]["kib"]
    held = r["rss_held"]
    per_conn = div((held["held_kib"] - held["before_kib"]) * 1024, held["connections"])
    up = r["startup"]
    stop = r["stop"]
    print()
    print(table(["Other figure", "value"], [
        ["RSS, idle after start", f"{idle_kib / 1024:.1f} MiB"],
        ["RSS right after start and the first login", f"{login_kib / 1024:.1f} MiB"],
        ["RSS before / with idle keep-alive connections",
         f"{held['before_kib'] / 1024:.1f} MiB / {held['held_kib'] / 1024:.1f} MiB "
         f"({int(held['connections']):,} connections)"],
        ["RSS per idle connection", f"{per_conn:,.0f} B"],
        ["start-up to first 200 on a gated GET (median of 5)",
         f"{up['startup_ms']:.1f} ms (min {up['min_ms']:.1f}, max {up['max_ms']:.1f})"],
        ["stop on SIGINT", f"exit status {int(stop['status'])} after {int(stop['ms'])} ms"],
    ]))

    def vs_bcrypt(load):
        return (f"{div(rps(load), bcrypt):.0%} "
                f"({div(rps(load), bcrypt_nice):.0%} of the nice-10 limit)")

    def check(label, value, goal, ok, *loads, refused=()):
        # A figure from a load that failed requests (or none) is no figure; the loads in
        # `refused` are meant to get nothing but refusals.
        if (any(not clean(x) for x in loads)
                or any(not clean(x, expected_non2xx=True) for x in refused)):
            return [label, value, goal, "INVALID (failed requests)"]
        return [label, value, goal, "met" if ok else "MISSED"]

    def span(values, fmt):
        return f"{fmt(min(values))} to {fmt(max(values))}"

    round_loads = [x for pair in rounds for x in pair]
    rate_ratios = [div(rps(p), rps(n)) for n, p in rounds]
    cpu_ratios = [div(cpu_us(p), cpu_us(n)) for n, p in rounds]
    p99_gaps = [(p["p99_us"] - n["p99_us"]) / 1000 for n, p in rounds]
    login = r["login_32"]
    targets = [
        check("valid-token GET, 64 conns: rate vs nginx, every round",
              span(rate_ratios, lambda v: f"{v:.0%}"), "≥ 100%",
              min(rate_ratios) >= 1.0, *round_loads),
        check("valid-token GET, 64 conns: CPU/req vs nginx, every round",
              span(cpu_ratios, lambda v: f"{v:.2f}×"), "≤ 1.0×",
              max(cpu_ratios) <= 1.0, *round_loads),
        check("valid-token GET, 64 conns: p99 above nginx's, every round",
              span(p99_gaps, lambda v: f"{v:+.2f} ms"), "≤ +0.1 ms",
              max(p99_gaps) <= 0.1, *round_loads),
    ]

    # The 64-connection GET beside a wrong-password flood, as it is and with wrk pinned.
    def flood_targets(how, unloaded, flooded, flood, limit, limit_name):
        return [
            check(f"wrong-password flood, {how}: 64-conn GET rate vs unloaded",
                  f"{div(rps(flooded), rps(unloaded)):.0%}", "≥ 90%",
                  rps(flooded) >= 0.9 * rps(unloaded), flooded, unloaded),
            check(f"wrong-password flood, {how}: 64-conn GET p99 vs unloaded",
                  f"{ms(flooded['p99_us'])} vs {ms(unloaded['p99_us'])} "
                  f"({div(flooded['p99_us'], unloaded['p99_us']):.2f}×)", "≤ 3×",
                  flooded["p99_us"] <= 3 * unloaded["p99_us"], flooded, unloaded),
            check(f"wrong-password flood, {how}: flood rate vs {limit_name}",
                  f"{div(rps(flood), limit):.0%}", "≥ 85%", rps(flood) >= 0.85 * limit,
                  refused=[flood]),
        ]

    targets += flood_targets("as is", r["unloaded_info_64"], r["wrong_flood_info_64"],
                             r["wrong_flood_info_64_flood"], bcrypt, "bcrypt limit")
    if "pinned" in r:
        targets += flood_targets("wrk pinned", r["unloaded_info_64_pinned"],
                                 r["wrong_flood_info_64_pinned"],
                                 r["wrong_flood_info_64_pinned_flood"],
                                 r["bcrypt_pinned"]["per_second"], "the pinned limit")

    # The throttled attacker.
    targets += [
        check("throttled flood: CPU/req vs the gated GET's",
              f"{cpu_us(throttled):.1f} µs vs {cpu_us(get):.1f} µs "
              f"({div(cpu_us(throttled), cpu_us(get)):.2f}×)", "≤ 2×",
              cpu_us(throttled) <= 2 * cpu_us(get), get, refused=[throttled]),
    ]
    for pct in ("p50", "p99"):
        key = f"{pct}_us"
        targets.append(check(
            f"legitimate login beside the throttled flood: {pct} vs unloaded",
            f"{ms(legit_flooded[key])} vs {ms(legit[key])} "
            f"({div(legit_flooded[key], legit[key]) - 1:+.0%})", "within 10%",
            abs(legit_flooded[key] - legit[key]) <= 0.1 * legit[key], legit, legit_flooded,
            refused=[r["legit_login_1_flooded_flood"]]))

    if "scale" in r:
        for kind, label in (("login", "new-device logins"), ("refresh", "refresh"),
                            ("info", "gated GET")):
            alone = r[f"scale_{kind}_alone"]
            four = [r[f"scale_{kind}_{i}"] for i in range(1, 5)]
            factor = div(sum(rps(s) for s in four), rps(alone))
            targets.append(check(f"four servers on one database: {label} vs one server",
                                 f"{factor:.2f}×", "≥ 3.6×", factor >= 3.6, alone, *four))

    targets += [
        check("login, new device: p99 vs median", f"{ms(login['p99_us'])} vs "
              f"{ms(login['p50_us'])} ({div(login['p99_us'], login['p50_us']):.2f}×)", "≤ 2×",
              login["p99_us"] <= 2 * login["p50_us"], login),
        check("refresh, 64 conns: rate vs nginx", f"{div(rps(r['refresh_64']), rps(ngx64)):.0%}",
              "≥ 50%", rps(r["refresh_64"]) >= 0.5 * rps(ngx64), r["refresh_64"], ngx64),
        check("login, new device: rate vs bcrypt limit", vs_bcrypt(r["login_32"]),
              "≥ 90%", rps(r["login_32"]) >= 0.9 * bcrypt, r["login_32"]),
        check("login, stored device: rate vs bcrypt limit",
              vs_bcrypt(r["login_device_32"]), "≥ 90%",
              rps(r["login_device_32"]) >= 0.9 * bcrypt, r["login_device_32"]),
        check("isolation: 1-conn GET p99 during the flood",
              f"{ms(r['flood_info_1']['p99_us'])} (nginx {ms(ngx1['p99_us'])} unloaded)",
              "< 2 ms", r["flood_info_1"]["p99_us"] < 2000, r["flood_info_1"]),
        check("isolation: flood rate (beside the 1-conn GET) vs bcrypt limit",
              vs_bcrypt(r["flood_info_1_flood"]), "≥ 85%",
              rps(r["flood_info_1_flood"]) >= 0.85 * bcrypt, r["flood_info_1_flood"]),
        check(f"RSS per idle connection at {int(held['connections']):,}", f"{per_conn:,.0f} B",
              "≤ 1,024 B", per_conn <= 1024),
        check("idle RSS", f"{idle_kib / 1024:.1f} MiB", "< 8 MiB", idle_kib < 8 * 1024),
        check("RSS after start and the first login", f"{login_kib / 1024:.1f} MiB", "< 8 MiB",
              login_kib < 8 * 1024),
        check("start-up to first 200", f"{up['startup_ms']:.1f} ms", "< 30 ms",
              up["startup_ms"] < 30),
    ]
    features = feature_table(r)
    if features is not None:
        print()
        print(features)
    targets += feature_targets(r, check)
    print()
    print(table(["Target", "measured", "goal", "status"], targets))
    return 0


if __name__ == "__main__":
    sys.exit(main())
