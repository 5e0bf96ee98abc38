#!/usr/bin/env node
// Publishes a release of an app into a content folder of the vendor site: copies the installer
// to downloads/ID/, writes downloads/ID/latest.json with the installer's SHA-256 (signed into
// latest.json.minisig with a minisign secret key when one is given) and adds the app to
// downloads/quendra-core/catalog.json when the catalog does not list it yet.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { pipeline } from 'node:stream/promises';
import { fileURLToPath } from 'node:url';
import { parseArgs, requireArgs, UsageError } from './args.js';
import { readSecretKey, releaseComment, signDetached } from './minisign.js';

const USAGE = `usage: node vendor-site/src/publish.js --content DIR --app ID --version V --installer FILE
       [--name NAME] [--tagline T] [--icon FILE | --icon-url URL] [--form flat|per-platform]
       [--registry-guid G] [--executable E --search-folder F ...]
       [--download-url-style rooted|bare|absolute [--site-url URL]]
       [--no-catalog] [--coming-soon] [--catalog-only]
       [--sign-key FILE [--timestamp SECONDS] [--legacy-signature]]`;

export const CATALOG_PATH = 'downloads/quendra-core/catalog.json';

const OPTIONS = {
  content: 'string',
  app: 'string',
  version: 'string',
  installer: 'string',
  name: 'string',
  tagline: 'string',
  icon: 'string',
  'icon-url': 'string',
  form: 'string',
  'registry-guid': 'string',
  executable: 'string',
  'search-folder': 'list',
  'download-url-style': 'string',
  'site-url': 'string',
  'no-catalog': 'boolean',
  'coming-soon': 'boolean',
  'catalog-only': 'boolean',
  'sign-key': 'string',
  timestamp: 'string',
  'legacy-signature': 'boolean',
};

function writeAtomically(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, bytes);
  fs.renameSync(temporary, file);
}

const jsonText = (value) => `${JSON.stringify(value, null, 2)}\n`;
const writeJsonAtomically = (file, value) => writeAtomically(file, jsonText(value));

async function copyWithDigest(source, target) {
  const temporary = `${target}.${process.pid}.tmp`;
  const hash = crypto.createHash('sha256');
  await pipeline(
    fs.createReadStream(source),
    async function* digest(chunks) {
      for await (const chunk of chunks) {
        hash.update(chunk);
        yield chunk;
      }
    },
    fs.createWriteStream(temporary),
  );
  fs.renameSync(temporary, target);
  return hash.digest('hex');
}

function downloadUrlFor(style, siteUrl, urlPath) {
  switch (style) {
    case 'rooted': return `/${urlPath}`;
    case 'bare': return urlPath;
    case 'absolute': return `${siteUrl.replace(/\/$/, '')}/${urlPath}`;
    default: throw new UsageError(`--download-url-style must be rooted, bare or absolute, not "${style}"`);
  }
}

function checkOptions(args) {
  requireArgs(args, ['content', 'app']);
  if (!/^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(args.app)) {
    throw new UsageError('--app must be letters, digits, ".", "_" or "-" (it becomes a folder name)');
  }
  const writesManifest = !args['coming-soon'] && !args['catalog-only'];
  if (writesManifest || args.installer !== undefined) requireArgs(args, ['version', 'installer']);
  if (args['no-catalog'] && !writesManifest) throw new UsageError('--no-catalog leaves nothing to publish here');
  if (args.icon && args['icon-url']) throw new UsageError('give --icon or --icon-url, not both');
  args.form ??= 'flat';
  if (args.form !== 'flat' && args.form !== 'per-platform') throw new UsageError('--form must be flat or per-platform');
  args['download-url-style'] ??= 'rooted';
  if (args['download-url-style'] === 'absolute') requireArgs(args, ['site-url']);
  downloadUrlFor(args['download-url-style'], args['site-url'] ?? '', '');
  if (args['sign-key'] === undefined) {
    if (args.timestamp !== undefined || args['legacy-signature']) throw new UsageError('--timestamp and --legacy-signature need --sign-key');
  } else {
    if (args.timestamp !== undefined && !/^\d{1,18}$/.test(args.timestamp)) {
      throw new UsageError(`--timestamp must be whole seconds, not "${args.timestamp}"`);
    }
    // The trusted comment is space-separated fields on one line.
    if (args.version !== undefined && /[\s\x00-\x1f\x7f]/.test(args.version)) throw new UsageError('--version must hold no white space or control character to be signed');
  }
}

