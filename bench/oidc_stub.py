#!/usr/bin/env python3
"""A stand-in OpenID provider for bench/run that answers at once: the discovery document, the
keys, an authorization endpoint that approves every request without a page, and a token
endpoint that signs an RS256 ID token for the nonce the code carries. HTTPS on 127.0.0.1 with the
given certificate (ECDHE on P-256); the standard library and the openssl program only.

Its codes are "NONCE.CHALLENGE": the token endpoint checks the PKCE verifier against the
challenge and signs for the nonce, so it keeps no state and a code may be redeemed again (the
benchmark replays one callback). Every login is the one subject "bench-sso-user".

Usage: oidc_stub.py --port PORT --cert CERT_PEM --key KEY_PEM --signing-key RSA_KEY_PEM
                    --client-id ID --client-secret SECRET
"""

import argparse
import base64
import hashlib
import http.server
import json
import re
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def int_bytes(value, length=None):
    length = length or (value.bit_length() + 7) // 8
    return value.to_bytes(length, "big")


class RsaKey:
    """An RSA private key read through `openssl rsa -text`, signing with the CRT."""

    FIELDS = ("modulus", "publicExponent", "privateExponent", "prime1", "prime2", "exponent1",
              "exponent2", "coefficient")

    def __init__(self, path):
        text = subprocess.run(["openssl", "rsa", "-in", path, "-noout", "-text"], check=True,
                              capture_output=True, text=True).stdout
        values = {}
        for name in self.FIELDS:
            match = re.search(name + r":\s*(\d+ \(0x[0-9a-f]+\)|(?:\s*[0-9a-f]{2}:?)+)", text)
            if not match:
                sys.exit(f"oidc_stub: no {name} in the signing key")
            found = match.group(1)
            if "(0x" in found:
                values[name] = int(found.split()[0])
            else:
                values[name] = int(re.sub(r"[^0-9a-f]", "", found), 16)
        self.n, self.e = values["modulus"], values["publicExponent"]
        self.p, self.q = values["prime1"], values["prime2"]
        self.dp, self.dq = values["exponent1"], values["exponent2"]
        self.qinv = values["coefficient"]
        self.size = (self.n.bit_length() + 7) // 8

    def jwk(self, kid):
        return {"kty": "RSA", "kid": kid, "use": "sig", "alg": "RS256",
                "n": b64url(int_bytes(self.n)), "e": b64url(int_bytes(self.e))}

    def sign(self, message):
        # RSASSA-PKCS1-v1_5 with SHA-256 (RFC 8017 8.2.1).
        digest = SHA256_DIGEST_INFO + hashlib.sha256(message).digest()
        padded = b"\x00\x01" + b"\xff" * (self.size - len(digest) - 3) + b"\x00" + digest
        m = int.from_bytes(padded, "big")
        s1, s2 = pow(m, self.dp, self.p), pow(m, self.dq, self.q)
        s = s2 + self.q * ((self.qinv * (s1 - s2)) % self.p)
        return int_bytes(s, self.size)


def make_handler(issuer, key, client_id, client_secret):
    kid = "bench-1"
    discovery = json.dumps({
        "issuer": issuer,
        "authorization_endpoint": issuer + "/authorize",
        "token_endpoint": issuer + "/token",
        "jwks_uri": issuer + "/jwks",
        "response_types_supported": ["code"],
        "subject_types_supported": ["public"],
        "id_token_signing_alg_values_supported": ["RS256"],
        "code_challenge_methods_supported": ["S256"],
    }).encode()
    jwks = json.dumps({"keys": [key.jwk(kid)]}).encode()
    header = b64url(json.dumps({"alg": "RS256", "typ": "JWT", "kid": kid}).encode())
    basic = "Basic " + base64.b64encode(
        f"{urllib.parse.quote(client_id, safe='')}:"
        f"{urllib.parse.quote(client_secret, safe='')}".encode()).decode()

    # Signing in Python takes milliseconds, far longer than a provider's answer: a token is
    # kept for its nonce while it has minutes to live (the replayed callback asks for the same
    # one again and again).
    tokens = {}
    lock = threading.Lock()

    def id_token(nonce):
        now = int(time.time())
        with lock:
            kept = tokens.get(nonce)
            if kept and kept[0] > now - 60:
                return kept[1]
        claims = {"iss": issuer, "sub": "bench-sso-user", "aud": client_id, "iat": now,
                  "exp": now + 300, "nonce": nonce, "email": "sso@bench.invalid",
                  "email_verified": True, "preferred_username": "ssobench"}
        signing_input = header + "." + b64url(json.dumps(claims).encode())
        token = signing_input + "." + b64url(key.sign(signing_input.encode()))
        with lock:
            if len(tokens) > 1000:
                tokens.clear()
            tokens[nonce] = (now, token)
        return token

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body, content_type="application/json", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def refuse(self, status, error):
            self.reply(status, json.dumps({"error": error}).encode())

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/.well-known/openid-configuration":
                return self.reply(200, discovery)
            if url.path == "/jwks":
                return self.reply(200, jwks)
            if url.path == "/authorize":
                query = dict(urllib.parse.parse_qsl(url.query))
                if query.get("client_id") != client_id or "redirect_uri" not in query:
                    return self.refuse(400, "invalid_request")
                code = query.get("nonce", "") + "." + query.get("code_challenge", "")
                back = query["redirect_uri"] + "?" + urllib.parse.urlencode(
                    {"code": code, "state": query.get("state", "")})
                return self.reply(302, b"", "text/plain", [("Location", back)])
            self.refuse(404, "not_found")

        def do_POST(self):
            if urllib.parse.urlsplit(self.path).path != "/token":
                return self.refuse(404, "not_found")
            length = int(self.headers.get("Content-Length", "0"))
            form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
            if self.headers.get("Authorization") != basic:
                return self.refuse(401, "invalid_client")
            nonce, _, challenge = form.get("code", "").partition(".")
            verifier = form.get("code_verifier", "")
            if (form.get("grant_type") != "authorization_code" or not nonce or
                    b64url(hashlib.sha256(verifier.encode()).digest()) != challenge):
                return self.refuse(400, "invalid_grant")
            self.reply(200, json.dumps({"id_token": id_token(nonce),
                                        "token_type": "Bearer"}).encode())

    return Handler


def main():
    parser = argparse.ArgumentParser()
    for name in ("--port", "--cert", "--key", "--signing-key", "--client-id", "--client-secret"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    issuer = f"https://127.0.0.1:{args.port}"
    handler = make_handler(issuer, RsaKey(args.signing_key), args.client_id, args.client_secret)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(args.port)), handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # Python's own choice is P-384, whose key exchange costs the client several times what the
    # P-256 of most providers does.
    context.set_ecdh_curve("prime256v1")
    # The handshake happens on the handler's thread, not in the loop that accepts.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    server.serve_forever()


if __name__ == "__main__":
    main()
