import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import Database from 'better-sqlite3';
import { messages } from '../src/accounts.js';
import { codeFromOutbox, documents, graphqlCall, startSite, tempDir } from '../test-support/site-process.js';

const MINUTE = 60 * 1000;

// An empty content folder and a data folder not made yet, for one or more servers in turn.
function siteFolders(t) {
  const root = tempDir(t);
  const content = path.join(root, 'content');
  fs.mkdirSync(content);
  return { content, data: path.join(root, 'data') };
}

async function freshSite(t, env = {}) {
  const { content, data } = siteFolders(t);
  const site = await startSite(t, { content, data, env });
  return { site, content, data };
}

const register = (site, email, password) => graphqlCall(site, documents.register, { email, password });
const login = (site, email, password) => graphqlCall(site, documents.login, { email, password });
const verify = (site, code) => graphqlCall(site, documents.verify, { code });

function errorText(answer) {
  assert.equal(answer.status, 200);
  assert.ok(Array.isArray(answer.body.errors), `expected errors in ${JSON.stringify(answer.body)}`);
  return answer.body.errors.map((error) => error.message).join(' | ');
}

function sha256(text) {
  return crypto.createHash('sha256').update(text).digest('hex');
}

function otherCode(code) {
  return String((Number(code) + 1) % 1_000_000).padStart(6, '0');
}

test('register, code from the outbox, verify and sign in; secrets are stored only hashed', async (t) => {
  const { site, data } = await freshSite(t);

  const registered = await register(site, '  Ann.Lee@Example.COM ', 'pass word ');
  assert.equal(registered.status, 200);
  assert.equal(registered.body.errors, undefined);
  assert.equal(registered.body.data.register.success, true);
  assert.equal(registered.body.data.register.needsVerification, true);

  const code = codeFromOutbox(data, 'ann.lee@example.com');
  assert.match(code, /^\d{6}$/);
  assert.ok(site.lines.slice(1).some((line) => line.includes('ann.lee@example.com') && line.includes(`Code: ${code}`)),
    `console mail line missing: ${site.lines.join('\n')}`);

  const verified = await verify(site, code);
  assert.equal(verified.body.errors, undefined);
  const session = verified.body.data.verifyAccount;
  assert.equal(session.user.email, 'ann.lee@example.com');

  const signedIn = await login(site, 'ANN.LEE@example.com', 'pass word ');
  assert.equal(signedIn.body.errors, undefined);
  const second = signedIn.body.data.login;
  assert.equal(second.user.email, 'ann.lee@example.com');

  const tokens = [session.accessToken, session.refreshToken, second.accessToken, second.refreshToken];
  for (const token of tokens) assert.match(token, /^[A-Za-z0-9_-]{43,}$/);
  assert.equal(new Set(tokens).size, 4);

  // The password is sent exactly as typed: trimming it must not sign in.
  assert.equal(errorText(await login(site, 'ann.lee@example.com', 'pass word')), messages.badCredentials);

  // A used code does not verify twice.
  assert.equal(errorText(await verify(site, code)), messages.invalidCode);

  const db = new Database(path.join(data, 'accounts.sqlite3'), { readonly: true });
  t.after(() => db.close());
  const stored = db.prepare('SELECT token_hash FROM tokens').all().map((row) => row.token_hash);
  assert.deepEqual(stored.sort(), tokens.map(sha256).sort());
  const account = db.prepare('SELECT password, code_hash FROM accounts').get();
  assert.match(account.password, /^scrypt\$/);
  assert.ok(!account.password.includes('pass word'));
  assert.equal(account.code_hash, null);
});

