import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { publishScript, startSite, tempDir } from '../test-support/site-process.js';

const CATALOG = 'downloads/quendra-core/catalog.json';

function runPublish(args) {
  const result = spawnSync(process.execPath, [publishScript, ...args], { encoding: 'utf8' });
  return { code: result.status, stdout: result.stdout, stderr: result.stderr };
}

function publishOk(args) {
  const result = runPublish(args);
  assert.equal(result.code, 0, result.stderr);
  return result;
}

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Resolves a manifest path the way the hub does: against the catalog's base, which is the site.
function resolve(siteUrl, value) {
  if (value.startsWith('http://') || value.startsWith('https://')) return value;
  return value.startsWith('/') ? `${siteUrl}${value}` : `${siteUrl}/${value}`;
}

function setUp(t) {
  const root = tempDir(t);
  const content = path.join(root, 'content');
  const data = path.join(root, 'data');
  fs.mkdirSync(content);
  const installer = path.join(root, 'Brevanta-Setup-2.1.0.exe');
  fs.writeFileSync(installer, crypto.randomBytes(150_000));
  const icon = path.join(root, 'brevanta.svg');
  fs.writeFileSync(icon, '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>');
  return { root, content, data, installer, icon };
}

for (const [form, style] of [['flat', 'rooted'], ['per-platform', 'bare'], ['per-platform', 'absolute']]) {
  test(`publish writes a ${form} manifest (${style} download URL) whose digest matches the served installer`, async (t) => {
    const { content, data, installer, icon } = setUp(t);
    const site = await startSite(t, { content, data });

    const args = ['--content', content, '--app', 'brevanta', '--version', '2.1.0', '--installer', installer,
      '--form', form, '--download-url-style', style, '--name', 'Brevanta', '--tagline', 'Plans that keep up',
      '--icon', icon, '--registry-guid', '{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1',
      '--executable', 'brevanta.exe', '--search-folder', 'Brevanta', '--search-folder', 'Quendra Labs\\Brevanta'];
    if (style === 'absolute') args.push('--site-url', `${site.url}/`);
    publishOk(args);

    const manifest = readJson(path.join(content, 'downloads/brevanta/latest.json'));
    assert.equal(manifest.version, '2.1.0');
    assert.equal(typeof manifest.published, 'string');
    const release = form === 'flat' ? manifest : manifest.windows;
    if (form === 'per-platform') assert.equal(manifest.downloadUrl, undefined);
    assert.equal(release.filename, 'Brevanta-Setup-2.1.0.exe');
    assert.equal(release.downloadUrl, {
      rooted: '/downloads/brevanta/Brevanta-Setup-2.1.0.exe',
      bare: 'downloads/brevanta/Brevanta-Setup-2.1.0.exe',
      absolute: `${site.url}/downloads/brevanta/Brevanta-Setup-2.1.0.exe`,
    }[style]);
    assert.equal(release.sha256, sha256(fs.readFileSync(installer)));

    // Through the site: the manifest, then the installer it names, as the hub would fetch them.
    const served = await (await fetch(`${site.url}/downloads/brevanta/latest.json`)).json();
    assert.deepEqual(served, manifest);
    const download = await fetch(resolve(site.url, release.downloadUrl));
    assert.equal(download.status, 200);
    assert.equal(sha256(Buffer.from(await download.arrayBuffer())), release.sha256);

    const catalog = readJson(path.join(content, CATALOG));
    assert.equal(catalog.version, 1);
    assert.equal('baseUrl' in catalog, false);
    assert.deepEqual(catalog.apps, [{
      id: 'brevanta',
      name: 'Brevanta',
      tagline: 'Plans that keep up',
      iconPath: '/downloads/brevanta/icon.svg',
      latestManifest: '/downloads/brevanta/latest.json',
      windows: {
        registryGuid: '{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1',
        executable: 'brevanta.exe',
        searchFolders: ['Brevanta', 'Quendra Labs\\Brevanta'],
      },
    }]);
    const iconAnswer = await fetch(resolve(site.url, catalog.apps[0].iconPath));
    assert.equal(iconAnswer.status, 200);
    assert.equal(iconAnswer.headers.get('content-type'), 'image/svg+xml');
  });
}

test('publishing again replaces the manifest and keeps one catalog entry per app', (t) => {
  const { root, content, installer } = setUp(t);
  publishOk(['--content', content, '--app', 'brevanta', '--version', '2.0.0', '--installer', installer, '--name', 'Brevanta']);
  const newer = path.join(root, 'Brevanta-Setup-2.1.0-rc.1.exe');
  fs.writeFileSync(newer, 'other bytes');
  publishOk(['--content', content, '--app', 'brevanta', '--version', '2.1.0-rc.1', '--installer', newer, '--name', 'Renamed']);
  publishOk(['--content', content, '--app', 'drennik', '--version', '1.0.0', '--installer', installer]);

  const manifest = readJson(path.join(content, 'downloads/brevanta/latest.json'));
  assert.equal(manifest.version, '2.1.0-rc.1');
  assert.equal(manifest.sha256, sha256(Buffer.from('other bytes')));
  const apps = readJson(path.join(content, CATALOG)).apps;
  assert.deepEqual(apps.map((entry) => [entry.id, entry.name]), [['brevanta', 'Brevanta'], ['drennik', 'drennik']]);
});

