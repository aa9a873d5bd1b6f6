// Logs in with fetch from a page of the server's origin in headless Chromium and checks what a
// browser user relies on: the cookies are kept and sent on /api/v1/ paths, scripts cannot read
// them, a refresh replaces the access cookie, a logout clears both.
// Usage: node cookies_test.mjs PATH_TO_PIXVALE
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connects, freePort, launchChromium, startServer, waitUntil } from './support.mjs';

const binary = process.argv[2];
const password = 'browser test password';

test('cookies in a browser', async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pixvale-browser-'));
  const port = await freePort();
  const { child: server, exited, stderr } = startServer(binary, dir, port, {
    JWT_SECRET: 'browser secret', ADMIN_PASSWORD: password });
  const browser = await launchChromium();
  t.after(async () => {
    await browser.close();
    if (server.exitCode === null) server.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  });
  assert.ok(await waitUntil(() => connects(port)), `server did not listen: ${stderr()}`);

  const context = await browser.newContext();
  const page = await context.newPage();
  const origin = `http://127.0.0.1:${port}`;
  // A reply with a body gives the page the server's origin (an empty error reply would not).
  const first = await page.goto(`${origin}/api/v1/Login`);
  assert.equal(first.status(), 405);
  assert.equal(await page.evaluate(() => location.origin), origin);

  const call = (method, route, body) => page.evaluate(async ([m, r, b]) => {
    const reply = await fetch(r, { method: m, body: b, credentials: 'same-origin' });
    return { status: reply.status, text: await reply.text() };
  }, [method, route, body]);
  const cookies = async () => Object.fromEntries(
    (await context.cookies(origin + '/api/v1/')).map((c) => [c.name, c]));

  assert.equal((await call('GET', '/api/v1/Info')).status, 401);
  const login = await call('POST', '/api/v1/Login', JSON.stringify({ user: 'admin', password }));
  assert.deepEqual(login, { status: 200, text: '{"success":"Login success."}\n' });
  let jar = await cookies();
  assert.deepEqual(Object.keys(jar).sort(), ['AccessToken', 'RefreshToken']);
  for (const c of Object.values(jar)) {
    assert.equal(c.httpOnly, true, c.name);
    assert.equal(c.path, '/api/v1', c.name);
  }
  assert.equal(await page.evaluate(() => document.cookie), '');
  assert.equal((await call('GET', '/api/v1/Info')).status, 200);

  // A refresh must replace the access cookie: start it from a value the gate refuses.
  await context.addCookies([{ ...jar.AccessToken, value: 'not-a-token' }]);
  assert.equal((await call('GET', '/api/v1/Info')).status, 401);
  const refresh = await call('POST', '/api/v1/RefreshLogin');
  assert.deepEqual(refresh, { status: 200, text: '{"success":"Refresh success."}\n' });
  jar = await cookies();
  assert.notEqual(jar.AccessToken.value, 'not-a-token');
  assert.match(jar.AccessToken.value, /^[\w-]+\.[\w-]+\.[\w-]+$/);
  assert.equal(await page.evaluate(() => document.cookie), '');
  assert.equal((await call('GET', '/api/v1/Info')).status, 200);

  const logout = await call('POST', '/api/v1/Logout');
  assert.deepEqual(logout, { status: 200, text: '{"success":"Logout success."}\n' });
  assert.deepEqual(await cookies(), {});
  assert.equal((await call('GET', '/api/v1/Info')).status, 401);

  server.kill('SIGINT');
  assert.deepEqual(await exited, { code: 0, signal: null }, stderr());
});
