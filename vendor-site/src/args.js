// Small command-line reader shared by the server and the publish tool.
// `options` maps a flag name (without "--") to "string", "number", "boolean" or "list".

export class UsageError extends Error {}

export function parseArgs(argv, options) {
  const out = {};
  for (const [name, kind] of Object.entries(options)) {
    if (kind === 'boolean') out[name] = false;
    else if (kind === 'list') out[name] = [];
  }
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (!arg.startsWith('--')) throw new UsageError(`unexpected argument: ${arg}`);
    let name = arg.slice(2);
    let value;
    const eq = name.indexOf('=');
    if (eq >= 0) {
      value = name.slice(eq + 1);
      name = name.slice(0, eq);
    }
    const kind = options[name];
    if (!kind) throw new UsageError(`unknown option: --${name}`);
    if (kind === 'boolean') {
      if (value !== undefined) throw new UsageError(`--${name} takes no value`);
      out[name] = true;
      continue;
    }
    if (value === undefined) {
      if (i + 1 >= argv.length) throw new UsageError(`--${name} needs a value`);
      value = argv[++i];
    }
    if (kind === 'number') {
      if (!/^\d+$/.test(value)) throw new UsageError(`--${name} needs a whole number, got "${value}"`);
      out[name] = Number(value);
    } else if (kind === 'list') {
      out[name].push(value);
    } else {
      out[name] = value;
    }
  }
  return out;
}

export function requireArgs(args, names) {
  for (const name of names) {
    if (args[name] === undefined || args[name] === '') throw new UsageError(`--${name} is required`);
  }
}
