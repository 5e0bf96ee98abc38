// Accounts of the vendor site: registration with an e-mailed 6-digit code, verification,
// password sign-in and opaque tokens. Everything lives in one SQLite file under the data folder;
// the "mail" goes to files in DATA/outbox and to the console.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import Database from 'better-sqlite3';

const scrypt = promisify(crypto.scrypt);

export const CODE_LIFETIME_MS = 15 * 60 * 1000;
export const MAX_FAILED_VERIFICATIONS = 5;
export const CODES_WINDOW_MS = 60 * 60 * 1000;
export const MAX_CODES_PER_WINDOW = 5;
export const MIN_PASSWORD_LENGTH = 6;

const SCRYPT = { N: 16384, r: 8, p: 1, keyLength: 32, saltLength: 16 };

export const messages = Object.freeze({
  badCredentials: 'Incorrect email or password.',
  notVerified: 'Please verify your email address first: enter the 6-digit code we sent you, or register again to get a new code.',
  invalidEmail: 'Enter a valid email address.',
  shortPassword: `Password must be at least ${MIN_PASSWORD_LENGTH} characters.`,
  alreadyRegistered: 'An account with this email address already exists. Sign in instead.',
  invalidCode: 'Invalid verification code.',
  expiredCode: 'This verification code has expired. Register again to get a new code.',
  tooManyAttempts: 'Too many failed verification attempts. Wait 15 minutes, then try again.',
  tooManyCodes: 'Too many verification codes were sent to this address. Wait an hour, then try again.',
});

// An error whose message is meant for the person using the hub.
export class AccountError extends Error {}

export function normaliseEmail(email) {
  return String(email).trim().toLowerCase();
}

function isPlausibleEmail(email) {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email) && email.length <= 254;
}

function sha256(text) {
  return crypto.createHash('sha256').update(text).digest('hex');
}

async function hashPassword(password, salt) {
  const { N, r, p, keyLength } = SCRYPT;
  return scrypt(password, salt, keyLength, { N, r, p });
}

// Stored form: scrypt$N$r$p$salt$hash (salt and hash in base64url).
async function makePasswordRecord(password) {
  const salt = crypto.randomBytes(SCRYPT.saltLength);
  const hash = await hashPassword(password, salt);
  return ['scrypt', SCRYPT.N, SCRYPT.r, SCRYPT.p, salt.toString('base64url'), hash.toString('base64url')].join('$');
}

// Costs the same whether or not the record exists, so timing does not tell which addresses have
// accounts.
async function passwordMatches(record, password) {
  const parts = record ? record.split('$') : null;
  if (!parts || parts.length !== 6 || parts[0] !== 'scrypt') {
    await hashPassword(password, crypto.randomBytes(SCRYPT.saltLength));
    return false;
  }
  const [, N, r, p, saltText, hashText] = parts;
  const expected = Buffer.from(hashText, 'base64url');
  const actual = await scrypt(password, Buffer.from(saltText, 'base64url'), expected.length, {
    N: Number(N), r: Number(r), p: Number(p),
  });
  return crypto.timingSafeEqual(actual, expected);
}

const SCHEMA = `
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password TEXT NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0,
  code_hash TEXT,
  code_expires_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS accounts_code ON accounts(code_hash);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  kind TEXT NOT NULL CHECK (kind IN ('access', 'refresh')),
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS failed_verifications (
  client TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS failed_verifications_client ON failed_verifications(client, at);
CREATE TABLE IF NOT EXISTS codes_sent (
  email TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS registrations (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  password TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  code_expires_at INTEGER NOT NULL,
  client TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS registrations_email ON registrations(email, created_at);
CREATE INDEX IF NOT EXISTS registrations_code ON registrations(code_hash);
`;

// How many pending registrations of one address a sign-in compares its password with (newest
// first), so that many registrations cannot make a sign-in slow.
const PASSWORDS_TRIED_PER_SIGN_IN = MAX_CODES_PER_WINDOW;

export class AccountStore {
  // dataDir: folder for the database and the outbox; now: () => milliseconds;
  // announce: called with one line per mail sent.
  constructor({ dataDir, now = Date.now, announce = () => {} }) {
    this.now = now;
    this.announce = announce;
    this.outbox = path.join(dataDir, 'outbox');
    fs.mkdirSync(this.outbox, { recursive: true });
    this.db = new Database(path.join(dataDir, 'accounts.sqlite3'));
    this.db.pragma('journal_mode = WAL');
    this.db.pragma('busy_timeout = 5000');
    this.db.exec(SCHEMA);
    // Databases made before codes were counted per client address get the column (their codes
    // count for no client).
    const codesSentColumns = this.db.prepare('PRAGMA table_info(codes_sent)').all().map((column) => column.name);
    if (!codesSentColumns.includes('client')) {
      this.db.exec("ALTER TABLE codes_sent ADD COLUMN client TEXT NOT NULL DEFAULT ''");
    }
    this.db.exec('CREATE INDEX IF NOT EXISTS codes_sent_email_client ON codes_sent(email, client, at)');
    this.mailSequence = 0;
  }

