// Single sign-on in headless Chromium against a real OpenID provider (oidc-provider on loopback
// over HTTPS with a CA made here): the provider's login and consent pages, the callback, the
// session cookies and a gated GET; then the refusals a browser can provoke.
// Usage: node oidc_test.mjs PATH_TO_PIXVALE [SCREENSHOT_DIR]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { chromium } from 'playwright-core';
import { connects, freePort, waitUntil } from './support.mjs';

const binary = process.argv[2];
const shots = process.argv[3] || path.join(process.cwd(), 'screenshots');

function spawnLogged(command, args, options) {
  const child = spawn(command, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (chunk) => { child.output += chunk; });
  child.stderr.on('data', (chunk) => { child.output += chunk; });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

test('single sign-on in a browser', async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pixvale-oidc-'));
  mkdirSync(shots, { recursive: true });
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  run('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '1', '-subj', '/CN=pixvale test CA');
  run('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', 'provider.key', '-out', 'provider.csr', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1');
  run('x509', '-req', '-in', 'provider.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
      '-CAcreateserial', '-out', 'provider.pem', '-days', '1', '-copy_extensions', 'copy');

  const providerPort = await freePort();
  const port = await freePort();
  const strictPort = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const issuer = `https://127.0.0.1:${providerPort}`;
  const server = spawnLogged(binary, ['serve'], {
    cwd: dir,
    env: { PATH: process.env.PATH, JWT_SECRET: 'oidc browser secret', CONFIG_PATH: dir,
           LISTEN_PORT: String(port), ADMIN_PASSWORD: 'admin password',
           OIDC_ISSUER_URL: issuer, OIDC_CLIENT_ID: 'pixvale',
           OIDC_CLIENT_SECRET: 'pixvale client secret',
           OIDC_REDIRECT_URL: `${origin}/api/v1/OidcCallback`,
           OIDC_SCOPES: 'openid email profile groups', OIDC_CA_FILE: path.join(dir, 'ca.pem'),
           OIDC_AUTO_REGISTER: 'on', OIDC_ALLOWED_GROUPS: 'family',
           OIDC_APP_REDIRECTS: `pixvale://login,${origin}/app-done`, ACCOUNT_API: 'on' },
  });
  let provider = null;
  const browser = await chromium.launch({
    executablePath: execFileSync('which', ['chromium']).toString().trim(),
    headless: true,
  });
  t.after(async () => {
    await browser.close();
    for (const child of [server, provider]) if (child && child.exitCode === null) child.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  });
  assert.ok(await waitUntil(() => connects(port)), `server did not listen: ${server.output}`);

  // The browser is told to trust the provider's certificate; the server checks it with the CA.
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();

  // The provider is not up yet: the server started anyway and refuses the sign-in.
  await page.goto(`${origin}/api/v1/OidcLogin`);
  assert.equal(page.url(), `${origin}/account?error=provider_unavailable`);
  provider = spawnLogged('node', ['provider.mjs', String(providerPort),
    path.join(dir, 'provider.key'), path.join(dir, 'provider.pem'),
    `${origin}/api/v1/OidcCallback,http://127.0.0.1:${strictPort}/api/v1/OidcCallback`],
    { cwd: process.cwd() });
  assert.ok(await waitUntil(() => connects(providerPort)), `provider did not listen: ${provider.output}`);
  // The server's cookies; the provider's share the host (cookies ignore the port).
  const ours = ['AccessToken', 'RefreshToken', 'OidcState'];
  const cookies = async () => Object.fromEntries((await context.cookies(origin + '/api/v1/'))
    .filter((c) => ours.includes(c.name)).map((c) => [c.name, c]));

  // Signs in at the provider as `name` and returns the callback URL the browser was sent to.
  async function signIn(name, shot, start = '/api/v1/OidcLogin', end = `${origin}/account`) {
    let callback = null;
    let state = null;
    page.on('request', async (request) => {
      if (request.url().startsWith(`${origin}/api/v1/OidcCallback`) && !callback) {
        callback = request.url();
        state = (await cookies()).OidcState;
      }
    });
    await page.goto(start.startsWith('http') ? start : `${origin}${start}`);
    assert.ok(page.url().startsWith(issuer), page.url());
    const jar = await cookies();
    assert.equal(jar.OidcState.httpOnly, true);
    assert.equal(jar.OidcState.sameSite, 'Lax');
    assert.equal(jar.OidcState.path, '/api/v1');
    await page.fill('input[name=login]', name);
    await page.fill('input[name=password]', 'any password');
    if (shot) await page.screenshot({ path: path.join(shots, 'oidc-provider-login.png') });
    await page.click('button[type=submit]');
    await page.waitForLoadState();
    if (page.url().startsWith(issuer)) await page.click('button[type=submit]');
    await page.waitForURL((url) => url.toString().startsWith(end));
    page.removeAllListeners('request');
    return { callback, state };
  }

  const alice = await signIn('alice', true);
  assert.equal(page.url(), `${origin}/account`);
  let jar = await cookies();
  assert.deepEqual(Object.keys(jar).sort(), ['AccessToken', 'RefreshToken']);
  for (const c of Object.values(jar)) assert.equal(c.httpOnly, true, c.name);
  // The account page the provider's redirect landed on shows the new account, signed in.
  await page.getByText('Signed-in devices').waitFor({ timeout: 15000 });
  assert.match(await page.textContent('main'), /alice/);
  await page.screenshot({ path: path.join(shots, 'oidc-signed-in.png'), fullPage: true });
  const me = await page.goto(`${origin}/api/v1/Me`);
  assert.equal(me.status(), 200);
  assert.equal((await page.goto(`${origin}/api/v1/Info`)).status(), 200);

  // The account registered for alice has no password: the password login refuses it.
  const password = await page.request.post(`${origin}/api/v1/Login`,
    { data: JSON.stringify({ user: 'alice', password: 'any password' }) });
  assert.equal(password.status(), 401);

  // The same code again, with the state cookie it came with: the provider refuses it.
  await context.clearCookies();
  await context.addCookies([alice.state]);
  await page.goto(alice.callback);
  assert.equal(page.url(), `${origin}/account?error=invalid_code`);
  assert.deepEqual(await cookies(), {});
  // The code without its state cookie, and a state of another login.
  await page.goto(alice.callback);
  assert.equal(page.url(), `${origin}/account?error=invalid_state`);
  await context.addCookies([alice.state]);
  await page.goto(`${origin}/api/v1/OidcCallback?state=other&code=x`);
  assert.equal(page.url(), `${origin}/account?error=invalid_state`);

  // Signed in at the provider, but in none of the allowed groups.
  await context.clearCookies();
  await signIn('bob', false);
  assert.equal(page.url(), `${origin}/account?error=not_allowed`);
  assert.deepEqual(await cookies(), {});

  // An app's sign-in: it ends at the app's redirect with a one-time code bound to its PKCE pair.
  const appLogin = async () => {
    await context.clearCookies();
    const verifier = randomBytes(32).toString('base64url');
    const challenge = createHash('sha256').update(verifier).digest('base64url');
    const app = encodeURIComponent(`${origin}/app-done`);
    await signIn('alice', false,
      `/api/v1/OidcLogin?app_redirect=${app}&code_challenge=${challenge}&code_challenge_method=S256`,
      `${origin}/app-done`);
    assert.deepEqual(Object.keys(await cookies()), []);
    return { verifier, code: new URL(page.url()).searchParams.get('code') };
  };
  const exchange = (code, verifier) => page.request.post(`${origin}/api/v1/OidcToken`, {
    data: JSON.stringify({ code, code_verifier: verifier }),
    headers: { 'User-Agent': 'ios-pixvale/2.1.0' } });
  let app = await appLogin();
  assert.equal((await exchange(app.code, 'x'.repeat(43))).status(), 401);
  assert.equal((await exchange(app.code, app.verifier)).status(), 401);  // spent by the wrong try
  app = await appLogin();
  const handed = await exchange(app.code, app.verifier);
  assert.equal(handed.status(), 200);
  assert.equal(await handed.text(), '{"success":"Login success."}\n');
  assert.deepEqual(Object.keys(await cookies()).sort(), ['AccessToken', 'RefreshToken']);
  assert.equal((await exchange(app.code, app.verifier)).status(), 401);  // used once
  // An unlisted redirect, or one without its challenge, is refused.
  await page.goto(`${origin}/api/v1/OidcLogin?app_redirect=${encodeURIComponent('https://evil.example/')}`);
  assert.equal(page.url(), `${origin}/account?error=invalid_request`);
  await page.goto(`${origin}/api/v1/OidcLogin?app_redirect=${encodeURIComponent(`${origin}/app-done`)}`);
  assert.equal(page.url(), `${origin}/app-done?error=invalid_request`);

  // A subject nobody linked, at a server that registers no one.
  mkdirSync(path.join(dir, 'strict'));
  const strict = spawnLogged(binary, ['serve'], {
    cwd: dir,
    env: { PATH: process.env.PATH, JWT_SECRET: 'strict secret', CONFIG_PATH: path.join(dir, 'strict'),
           LISTEN_PORT: String(strictPort), ADMIN_PASSWORD: 'admin password',
           OIDC_ISSUER_URL: issuer, OIDC_CLIENT_ID: 'pixvale',
           OIDC_CLIENT_SECRET: 'pixvale client secret', OIDC_CA_FILE: path.join(dir, 'ca.pem'),
           OIDC_REDIRECT_URL: `http://127.0.0.1:${strictPort}/api/v1/OidcCallback` },
  });
  t.after(() => { if (strict.exitCode === null) strict.kill('SIGKILL'); });
  assert.ok(await waitUntil(() => connects(strictPort)), `second server did not listen: ${strict.output}`);
  await context.clearCookies();
  await signIn('carol', false, `http://127.0.0.1:${strictPort}/api/v1/OidcLogin`,
               `http://127.0.0.1:${strictPort}/account`);
  assert.equal(page.url(), `http://127.0.0.1:${strictPort}/account?error=not_linked`);
  strict.kill('SIGINT');
  assert.deepEqual(await strict.exited, { code: 0, signal: null }, strict.output);

  // A provider that is down: the login is refused, and other requests are answered as before.
  provider.kill('SIGTERM');
  await provider.exited;
  await context.clearCookies();
  await context.addCookies([alice.state]);
  await page.goto(alice.callback.replace(/code=[^&]*/, 'code=stale'));
  assert.equal(page.url(), `${origin}/account?error=provider_unavailable`);
  assert.equal((await page.request.get(`${origin}/api/v1/Info`)).status(), 401);

  for (const line of server.output.split('\n').filter((l) => l.includes('[oidc]'))) {
    assert.ok(!line.includes(alice.callback.match(/code=([^&]*)/)[1]), line);
  }
  server.kill('SIGINT');
  assert.deepEqual(await server.exited, { code: 0, signal: null }, server.output);
});