test('sign-in refusals: wrong password and unknown address read the same; unverified is told to verify', async (t) => {
  const { site, data } = await freshSite(t);
  await register(site, 'verified@example.com', 'secret-1');
  await verify(site, codeFromOutbox(data, 'verified@example.com'));
  await register(site, 'pending@example.com', 'secret-2');

  const wrongPassword = errorText(await login(site, 'verified@example.com', 'secret-x'));
  const unknownAddress = errorText(await login(site, 'nobody@example.com', 'secret-1'));
  assert.equal(wrongPassword, messages.badCredentials);
  assert.equal(unknownAddress, wrongPassword);

  const answer = await login(site, 'pending@example.com', 'secret-2');
  assert.equal(errorText(answer), messages.notVerified);
  assert.notEqual(messages.notVerified, messages.badCredentials);
  assert.equal(answer.body.data.login, null);
  // Without the right password an unverified account reads like any other failure.
  assert.equal(errorText(await login(site, 'pending@example.com', 'secret-x')), messages.badCredentials);
});

test('registration rules', async (t) => {
  const { site, data } = await freshSite(t);

  for (const [email, password, expected] of [
    ['someone@example.com', '12345', messages.shortPassword],
    ['someone@example.com', '', messages.shortPassword],
    ['not-an-address', '123456', messages.invalidEmail],
    ['   ', '123456', messages.invalidEmail],
  ]) {
    const answer = await register(site, email, password);
    assert.equal(errorText(answer), expected, `${email} / ${password}`);
    assert.equal(answer.body.data, null);
  }
  assert.deepEqual(fs.readdirSync(path.join(data, 'outbox')), []);

  // Registering an unverified address again is a registration of its own: its own password and
  // its own code, and the older one stays usable until a code is entered.
  await register(site, 'again@example.com', 'first-pass');
  const firstCode = codeFromOutbox(data, 'again@example.com');
  await register(site, 'Again@Example.com', 'second-pass');
  const secondCode = codeFromOutbox(data, 'again@example.com');
  assert.notEqual(secondCode, firstCode);
  assert.equal(fs.readdirSync(path.join(data, 'outbox')).length, 2);
  assert.equal(errorText(await login(site, 'again@example.com', 'first-pass')), messages.notVerified);
  assert.equal(errorText(await login(site, 'again@example.com', 'second-pass')), messages.notVerified);
  assert.equal(errorText(await login(site, 'again@example.com', 'third-pass')), messages.badCredentials);
  assert.equal((await verify(site, firstCode)).body.data.verifyAccount.user.email, 'again@example.com');
  assert.ok((await login(site, 'again@example.com', 'first-pass')).body.data.login.accessToken);
  assert.equal(errorText(await login(site, 'again@example.com', 'second-pass')), messages.badCredentials);
  assert.equal(errorText(await verify(site, secondCode)), messages.invalidCode);

  // Once verified, the address cannot be registered again.
  const taken = await register(site, 'again@example.com', 'third-pass');
  assert.equal(errorText(taken), messages.alreadyRegistered);
  assert.ok((await login(site, 'again@example.com', 'first-pass')).body.data.login.accessToken);
});

test('codes expire after 15 minutes', async (t) => {
  const { content, data } = siteFolders(t);

  const now = await startSite(t, { content, data });
  await register(now, 'early@example.com', 'secret-1');
  await register(now, 'late@example.com', 'secret-2');
  await now.stop();

  // The same accounts seen by servers whose clocks run 14 and 16 minutes ahead.
  const later = await startSite(t, { content, data, env: { QUENDRA_SITE_NOW_OFFSET_MS: String(14 * MINUTE) } });
  const early = await verify(later, codeFromOutbox(data, 'early@example.com'));
  assert.equal(early.body.data.verifyAccount.user.email, 'early@example.com');
  await later.stop();

  const tooLate = await startSite(t, { content, data, env: { QUENDRA_SITE_NOW_OFFSET_MS: String(16 * MINUTE) } });
  const late = await verify(tooLate, codeFromOutbox(data, 'late@example.com'));
  assert.equal(errorText(late), messages.expiredCode);
  assert.equal(late.body.data.verifyAccount, null);
  assert.equal(errorText(await login(tooLate, 'late@example.com', 'secret-2')), messages.notVerified);

  // Registering again sends a fresh code that works.
  await register(tooLate, 'late@example.com', 'secret-2');
  const fresh = await verify(tooLate, codeFromOutbox(data, 'late@example.com'));
  assert.equal(fresh.body.data.verifyAccount.user.email, 'late@example.com');
});