  close() {
    this.db.close();
  }

  // Every registration of an address that is not verified yet is a pending registration of its
  // own, with its own password and its own mailed code: the code decides which password becomes
  // the account's, so whoever registers an address first cannot choose the owner's password.
  // Codes are limited per address and client address, so no client can use up an owner's codes.
  async register(emailInput, password, client = 'unknown') {
    const email = normaliseEmail(emailInput);
    if (!isPlausibleEmail(email)) throw new AccountError(messages.invalidEmail);
    if ([...password].length < MIN_PASSWORD_LENGTH) throw new AccountError(messages.shortPassword);
    const existing = this.db.prepare('SELECT verified FROM accounts WHERE email = ?').get(email);
    if (existing?.verified) throw new AccountError(messages.alreadyRegistered);

    // Hashed even when the account exists already, so the answer takes as long either way.
    const record = await makePasswordRecord(password);
    let mailFile = null;
    const sendCode = this.db.transaction(() => {
      // Checked again: another registration may have been verified while the hash was computed.
      const row = this.db.prepare('SELECT verified FROM accounts WHERE email = ?').get(email);
      if (row?.verified) throw new AccountError(messages.alreadyRegistered);
      const now = this.now();
      const windowStart = now - CODES_WINDOW_MS;
      this.db.prepare('DELETE FROM codes_sent WHERE at <= ?').run(windowStart);
      const { sent } = this.db
        .prepare('SELECT COUNT(*) AS sent FROM codes_sent WHERE email = ? AND client = ? AND at > ?')
        .get(email, client, windowStart);
      if (sent >= MAX_CODES_PER_WINDOW) throw new AccountError(messages.tooManyCodes);

      const newCode = this.#unusedCode(now);
      this.db.prepare(`INSERT INTO registrations (email, password, code_hash, code_expires_at, client, created_at)
                       VALUES (?, ?, ?, ?, ?, ?)`)
        .run(email, record, sha256(newCode), now + CODE_LIFETIME_MS, client, now);
      this.db.prepare('INSERT INTO codes_sent (email, client, at) VALUES (?, ?, ?)').run(email, client, now);
      // Last step before the commit: a mail that cannot be written rolls the registration back.
      mailFile = this.#writeMail(email, newCode, now);
      return newCode;
    });

    let code;
    try {
      code = sendCode();
    } catch (error) {
      // The commit itself failed after the mail was written: the mail must not stay either.
      if (mailFile) fs.rmSync(mailFile, { force: true });
      throw error;
    }
    this.announce(`mail to ${email}: Code: ${code} (outbox/${path.basename(mailFile)})`);
    return {
      success: true,
      needsVerification: true,
      message: `We sent a 6-digit code to ${email}. It expires in 15 minutes.`,
    };
  }

