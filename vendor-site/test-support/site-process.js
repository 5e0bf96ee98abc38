// Starts real vendor-site processes for the tests and talks to them.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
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

export const documents = {
  login: 'mutation Login($email: String!, $password: String!) { login(email: $email, password: $password) { accessToken refreshToken user { email } } }',
  register: 'mutation Register($email: String!, $password: String!) { register(email: $email, password: $password) { success needsVerification message } }',
  verify: 'mutation Verify($code: String!) { verifyAccount(code: $code) { accessToken refreshToken user { email } } }',
};

// Sends one GraphQL request the way the hub does; gives the status and the decoded answer.
export async function graphqlCall(site, query, variables) {
  const response = await fetch(`${site.url}/api/core/graphql`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify({ query, variables }),
  });
  return { status: response.status, body: await response.json() };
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
