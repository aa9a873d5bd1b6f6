// The account page in headless Chromium, driven by the keyboard: sign in, see the devices (a
// second one made by a login with another User-Agent), rename it, log it out, change the
// password, sign out; an accessibility scan; a cross-site form and a cross-origin fetch that
// the server refuses. Screenshots at desktop and phone width go to screenshots/ here.
// Usage: node account_page_test.mjs PATH_TO_PIXVALE
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connects, freePort, launchChromium, startServer, waitUntil } from './support.mjs';

const binary = process.argv[2];
const password = 'browser test password';
const newPassword = 'a new password';
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const shots = path.join(process.cwd(), 'screenshots');

test('the account page', async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pixvale-account-'));
  const port = await freePort();
  const server = startServer(binary, dir, port, {
    JWT_SECRET: 'browser secret', ADMIN_PASSWORD: password, ACCOUNT_API: 'on' });
  // Another origin of the same site (cookies ignore ports), as a hostile page would be.
  const attacker = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<form id="f" method="POST" enctype="text/plain"
      action="${origin}/api/v1/Account/LogoutOthers"><input name="x" value="y"></form>`);
  });
  const attackerPort = await freePort();
  await new Promise((resolve) => attacker.listen(attackerPort, '127.0.0.1', resolve));
  const browser = await launchChromium();
  t.after(async () => {
    await browser.close();
    attacker.close();
    if (server.child.exitCode === null) server.child.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  });
  const origin = `http://127.0.0.1:${port}`;
  assert.ok(await waitUntil(() => connects(port)), `server did not listen: ${server.stderr()}`);
  mkdirSync(shots, { recursive: true });

  // Another device of the account, signed in outside the browser.
  const loginElsewhere = async (userAgent, pw = password) => {
    const reply = await fetch(`${origin}/api/v1/Login`, {
      method: 'POST', headers: { 'User-Agent': userAgent },
      body: JSON.stringify({ user: 'admin', password: pw }) });
    const cookies = reply.headers.getSetCookie();
    const refresh = cookies.find((c) => c.startsWith('RefreshToken='));
    return { status: reply.status, refresh: refresh && refresh.split(';')[0] };
  };
  const refreshes = async (refreshCookie) => (await fetch(`${origin}/api/v1/RefreshLogin`, {
    method: 'POST', headers: { Cookie: refreshCookie } })).status;
  const phone = await loginElsewhere('Firefox/115');
  assert.equal(phone.status, 200);

  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  // Refused calls (the 401 before a refresh) show as failed loads; anything else is a fault,
  // a refusal by the page's own policy included.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(m.text());
  });

  const reply = await page.goto(`${origin}/account`);
  assert.equal(reply.status(), 200);
  const headers = reply.headers();
  assert.match(headers['content-security-policy'], /script-src 'self'/);
  assert.match(headers['content-security-policy'], /frame-ancestors 'none'/);
  assert.doesNotMatch(headers['content-security-policy'], /unsafe-inline/);
  assert.equal(headers['x-content-type-options'], 'nosniff');
  assert.equal(headers['referrer-policy'], 'no-referrer');
  await page.locator('#signin').waitFor();
  // Nobody signed in: the page offers the form, with focus in its first field.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'signin-user');
  assert.equal(await page.getByText('Sign in with single sign-on').count(), 0);

  // Keyboard alone from here on.
  const tabTo = async (accessibleName) => {
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      const name = await page.evaluate(() => {
        const e = document.activeElement;
        return e.getAttribute('aria-label') || e.textContent.trim() || e.id;
      });
      if (name === accessibleName) return;
    }
    assert.fail(`no focusable element named ${accessibleName}`);
  };
  await page.keyboard.type('admin');
  await page.keyboard.press('Tab');
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
  await page.locator('#devices li').nth(1).waitFor();
  const list = page.locator('#device-list');
  assert.equal(await list.locator('li').count(), 2);
  assert.match(await list.locator('li').nth(0).innerText(), /Unknown \(this device\)/);
  assert.match(await list.locator('li').nth(1).innerText(), /^Firefox\n/);
  assert.equal(await page.locator('#account-username').innerText(), 'admin');

  const scan = async (label) => {
    await page.evaluate(axeSource);
    const result = await page.evaluate(() => window.axe.run(document, {
      runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] }));
    const serious = result.violations.filter((v) => ['serious', 'critical'].includes(v.impact));
    assert.deepEqual(serious.map((v) => `${v.id}: ${v.help}`), [], label);
  };
  await scan('signed in, light');
  await page.screenshot({ path: path.join(shots, 'account-desktop.png'), fullPage: true });

  // Rename the phone.
  await tabTo('Rename Firefox');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'INPUT');
  await page.keyboard.type('Anna\'s phone');
  await page.keyboard.press('Enter');
  await page.getByText('Anna\'s phone').waitFor();
  assert.equal(await page.locator('#status').innerText(), 'Device renamed.');

  // A page elsewhere on the site may not change anything: not by a form, not by a fetch.
  const hostile = await context.newPage();
  await hostile.goto(`http://127.0.0.1:${attackerPort}/`);
  const [formReply] = await Promise.all([
    hostile.waitForNavigation(), hostile.evaluate(() => document.getElementById('f').submit())]);
  assert.equal(formReply.status(), 403);
  await hostile.goto(`http://127.0.0.1:${attackerPort}/`);
  const fetched = await hostile.evaluate(async (target) => {
    const simple = await fetch(target, { method: 'POST', mode: 'no-cors', credentials: 'include',
                                         headers: { 'Content-Type': 'text/plain' }, body: '{}' });
    let json = 'sent';
    try {
      await fetch(target, { method: 'POST', credentials: 'include',
                            headers: { 'Content-Type': 'application/json' }, body: '{}' });
    } catch (e) {
      json = 'blocked';
    }
    return { simple: simple.type, json };
  }, `${origin}/api/v1/Account/LogoutOthers`);
  // The simple request reaches the server, which refuses it; the JSON one dies in its preflight.
  assert.deepEqual(fetched, { simple: 'opaque', json: 'blocked' });
  await hostile.close();
  assert.equal((server.stderr().match(/Cross-site request refused/g) || []).length, 2,
               server.stderr());
  assert.equal(await refreshes(phone.refresh), 200, 'the hostile pages logged nothing out');

  // Log the phone out; its refresh token stops working.
  await page.bringToFront();
  await page.locator('#account-title').focus();
  await tabTo('Log out Anna\'s phone');
  await page.keyboard.press('Enter');
  await waitUntil(async () => (await list.locator('li').count()) === 1);
  assert.equal(await list.locator('li').count(), 1);
  assert.equal(await page.locator('#status').innerText(), 'Device logged out.');
  assert.equal(await refreshes(phone.refresh), 401);

  // An expired access token is renewed through the refresh token without the person noticing.
  const jar = await context.cookies(`${origin}/api/v1/`);
  const access = jar.find((c) => c.name === 'AccessToken');
  await context.addCookies([{ ...access, value: 'expired' }]);
  await page.reload();
  await page.locator('#devices li').first().waitFor();
  assert.equal(await page.locator('#signin').isHidden(), true);

  // Change the password: the other device is logged out, the old password refused.
  const tablet = await loginElsewhere('Safari/17');
  assert.equal(tablet.status, 200);
  await page.reload();
  await page.locator('#devices li').nth(1).waitFor();
  await page.locator('#account-title').focus();
  await tabTo('password-current');
  await page.keyboard.type(password);
  await page.keyboard.press('Tab');
  await page.keyboard.type(newPassword);
  await page.keyboard.press('Tab');
  await page.keyboard.type(newPassword);
  await page.keyboard.press('Enter');
  await page.locator('#status', { hasText: 'Password changed.' }).waitFor();
  await waitUntil(async () => (await list.locator('li').count()) === 1);
  assert.equal(await list.locator('li').count(), 1);
  assert.equal(await refreshes(tablet.refresh), 401);
  assert.equal((await loginElsewhere('Safari/17', password)).status, 401);
  const later = await loginElsewhere('Safari/17', newPassword);
  assert.equal(later.status, 200);

  // The phone: narrow, and dark.
  const phoneContext = await browser.newContext({
    viewport: { width: 375, height: 740 }, colorScheme: 'dark', isMobile: true });
  await phoneContext.addCookies(await context.cookies());
  const narrow = await phoneContext.newPage();
  await narrow.goto(`${origin}/account`);
  await narrow.locator('#devices li').nth(1).waitFor();
  assert.equal(await narrow.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true,
               'nothing wider than the phone');
  await narrow.evaluate(axeSource);
  const dark = await narrow.evaluate(() => window.axe.run(document, { runOnly: ['wcag2aa'] }));
  assert.deepEqual(dark.violations.map((v) => v.id), [], 'dark mode');
  await narrow.screenshot({ path: path.join(shots, 'account-phone-dark.png'), fullPage: true });
  await phoneContext.close();

  // Sign out: this device is logged out and the form is back.
  await page.locator('#account-title').focus();
  await tabTo('Sign out');
  await page.keyboard.press('Enter');
  await page.locator('#signin').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'signin-user');
  assert.deepEqual(await context.cookies(`${origin}/api/v1/`), []);
  await scan('signed out');
  await page.setViewportSize({ width: 375, height: 740 });
  await page.screenshot({ path: path.join(shots, 'signin-phone.png'), fullPage: true });

  assert.deepEqual(problems, []);
  server.child.kill('SIGINT');
  assert.deepEqual(await server.exited, { code: 0, signal: null }, server.stderr());
});