export async function publish(args) {
  checkOptions(args);
  for (const file of [args.installer, args.icon]) {
    if (file !== undefined && !fs.statSync(file, { throwIfNoEntry: false })?.isFile()) throw new Error(`${file} is not a file`);
  }
  const content = path.resolve(args.content);
  const appFolder = `downloads/${args.app}`;
  const appDir = path.join(content, appFolder);
  fs.mkdirSync(appDir, { recursive: true });
  const done = [];
  const signingKey = args['sign-key'] === undefined ? null : readSecretKey(args['sign-key']);

  if (args.installer !== undefined) {
    const filename = path.basename(args.installer);
    const sha256 = await copyWithDigest(args.installer, path.join(appDir, filename));
    const release = {
      downloadUrl: downloadUrlFor(args['download-url-style'], args['site-url'], `${appFolder}/${filename}`),
      filename,
      sha256,
    };
    const manifest = args.form === 'flat'
      ? { version: args.version, ...release, published: new Date().toISOString() }
      : { version: args.version, published: new Date().toISOString(), windows: release };
    const manifestBytes = Buffer.from(jsonText(manifest));
    if (signingKey) {
      const timestamp = args.timestamp ?? String(Math.floor(Date.now() / 1000));
      const comment = releaseComment(args.app, args.version, timestamp);
      const signature = signDetached(manifestBytes, signingKey, comment, {
        prehashed: !args['legacy-signature'],
        untrustedComment: `release manifest of ${args.app} ${args.version}`,
      });
      writeAtomically(path.join(appDir, 'latest.json.minisig'), signature);
      done.push(`${appFolder}/latest.json.minisig: key ${signingKey.keyIdText}, "${comment}"`);
    } else {
      // A signature of an earlier release would not sign this manifest.
      fs.rmSync(path.join(appDir, 'latest.json.minisig'), { force: true });
    }
    writeAtomically(path.join(appDir, 'latest.json'), manifestBytes);
    done.push(`${appFolder}/latest.json: ${args.version}, ${filename}, sha256 ${sha256}`);
  }

  if (!args['no-catalog']) {
    const catalogFile = path.join(content, CATALOG_PATH);
    const catalog = fs.existsSync(catalogFile)
      ? JSON.parse(fs.readFileSync(catalogFile, 'utf8'))
      : { version: 1, apps: [] };
    catalog.apps ??= [];
    if (catalog.apps.some((entry) => entry.id === args.app)) {
      done.push(`${CATALOG_PATH}: already lists ${args.app}, left as it is`);
    } else {
      const entry = { id: args.app, name: args.name ?? args.app };
      if (args.tagline !== undefined) entry.tagline = args.tagline;
      if (args.icon) {
        const iconName = `icon${path.extname(args.icon).toLowerCase()}`;
        fs.copyFileSync(args.icon, path.join(appDir, iconName));
        entry.iconPath = `/${appFolder}/${iconName}`;
      } else if (args['icon-url'] !== undefined) {
        entry.iconPath = args['icon-url'];
      }
      if (!args['coming-soon'] || args.installer !== undefined) entry.latestManifest = `/${appFolder}/latest.json`;
      if (args['coming-soon']) entry.comingSoon = true;
      const windows = {};
      if (args['registry-guid'] !== undefined) windows.registryGuid = args['registry-guid'];
      if (args.executable !== undefined) windows.executable = args.executable;
      if (args['search-folder'].length > 0) windows.searchFolders = args['search-folder'];
      if (Object.keys(windows).length > 0) entry.windows = windows;
      catalog.apps.push(entry);
      writeJsonAtomically(catalogFile, catalog);
      done.push(`${CATALOG_PATH}: added ${args.app}`);
    }
  }
  return done;
}

async function main() {
  try {
    const args = parseArgs(process.argv.slice(2), OPTIONS);
    for (const line of await publish(args)) process.stdout.write(`${line}\n`);
  } catch (error) {
    if (error instanceof UsageError) {
      process.stderr.write(`${error.message}\n${USAGE}\n`);
      process.exit(2);
    }
    process.stderr.write(`publish: ${error.message}\n`);
    process.exit(1);
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
