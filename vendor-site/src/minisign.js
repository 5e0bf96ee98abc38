// Detached signatures in minisign's format, made with Node's own Ed25519 and BLAKE2b-512, from a
// minisign secret key file that is not encrypted (made with `minisign -G -W`).

import crypto from 'node:crypto';
import fs from 'node:fs';

const UNTRUSTED = 'untrusted comment: ';
const TRUSTED = 'trusted comment: ';
// An Ed25519 private key is this DER prefix followed by its 32 secret bytes (RFC 8410).
const PKCS8_ED25519_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

// Layout of the decoded secret key line: algorithm "Ed", key derivation algorithm (two zero bytes
// when not encrypted), checksum algorithm, salt, two limits, then key id, secret key, checksum.
const SECRET_KEY_SIZE = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
const KEY_ID_AT = 54;
const SECRET_AT = 62;

// The key id as minisign prints it: the 8 bytes as a little-endian number in hexadecimal.
export function keyIdText(keyId) {
  return Buffer.from(keyId).reverse().toString('hex').toUpperCase();
}

export function readSecretKey(file) {
  const lines = fs.readFileSync(file, 'utf8').split(/\r?\n/);
  const raw = Buffer.from(lines[1] ?? '', 'base64');
  if (!lines[0].startsWith(UNTRUSTED) || raw.length !== SECRET_KEY_SIZE || raw.subarray(0, 2).toString('latin1') !== 'Ed') {
    throw new Error(`${file} is not a minisign secret key`);
  }
  if (raw[2] !== 0 || raw[3] !== 0) {
    throw new Error(`${file} is encrypted with a password; sign with minisign itself, or use a key made with minisign -G -W`);
  }
  const keyId = raw.subarray(KEY_ID_AT, KEY_ID_AT + 8);
  const secretBytes = raw.subarray(SECRET_AT, SECRET_AT + 32);
  const publicKey = raw.subarray(SECRET_AT + 32, SECRET_AT + 64);
  const privateKey = crypto.createPrivateKey({ key: Buffer.concat([PKCS8_ED25519_PREFIX, secretBytes]), format: 'der', type: 'pkcs8' });
  const derived = crypto.createPublicKey(privateKey).export({ format: 'der', type: 'spki' }).subarray(-32);
  if (!derived.equals(publicKey)) throw new Error(`${file} is damaged: its secret and public halves do not match`);
  return { keyId: Buffer.from(keyId), keyIdText: keyIdText(keyId), privateKey, publicKey: Buffer.from(publicKey) };
}

// The base64 line of the matching public key file.
export function publicKeyLine(key) {
  return Buffer.concat([Buffer.from('Ed', 'latin1'), key.keyId, key.publicKey]).toString('base64');
}

// The trusted comment the hub requires of a release manifest's signature.
export function releaseComment(app, version, timestamp) {
  return `app=${app} version=${version} timestamp=${timestamp}`;
}

// A .minisig file for `message`: prehashed (BLAKE2b-512, minisign's default) or legacy.
export function signDetached(message, key, trustedComment, { prehashed = true, untrustedComment = 'signature' } = {}) {
  if (/[\r\n]/.test(trustedComment) || /[\r\n]/.test(untrustedComment)) throw new Error('a comment must be one line');
  const signed = prehashed ? crypto.createHash('blake2b512').update(message).digest() : message;
  const signature = crypto.sign(null, signed, key.privateKey);
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trustedComment, 'utf8')]), key.privateKey);
  const line = Buffer.concat([Buffer.from(prehashed ? 'ED' : 'Ed', 'latin1'), key.keyId, signature]).toString('base64');
  return `${UNTRUSTED}${untrustedComment}\n${line}\n${TRUSTED}${trustedComment}\n${global.toString('base64')}\n`;
}