test('five failed codes lock verification for this client for 15 minutes', async (t) => {
  const { content, data } = siteFolders(t);

  const site = await startSite(t, { content, data });
  await register(site, 'guess@example.com', 'secret-1');
  const code = codeFromOutbox(data, 'guess@example.com');

  for (const wrong of [otherCode(code), 'abc', '', '1234567']) {
    assert.equal(errorText(await verify(site, wrong)), messages.invalidCode, `attempt ${JSON.stringify(wrong)}`);
  }
  // A fifth try is still taken; the right code passes and does not count as a failure.
  await register(site, 'other@example.com', 'secret-2');
  assert.ok((await verify(site, codeFromOutbox(data, 'other@example.com'))).body.data.verifyAccount.accessToken);
  assert.equal(errorText(await verify(site, otherCode(code))), messages.invalidCode);

  // After five failures even the right code is refused.
  assert.equal(errorText(await verify(site, code)), messages.tooManyAttempts);
  assert.equal(errorText(await login(site, 'guess@example.com', 'secret-1')), messages.notVerified);
  await site.stop();

  // Once the failures are older than 15 minutes the client may try again (with a fresh code, as
  // the old one has expired by then).
  const later = await startSite(t, { content, data, env: { QUENDRA_SITE_NOW_OFFSET_MS: String(16 * MINUTE) } });
  await register(later, 'guess@example.com', 'secret-1');
  const fresh = await verify(later, codeFromOutbox(data, 'guess@example.com'));
  assert.equal(fresh.body.data.verifyAccount.user.email, 'guess@example.com');
});

test('requests the API cannot take get a status above 399 and an error text', async (t) => {
  const { site } = await freshSite(t);
  const endpoint = `${site.url}/api/core/graphql`;
  const json = { 'Content-Type': 'application/json' };
  const cases = [
    ['GET', { method: 'GET' }, 405],
    ['body not JSON', { method: 'POST', headers: json, body: '{"query": ' }, 400],
    ['array body', { method: 'POST', headers: json, body: '[]' }, 400],
    ['no query', { method: 'POST', headers: json, body: '{"variables": {}}' }, 400],
    ['query not a text', { method: 'POST', headers: json, body: '{"query": 5}' }, 400],
    ['variables not an object', { method: 'POST', headers: json, body: '{"query": "{ ping }", "variables": [1]}' }, 400],
    ['text/plain', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: '{"query": "{ ping }"}' }, 415],
    ['no content type', { method: 'POST', body: new Blob(['{"query": "{ ping }"}']) }, 415],
  ];
  for (const [name, init, status] of cases) {
    const response = await fetch(endpoint, init);
    assert.equal(response.status, status, name);
    const body = await response.json();
    assert.equal(typeof body.error, 'string', name);
    assert.ok(body.error.length > 0, name);
  }

  // A charset parameter is fine.
  const withCharset = await fetch(endpoint, {
    method: 'POST', headers: { 'Content-Type': 'application/json; charset=utf-8' }, body: '{"query": "{ ping }"}',
  });
  assert.deepEqual(await withCharset.json(), { data: { ping: true } });

  // Documents that do not fit the schema are GraphQL errors with status 200.
  for (const query of ['mutation { login(email: "a@b.c") { accessToken } }', '{ nothing }', 'mutation {']) {
    const answer = await graphqlCall(site, query, {});
    assert.equal(answer.status, 200, query);
    assert.ok(answer.body.errors.length > 0 && typeof answer.body.errors[0].message === 'string', query);
    assert.equal(answer.body.data, undefined, query);
  }
  // A variable of the wrong type too.
  const badVariable = await graphqlCall(site, documents.verify, { code: 123456 });
  assert.equal(badVariable.status, 200);
  assert.ok(badVariable.body.errors.length > 0);
});