test('hub manifest, coming-soon and catalog-only entries', async (t) => {
  const { root, content, data, installer } = setUp(t);
  const site = await startSite(t, { content, data });

  // The hub's own release: a manifest beside the catalog, and no entry in it.
  const hubInstaller = path.join(root, 'QuendraCore-Setup-9.9.0.exe');
  fs.writeFileSync(hubInstaller, 'hub');
  publishOk(['--content', content, '--app', 'quendra-core', '--version', '9.9.0', '--installer', hubInstaller, '--no-catalog']);
  assert.equal(fs.existsSync(path.join(content, CATALOG)), false);
  const hub = await (await fetch(`${site.url}/downloads/quendra-core/latest.json`)).json();
  assert.equal(hub.version, '9.9.0');
  assert.equal(hub.sha256, sha256(Buffer.from('hub')));

  publishOk(['--content', content, '--app', 'ostrel', '--name', 'Ostrel', '--coming-soon', '--icon-url', '/downloads/ostrel/none.svg']);
  publishOk(['--content', content, '--app', 'kalmora', '--name', 'Kalmora', '--catalog-only']);
  publishOk(['--content', content, '--app', 'later', '--coming-soon', '--version', '0.9.0', '--installer', installer]);

  const apps = readJson(path.join(content, CATALOG)).apps;
  assert.deepEqual(apps, [
    { id: 'ostrel', name: 'Ostrel', iconPath: '/downloads/ostrel/none.svg', comingSoon: true },
    { id: 'kalmora', name: 'Kalmora', latestManifest: '/downloads/kalmora/latest.json' },
    { id: 'later', name: 'later', latestManifest: '/downloads/later/latest.json', comingSoon: true },
  ]);
  assert.equal((await fetch(`${site.url}/downloads/kalmora/latest.json`)).status, 404);
  assert.equal((await fetch(`${site.url}/downloads/ostrel/latest.json`)).status, 404);
  assert.equal((await fetch(`${site.url}/downloads/later/latest.json`)).status, 200);
});

test('publish refuses incomplete or unsafe requests', (t) => {
  const { root, content, installer } = setUp(t);
  for (const [args, code] of [
    [['--content', content, '--app', 'x', '--version', '1.0.0'], 2],
    [['--content', content, '--app', 'x', '--installer', installer], 2],
    [['--content', content, '--app', '../x', '--version', '1.0.0', '--installer', installer], 2],
    [['--content', content, '--app', 'x', '--version', '1.0.0', '--installer', installer, '--form', 'mac'], 2],
    [['--content', content, '--app', 'x', '--version', '1.0.0', '--installer', installer, '--download-url-style', 'absolute'], 2],
    [['--content', content, '--app', 'x', '--version', '1.0.0', '--installer', installer, '--bogus'], 2],
    [['--content', content, '--app', 'x', '--coming-soon', '--no-catalog'], 2],
    [['--content', content, '--app', 'x', '--version', '1.0.0', '--installer', path.join(root, 'missing.exe')], 1],
  ]) {
    const result = runPublish(args);
    assert.equal(result.code, code, `${args.join(' ')}: ${result.stderr}`);
    assert.ok(result.stderr.length > 0);
  }
  assert.equal(fs.existsSync(path.join(root, 'x')), false);
  assert.equal(fs.existsSync(path.join(content, 'downloads', 'x')), false);
  assert.equal(fs.existsSync(path.join(content, CATALOG)), false);
});

const DEMO_KEY = path.join(path.dirname(publishScript), '..', 'demo', 'keys', 'demo-release.key');
const DEMO_PUBLIC = path.join(path.dirname(publishScript), '..', 'demo', 'keys', 'demo-release.pub');

// What the real minisign program says of a signature: exit code and output.
function minisignVerify(file, publicKeyFile, extra = []) {
  const result = spawnSync('minisign', ['-V', '-p', publicKeyFile, '-m', file, ...extra], { encoding: 'utf8' });
  assert.notEqual(result.error?.code, 'ENOENT', 'minisign is needed (scripts/install-deps.sh installs it)');
  return { code: result.status, out: result.stdout + result.stderr };
}

