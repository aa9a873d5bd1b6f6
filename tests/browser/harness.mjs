// What the browser tests share: free loopback ports and bounded polling.
import net from 'node:net';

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

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls cond every 50 ms, at most `tries` times.
export async function waitUntil(cond, tries = 400) {
  for (let i = 0; i < tries; i++) {
    if (await cond()) return true;
    await sleep(50);
  }
  return false;
}
