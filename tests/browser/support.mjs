// What the browser tests share: free ports, bounded polling, the server under test and
// Debian's chromium.
import { spawn, execFileSync } from 'node:child_process';
import net from 'node:net';
import { chromium } from 'playwright-core';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function connects(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls cond every 50 ms, at most `tries` times.
export async function waitUntil(cond, tries = 400) {
  for (let i = 0; i < tries; i++) {
    if (await cond()) return true;
    await sleep(50);
  }
  return false;
}

// `pixvale serve` in dir with the variables of a normal start plus `env`; its standard error
// collects in server.stderr() and `exited` settles with its exit.
export function startServer(binary, dir, port, env) {
  const child = spawn(binary, ['serve'], {
    cwd: dir,
    env: { PATH: process.env.PATH, CONFIG_PATH: dir, LISTEN_PORT: String(port), ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, exited, stderr: () => stderr };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: execFileSync('which', ['chromium']).toString().trim(),
    headless: true,
  });
}
