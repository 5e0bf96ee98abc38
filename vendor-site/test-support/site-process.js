// Starts real vendor-site processes for the tests and talks to them.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const siteDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const serverScript = path.join(siteDir, 'src', 'server.js');
export const publishScript = path.join(siteDir, 'src', 'publish.js');

export function tempDir(t, prefix = 'vendor-site-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Resolves once the server has printed its address; stops it when the test ends.
export function startSite(t, { content, data, extraArgs = [], env = {} }) {
  const child = spawn(process.execPath, [serverScript, '--port', '0', '--content', content, '--data', data, ...extraArgs], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const lines = [];
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const stopped = new Promise((resolve) => child.once('exit', resolve));
  const site = {
    lines,
    // Resolves with the first console line that passes `test`, once it has arrived.
    waitForLine: async (test, timeoutMs = 10_000) => {
      const deadline = performance.now() + timeoutMs;
      for (;;) {
        const line = lines.find(test);
        if (line !== undefined) return line;
        if (performance.now() > deadline) throw new Error(`no such console line in:\n${lines.join('\n')}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    },
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await stopped;
    },
  };
  t.after(site.stop);
  return new Promise((resolve, reject) => {
    let pending = '';
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      let newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, newline);
        pending = pending.slice(newline + 1);
        lines.push(line);
        const match = /^vendor-site listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
        if (match && lines.length === 1) resolve({ ...site, url: match[1] });
      }
    });
    child.once('exit', (code) => reject(new Error(`server ended with ${code} before listening: ${stderr}`)));
  });
}

// A raw request: fetch would normalise "..", which is exactly what these tests must send.
export function request(site, method, rawPath, headers = {}) {
  const { hostname, port } = new URL(site.url);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: hostname, port, method, path: rawPath, headers }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

// One GET over a plain socket, read until the server closes or nothing arrives for `idleMs`: the
// head, the body bytes that arrived and how the connection ended ("reset", "closed" or "idle").
export function rawGet(site, rawPath, headers = {}, idleMs = 3000) {
  const { hostname, port } = new URL(site.url);
  return new Promise((resolve) => {
    const socket = net.connect(Number(port), hostname);
    const chunks = [];
    let ending = 'closed';
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', (error) => { ending = error.code === 'ECONNRESET' ? 'reset' : error.code; });
    socket.on('close', () => {
      const all = Buffer.concat(chunks);
      const split = all.indexOf('\r\n\r\n');
      const head = all.subarray(0, split).toString('latin1');
      const length = /^content-length: (\d+)$/im.exec(head);
      resolve({
        head,
        status: Number(head.split(' ')[1]),
        contentLength: length ? Number(length[1]) : null,
        body: all.subarray(split + 4),
        ending,
      });
    });
    const extra = Object.entries(headers).map(([name, value]) => `${name}: ${value}\r\n`).join('');
    socket.write(`GET ${rawPath} HTTP/1.1\r\nHost: ${hostname}\r\nConnection: keep-alive\r\n${extra}\r\n`);
    // A complete answer leaves a kept-alive connection open: close it once the body is in.
    socket.setTimeout(idleMs, () => {
      if (ending === 'closed') ending = 'idle';
      socket.end();
    });
  });
}

export const documents = {
  login: 'mutation Login($email: String!, $password: String!) { login(email: $email, password: $password) { accessToken refreshToken user { email } } }',
  register: 'mutation Register($email: String!, $password: String!) { register(email: $email, password: $password) { success needsVerification message } }',
  verify: 'mutation Verify($code: String!) { verifyAccount(code: $code) { accessToken refreshToken user { email } } }',
};

// Sends one GraphQL request the way the hub does; gives the status and the decoded answer.
// `from` picks the client's own loopback address (127.0.0.1 when not given).
export function graphqlCall(site, query, variables, { from } = {}) {
  const body = Buffer.from(JSON.stringify({ query, variables }));
  const { hostname, port } = new URL(site.url);
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: hostname,
      port,
      path: '/api/core/graphql',
      method: 'POST',
      localAddress: from,
      headers: { 'Content-Type': 'application/json', Accept: 'application/json', 'Content-Length': body.length },
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        try {
          resolve({ status: response.statusCode, body: JSON.parse(Buffer.concat(chunks).toString('utf8')) });
        } catch (error) {
          reject(error);
        }
      });
      response.on('error', reject);
    });
    request.on('error', reject);
    request.end(body);
  });
}

// The newest code mailed to `email`, read from the outbox.
export function codeFromOutbox(data, email) {
  const outbox = path.join(data, 'outbox');
  const mails = fs.readdirSync(outbox).sort().reverse()
    .map((name) => fs.readFileSync(path.join(outbox, name), 'utf8'))
    .filter((text) => text.split('\n').includes(`To: ${email}`));
  if (mails.length === 0) throw new Error(`no mail to ${email}`);
  return /^Code: (\d{6})$/m.exec(mails[0])[1];
}