for (const [form, legacy] of [['flat', false], ['per-platform', false], ['flat', true]]) {
  test(`publish signs a ${form} manifest${legacy ? ' in the legacy form' : ''} so that minisign -V accepts it`, async (t) => {
    const { root, content, data, installer } = setUp(t);
    const site = await startSite(t, { content, data });
    const args = ['--content', content, '--app', 'brevanta', '--version', '2.1.0-rc.1+7', '--installer', installer,
      '--form', form, '--sign-key', DEMO_KEY, '--timestamp', '1700000000'];
    if (legacy) args.push('--legacy-signature');
    publishOk(args);

    const manifest = path.join(content, 'downloads/brevanta/latest.json');
    const lines = fs.readFileSync(`${manifest}.minisig`, 'utf8').split('\n');
    assert.equal(lines[2], 'trusted comment: app=brevanta version=2.1.0-rc.1+7 timestamp=1700000000');
    // "RU" is base64 for "ED": a prehashed signature; "RW" for "Ed": a legacy one.
    assert.equal(lines[1].slice(0, 2), legacy ? 'RW' : 'RU');
    const verified = minisignVerify(manifest, DEMO_PUBLIC);
    assert.equal(verified.code, 0, verified.out);
    assert.match(verified.out, /Trusted comment: app=brevanta version=2\.1\.0-rc\.1\+7 timestamp=1700000000/);
    // minisign's -H takes prehashed signatures only.
    assert.equal(minisignVerify(manifest, DEMO_PUBLIC, ['-H']).code, legacy ? 1 : 0);

    // What the site serves is what was signed: the served bytes verify too.
    const served = path.join(root, 'served.json');
    fs.writeFileSync(served, Buffer.from(await (await fetch(`${site.url}/downloads/brevanta/latest.json`)).arrayBuffer()));
    fs.writeFileSync(`${served}.minisig`,
      Buffer.from(await (await fetch(`${site.url}/downloads/brevanta/latest.json.minisig`)).arrayBuffer()));
    assert.equal(minisignVerify(served, DEMO_PUBLIC).code, 0);

    // One changed byte, and minisign refuses it.
    fs.writeFileSync(manifest, fs.readFileSync(manifest, 'utf8').replace('2.1.0-rc.1+7', '2.1.0-rc.1+8'));
    assert.equal(minisignVerify(manifest, DEMO_PUBLIC).code, 1);
  });
}

test('a key of minisign\'s own signs for the publish tool, and another key does not verify', (t) => {
  const { root, content, installer } = setUp(t);
  const made = spawnSync('minisign', ['-G', '-W', '-p', path.join(root, 'k.pub'), '-s', path.join(root, 'k.key')], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  publishOk(['--content', content, '--app', 'quendra-core', '--version', '9.9.0', '--installer', installer,
    '--no-catalog', '--sign-key', path.join(root, 'k.key')]);
  const manifest = path.join(content, 'downloads/quendra-core/latest.json');
  assert.equal(minisignVerify(manifest, path.join(root, 'k.pub')).code, 0);
  assert.match(fs.readFileSync(`${manifest}.minisig`, 'utf8'), /\ntrusted comment: app=quendra-core version=9\.9\.0 timestamp=\d+\n/);
  assert.equal(minisignVerify(manifest, DEMO_PUBLIC).code, 1);
});

test('publishing without a key leaves no signature of an earlier release behind', (t) => {
  const { content, installer } = setUp(t);
  publishOk(['--content', content, '--app', 'brevanta', '--version', '2.0.0', '--installer', installer, '--sign-key', DEMO_KEY]);
  const signature = path.join(content, 'downloads/brevanta/latest.json.minisig');
  assert.equal(fs.existsSync(signature), true);
  publishOk(['--content', content, '--app', 'brevanta', '--version', '2.1.0', '--installer', installer]);
  assert.equal(fs.existsSync(signature), false);
});

test('publish refuses what it cannot sign', (t) => {
  const { root, content, installer } = setUp(t);
  const encrypted = path.join(root, 'encrypted.key');
  // The same key with a key derivation named: what a password-protected key file says.
  const lines = fs.readFileSync(DEMO_KEY, 'utf8').split('\n');
  const raw = Buffer.from(lines[1], 'base64');
  raw.write('Sc', 2, 'latin1');
  fs.writeFileSync(encrypted, `${lines[0]}\n${raw.toString('base64')}\n`);
  const notAKey = path.join(root, 'not-a-key');
  fs.writeFileSync(notAKey, 'untrusted comment: nothing\nAAAA\n');
  const base = ['--content', content, '--app', 'brevanta', '--installer', installer];
  for (const [args, code, message] of [
    [[...base, '--version', '2.1.0', '--sign-key', encrypted], 1, /encrypted with a password/],
    [[...base, '--version', '2.1.0', '--sign-key', notAKey], 1, /not a minisign secret key/],
    [[...base, '--version', '2.1.0 beta', '--sign-key', DEMO_KEY], 2, /white space/],
    [[...base, '--version', '2.1.0', '--sign-key', DEMO_KEY, '--timestamp', 'now'], 2, /whole seconds/],
    [[...base, '--version', '2.1.0', '--timestamp', '5'], 2, /need --sign-key/],
  ]) {
    const result = runPublish(args);
    assert.equal(result.code, code, `${args.join(' ')}: ${result.stderr}`);
    assert.match(result.stderr, message);
  }
  assert.equal(fs.existsSync(path.join(content, 'downloads/brevanta/latest.json')), false);
});