  // Failed attempts are counted per client address over the last 15 minutes, because the code is
  // all the request carries: a wrong code cannot be pinned on any one account. A right code makes
  // the password of the registration it was mailed for the account's, and voids every other
  // pending registration of the address.
  verify(codeInput, client) {
    const code = String(codeInput).trim();
    // The transaction returns the failure instead of throwing it, so a recorded failed attempt is
    // committed rather than rolled back.
    const outcome = this.db.transaction(() => {
      const now = this.now();
      const windowStart = now - CODE_LIFETIME_MS;
      const { failures } = this.db
        .prepare('SELECT COUNT(*) AS failures FROM failed_verifications WHERE client = ? AND at > ?')
        .get(client, windowStart);
      if (failures >= MAX_FAILED_VERIFICATIONS) return { error: messages.tooManyAttempts };

      const hash = /^\d{6}$/.test(code) ? sha256(code) : null;
      // Pending registrations, and accounts left unverified by databases made before them.
      const candidates = hash === null ? [] : [
        ...this.db.prepare(`SELECT email, password, code_expires_at, id AS registration FROM registrations
                            WHERE code_hash = ?`).all(hash),
        ...this.db.prepare(`SELECT email, password, code_expires_at, NULL AS registration FROM accounts
                            WHERE verified = 0 AND code_hash = ?`).all(hash),
      ].sort((a, b) => b.code_expires_at - a.code_expires_at);
      const live = candidates.find((row) => row.code_expires_at > now);
      if (!live) {
        if (candidates.length > 0) return { error: messages.expiredCode };
        this.db.prepare('DELETE FROM failed_verifications WHERE at <= ?').run(windowStart);
        this.db.prepare('INSERT INTO failed_verifications (client, at) VALUES (?, ?)').run(client, now);
        return { error: messages.invalidCode };
      }
      const account = this.db.prepare('SELECT id FROM accounts WHERE email = ?').get(live.email);
      let accountId;
      if (account) {
        this.db.prepare(`UPDATE accounts SET password = ?, verified = 1, code_hash = NULL, code_expires_at = NULL
                         WHERE id = ?`).run(live.password, account.id);
        accountId = account.id;
      } else {
        accountId = this.db.prepare('INSERT INTO accounts (email, password, verified, created_at) VALUES (?, ?, 1, ?)')
          .run(live.email, live.password, now).lastInsertRowid;
      }
      this.db.prepare('DELETE FROM registrations WHERE email = ?').run(live.email);
      return { payload: this.#issueTokens(accountId, live.email, now) };
    })();
    if (outcome.error) throw new AccountError(outcome.error);
    return outcome.payload;
  }

  async login(emailInput, password) {
    const email = normaliseEmail(emailInput);
    const row = this.db.prepare('SELECT id, email, password, verified FROM accounts WHERE email = ?').get(email);
    if (row?.verified) {
      if (!(await passwordMatches(row.password, password))) throw new AccountError(messages.badCredentials);
      return this.#issueTokens(row.id, row.email, this.now());
    }
    // Not verified: the right password of any pending registration is told to verify first.
    const pending = this.db
      .prepare('SELECT password FROM registrations WHERE email = ? ORDER BY created_at DESC, id DESC LIMIT ?')
      .all(email, PASSWORDS_TRIED_PER_SIGN_IN)
      .map((registration) => registration.password);
    if (row) pending.push(row.password);
    // At least one hash, so an unknown address costs what a known one does.
    let matches = await passwordMatches(pending[0], password);
    for (const record of pending.slice(1)) {
      if (matches) break;
      matches = await passwordMatches(record, password);
    }
    throw new AccountError(matches ? messages.notVerified : messages.badCredentials);
  }

  #unusedCode(now) {
    const taken = this.db.prepare(`SELECT 1 FROM registrations WHERE code_hash = @hash AND code_expires_at > @now
                                   UNION ALL
                                   SELECT 1 FROM accounts WHERE verified = 0 AND code_hash = @hash AND code_expires_at > @now`);
    for (;;) {
      const code = String(crypto.randomInt(0, 1_000_000)).padStart(6, '0');
      if (!taken.get({ hash: sha256(code), now })) return code;
    }
  }

  #issueTokens(accountId, email, now) {
    const accessToken = crypto.randomBytes(32).toString('base64url');
    const refreshToken = crypto.randomBytes(48).toString('base64url');
    const insert = this.db.prepare('INSERT INTO tokens (token_hash, account_id, kind, created_at) VALUES (?, ?, ?, ?)');
    insert.run(sha256(accessToken), accountId, 'access', now);
    insert.run(sha256(refreshToken), accountId, 'refresh', now);
    return { accessToken, refreshToken, user: { email } };
  }

  // Names carry the send time first (so sorting names sorts by time), then what keeps them apart
  // and short whatever the address: the process, a sequence and a hash of the address. The
  // address itself is only in the "To:" line. Gives the file's path.
  #writeMail(email, code, now) {
    const sent = new Date(now);
    const stamp = sent.toISOString().replace(/[-:]/g, '').replace('.', '');
    this.mailSequence += 1;
    const sequence = String(this.mailSequence).padStart(6, '0');
    const name = `${stamp}-${process.pid}-${sequence}-${sha256(email).slice(0, 12)}.txt`;
    const body = [
      `To: ${email}`,
      'From: Rizavuradir accounts <no-reply@accounts.quendra.example>',
      'Subject: Your Rizavuradir verification code',
      `Date: ${sent.toUTCString()}`,
      '',
      'Enter this code in Quendra Core to confirm your email address.',
      'It expires in 15 minutes.',
      '',
      `Code: ${code}`,
      '',
    ].join('\n');
    // Made again if someone removed it while the server runs.
    fs.mkdirSync(this.outbox, { recursive: true });
    const file = path.join(this.outbox, name);
    let fd = fs.openSync(file, 'wx');
    try {
      fs.writeFileSync(fd, body);
      fs.closeSync(fd);
      fd = null;
    } catch (error) {
      // No half mail is left behind (the name is ours: 'wx' made it).
      if (fd !== null) fs.closeSync(fd);
      fs.rmSync(file, { force: true });
      throw error;
    }
    return file;
  }
}