const mailLines = (site) => site.lines.filter((line) => line.startsWith('mail to '));
const outboxNames = (data) => fs.readdirSync(path.join(data, 'outbox')).sort();

test('at most five codes per address an hour; the sixth registration is refused and mails nothing', async (t) => {
  const { content, data } = siteFolders(t);
  const site = await startSite(t, { content, data });

  const codes = [];
  for (const address of ['busy@example.com', 'window@example.com']) {
    for (let i = 1; i <= 5; i++) {
      const answer = await register(site, address, `password-${i}`);
      assert.equal(answer.body.errors, undefined, `${address} #${i}`);
      if (address === 'busy@example.com') codes.push(codeFromOutbox(data, address));
    }
  }
  const mailsBefore = outboxNames(data);
  assert.equal(mailsBefore.length, 10);

  const refused = await register(site, 'Busy@Example.com', 'password-6');
  assert.equal(errorText(refused), messages.tooManyCodes);
  assert.equal(refused.body.data, null);
  assert.deepEqual(outboxNames(data), mailsBefore);
  // Another address is not held back; its mail line comes after any line the refusal could have printed.
  await register(site, 'other@example.com', 'password-1');
  await site.waitForLine((line) => line.startsWith('mail to other@example.com: '));
  assert.equal(mailLines(site).length, 11);
  assert.equal(mailLines(site).filter((line) => line.startsWith('mail to busy@example.com: ')).length, 5);

  // The refusal voided nothing: each code stands for its own registration; the one entered
  // decides the password and voids the others.
  assert.equal(new Set(codes).size, 5);
  assert.equal((await verify(site, codes[2])).body.data.verifyAccount.user.email, 'busy@example.com');
  for (const other of [...codes.slice(0, 2), ...codes.slice(3)]) {
    assert.equal(errorText(await verify(site, other)), messages.invalidCode);
  }
  assert.ok((await login(site, 'busy@example.com', 'password-3')).body.data.login.accessToken);
  for (const other of ['password-1', 'password-5']) {
    assert.equal(errorText(await login(site, 'busy@example.com', other)), messages.badCredentials);
  }
  await site.stop();

  // The hour runs from each code sent: still full 59 minutes on, free again after 61.
  for (const [minutes, expectedError] of [[59, messages.tooManyCodes], [61, undefined]]) {
    const later = await startSite(t, { content, data, env: { QUENDRA_SITE_NOW_OFFSET_MS: String(minutes * MINUTE) } });
    const answer = await register(later, 'window@example.com', 'password-7');
    if (expectedError) assert.equal(errorText(answer), expectedError, `${minutes} minutes`);
    else assert.equal(answer.body.errors, undefined, `${minutes} minutes`);
    await later.stop();
  }
  assert.equal(outboxNames(data).length, 12);
});

