// A throwaway OpenID provider for the single sign-on test: oidc-provider over HTTPS on loopback
// with the certificate the test made. Its accounts: any name logs in with any password; "alice"
// is in the group "family", everyone else in none. ID tokens are signed with Ed25519 (EdDSA),
// which the provider publishes beside an RSA key.
// Usage: node provider.mjs PORT KEY_PEM CERT_PEM REDIRECT_URL[,REDIRECT_URL...]
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { generateKeyPairSync } from 'node:crypto';
import Provider from 'oidc-provider';

const [port, keyFile, certFile, redirect] = process.argv.slice(2);
const issuer = `https://127.0.0.1:${port}`;
const jwk = (type, kid, options) => ({
  ...generateKeyPairSync(type, options).privateKey.export({ format: 'jwk' }), kid });
const provider = new Provider(issuer, {
  jwks: { keys: [jwk('rsa', 'rsa-1', { modulusLength: 2048 }), jwk('ed25519', 'ed-1')] },
  enabledJWA: { idTokenSigningAlgValues: ['RS256', 'EdDSA'] },
  clients: [{
    client_id: 'pixvale',
    client_secret: 'pixvale client secret',
    redirect_uris: redirect.split(','),
    grant_types: ['authorization_code'],
    response_types: ['code'],
    id_token_signed_response_alg: 'EdDSA',
  }],
  pkce: { required: () => true },
  claims: {
    openid: ['sub'],
    email: ['email', 'email_verified'],
    profile: ['preferred_username', 'given_name'],
    groups: ['groups'],
  },
  scopes: ['openid', 'email', 'profile', 'groups'],
  async findAccount(ctx, sub) {
    return {
      accountId: sub,
      async claims() {
        return { sub, preferred_username: sub, given_name: sub, email: `${sub}@example.com`,
                 email_verified: true, groups: sub === 'alice' ? ['family'] : [] };
      },
    };
  },
});
const server = https.createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) },
                                  provider.callback());
server.listen(Number(port), '127.0.0.1', () => process.stdout.write('listening\n'));
process.on('SIGTERM', () => server.close(() => process.exit(0)));