test('any valid address fits the outbox; a mail that cannot be written leaves the database as it was', async (t) => {
  const { content, data } = siteFolders(t);
  const site = await startSite(t, { content, data });
  const outbox = path.join(data, 'outbox');

  const longAddress = `${'l'.repeat(64)}@${'d'.repeat(63)}.${'o'.repeat(63)}.${'n'.repeat(53)}.example`;
  assert.equal(longAddress.length, 254);
  const answer = await register(site, longAddress.toUpperCase(), 'secret-1');
  assert.equal(answer.body.errors, undefined);
  const line = await site.waitForLine((text) => text.startsWith(`mail to ${longAddress}: `));
  const [, code, name] = /^mail to \S+: Code: (\d{6}) \(outbox\/([^/]+)\)$/.exec(line);
  assert.deepEqual(outboxNames(data), [name]);
  assert.ok(name.length < 80, name);
  assert.equal(codeFromOutbox(data, longAddress), code);

  const db = new Database(path.join(data, 'accounts.sqlite3'), { readonly: true });
  t.after(() => db.close());
  const snapshot = () => ({
    accounts: db.prepare('SELECT email, password, verified, code_hash, code_expires_at FROM accounts ORDER BY id').all(),
    registrations: db.prepare('SELECT email, password, code_hash, code_expires_at, client FROM registrations ORDER BY id').all(),
    codesSent: db.prepare('SELECT email, client, at FROM codes_sent ORDER BY rowid').all(),
  });
  const before = snapshot();

  // The outbox replaced by a file: neither a new account nor a new code for a known one.
  fs.rmSync(outbox, { recursive: true });
  fs.writeFileSync(outbox, 'not a folder');
  for (const [email, password] of [['new@example.com', 'secret-2'], [longAddress, 'secret-3']]) {
    const failed = await register(site, email, password);
    assert.equal(errorText(failed), 'Internal server error', email);
    assert.deepEqual(snapshot(), before, email);
  }
  assert.equal(errorText(await login(site, 'new@example.com', 'secret-2')), messages.badCredentials);

  // With a folder back, the address registers as new, and the earlier code still works.
  fs.rmSync(outbox);
  assert.equal((await register(site, 'new@example.com', 'secret-2')).body.errors, undefined);
  assert.equal((await verify(site, codeFromOutbox(data, 'new@example.com'))).body.data.verifyAccount.user.email, 'new@example.com');
  assert.ok((await login(site, 'new@example.com', 'secret-2')).body.data.login.accessToken);
  assert.equal((await verify(site, code)).body.data.verifyAccount.user.email, longAddress);
  assert.ok((await login(site, longAddress, 'secret-1')).body.data.login.accessToken);
});

test('a database made before pending registrations opens: a code decides which password counts', async (t) => {
  for (const entered of ['old', 'new']) {
    const { content, data } = siteFolders(t);
    fs.mkdirSync(data);
    const salt = crypto.randomBytes(16);
    const hash = crypto.scryptSync('old-secret', salt, 32, { N: 16384, r: 8, p: 1 });
    const old = new Database(path.join(data, 'accounts.sqlite3'));
    old.exec(`
      CREATE TABLE accounts (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, password TEXT NOT NULL,
        verified INTEGER NOT NULL DEFAULT 0, code_hash TEXT, code_expires_at INTEGER, created_at INTEGER NOT NULL);
      CREATE INDEX accounts_code ON accounts(code_hash);
      CREATE TABLE tokens (token_hash TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id),
        kind TEXT NOT NULL CHECK (kind IN ('access', 'refresh')), created_at INTEGER NOT NULL);
      CREATE TABLE failed_verifications (client TEXT NOT NULL, at INTEGER NOT NULL);
      CREATE TABLE codes_sent (email TEXT NOT NULL, at INTEGER NOT NULL);
    `);
    old.prepare('INSERT INTO accounts (email, password, code_hash, code_expires_at, created_at) VALUES (?, ?, ?, ?, ?)')
      .run('kept@example.com', ['scrypt', 16384, 8, 1, salt.toString('base64url'), hash.toString('base64url')].join('$'),
        sha256('123456'), Date.now() + 10 * MINUTE, Date.now());
    // Five codes sent within the hour, before they were counted per client: a limit of their own.
    for (let i = 0; i < 5; i++) old.prepare('INSERT INTO codes_sent (email, at) VALUES (?, ?)').run('kept@example.com', Date.now());
    old.close();

    const site = await startSite(t, { content, data });
    assert.equal((await register(site, 'kept@example.com', 'new-secret')).body.errors, undefined, entered);
    const code = codeFromOutbox(data, 'kept@example.com');
    assert.notEqual(code, '123456');
    assert.equal(errorText(await login(site, 'kept@example.com', 'old-secret')), messages.notVerified, entered);
    assert.equal(errorText(await login(site, 'kept@example.com', 'new-secret')), messages.notVerified, entered);

    const [right, wrong, voided] = entered === 'old' ? ['old-secret', 'new-secret', code] : ['new-secret', 'old-secret', '123456'];
    assert.equal((await verify(site, entered === 'old' ? '123456' : code)).body.data.verifyAccount.user.email,
      'kept@example.com', entered);
    assert.ok((await login(site, 'kept@example.com', right)).body.data.login.accessToken, entered);
    assert.equal(errorText(await login(site, 'kept@example.com', wrong)), messages.badCredentials, entered);
    assert.equal(errorText(await verify(site, voided)), messages.invalidCode, entered);
  }
});

// Requests from two client addresses: the loopback interface answers on every 127.x.y.z.
const OWNER = '127.0.0.1';
const INTRUDER = '127.0.0.2';

test('whoever registers an address first cannot choose its password; the code entered decides', async (t) => {
  // Who registers first, and whose mailed code the owner enters.
  for (const [first, codeOf] of [[INTRUDER, 'owner'], [OWNER, 'owner'], [INTRUDER, 'intruder']]) {
    const name = `${first} first, ${codeOf}'s code`;
    const { site, data } = await freshSite(t);
    const email = 'owner@example.com';
    const passwords = { owner: 'owner-secret', intruder: 'intruder-secret' };
    const order = first === INTRUDER ? [['intruder', INTRUDER], ['owner', OWNER]] : [['owner', OWNER], ['intruder', INTRUDER]];
    const codes = {};
    for (const [who, from] of order) {
      const answer = await graphqlCall(site, documents.register, { email, password: passwords[who] }, { from });
      assert.equal(answer.body.errors, undefined, `${name}: ${who} registers`);
      codes[who] = codeFromOutbox(data, email);
    }
    assert.notEqual(codes.owner, codes.intruder, name);

    // Entering a code activates the password of the registration it was mailed for, from any client.
    const entered = await graphqlCall(site, documents.verify, { code: codes[codeOf] }, { from: OWNER });
    assert.equal(entered.body.data.verifyAccount.user.email, email, name);
    const other = codeOf === 'owner' ? 'intruder' : 'owner';
    assert.ok((await login(site, email, passwords[codeOf])).body.data.login.accessToken, name);
    assert.equal(errorText(await login(site, email, passwords[other])), messages.badCredentials, name);
    // The other registration is void, and the verified address takes no new one.
    assert.equal(errorText(await graphqlCall(site, documents.verify, { code: codes[other] }, { from: INTRUDER })),
      messages.invalidCode, name);
    assert.equal(errorText(await graphqlCall(site, documents.register, { email, password: 'later-secret' }, { from: INTRUDER })),
      messages.alreadyRegistered, name);
  }
});

test('codes are limited per address and client address: one client cannot lock the owner out', async (t) => {
  const { site, data } = await freshSite(t);
  const email = 'target@example.com';
  for (let i = 1; i <= 5; i++) {
    const answer = await graphqlCall(site, documents.register, { email, password: `intruder-${i}` }, { from: INTRUDER });
    assert.equal(answer.body.errors, undefined, `registration ${i}`);
  }
  const mails = outboxNames(data);
  const refused = await graphqlCall(site, documents.register, { email, password: 'intruder-6' }, { from: INTRUDER });
  assert.equal(errorText(refused), messages.tooManyCodes);
  assert.deepEqual(outboxNames(data), mails);

  // The owner, from another address, still gets a code, and with it the account.
  const owner = await graphqlCall(site, documents.register, { email, password: 'owner-secret' }, { from: OWNER });
  assert.equal(owner.body.errors, undefined);
  assert.equal(outboxNames(data).length, 6);
  const code = codeFromOutbox(data, email);
  assert.equal((await verify(site, code)).body.data.verifyAccount.user.email, email);
  assert.ok((await login(site, email, 'owner-secret')).body.data.login.accessToken);
  for (let i = 1; i <= 5; i++) assert.equal(errorText(await login(site, email, `intruder-${i}`)), messages.badCredentials);
});
