// Writes src/lib/commands.generated.ts from the command catalogue (src/app/command_catalogue.json):
// every command the page may call with its argument and result types, and the types they use.
// Runs before every type check, build and test of the page; the output is not committed.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const cataloguePath = join(here, '../../src/app/command_catalogue.json');
const outPath = join(here, '../src/lib/commands.generated.ts');

const catalogue = JSON.parse(readFileSync(cataloguePath, 'utf8'));
const scalars = {
  flag: 'boolean',
  text: 'string',
  i64: 'number',
  u64: 'number',
  f32: 'number',
  f64: 'number',
  null: 'null',
  unknown: 'unknown',
};

function fail(message) {
  console.error(`command catalogue: ${message}`);
  process.exit(1);
}

// A catalogue type as TypeScript; `nullable` is set for `T?`.
function parse(spec, where) {
  let t = spec;
  let nullable = false;
  if (t.endsWith('?')) {
    nullable = true;
    t = t.slice(0, -1);
  }
  let list = false;
  if (t.endsWith('[]')) {
    list = true;
    t = t.slice(0, -2);
  }
  let ts = scalars[t];
  if (ts === undefined) {
    if (!(t in catalogue.types)) fail(`${where} uses the unknown type ${spec}`);
    ts = t;
  }
  if (list) ts = /^\w+$/.test(ts) ? `${ts}[]` : `Array<${ts}>`;
  if (nullable) ts = `${ts} | null`;
  return { ts, nullable };
}

function member(key, spec, where, pageType) {
  const { ts, nullable } = parse(spec, where);
  const type = pageType ? parse(pageType, where).ts + (nullable ? ' | null' : '') : ts;
  return `${key}${nullable ? '?' : ''}: ${type}`;
}

const out = [
  '// Generated from src/app/command_catalogue.json by scripts/generate-commands.mjs; do not edit.',
  '',
];

for (const [name, def] of Object.entries(catalogue.types)) {
  if (def.enum) {
    out.push(`export type ${name} =\n${def.enum.map((t) => `  | '${t}'`).join('\n')};`, '');
  } else if (def.record) {
    out.push(`export interface ${name} {`);
    for (const [key, spec] of def.record) out.push(`  ${member(key, spec, name)};`);
    out.push('}', '');
  } else if (def.alias) {
    out.push(`export type ${name} = ${parse(def.alias, name).ts};`, '');
  } else {
    fail(`type ${name} is neither an enum, a record nor an alias`);
  }
}

out.push('/** Command name → [arguments, result], one entry per catalogued command. */');
out.push('export interface CommandMap {');
for (const row of catalogue.commands) {
  const args = row.args.map(([key, spec, pageType]) => member(key, spec, row.name, pageType));
  const argsType = args.length ? `{ ${args.join('; ')} }` : 'Record<string, never>';
  out.push(`  ${row.name}: [${argsType}, ${parse(row.result, row.name).ts}];`);
}
out.push('}', '');
out.push('/** Every catalogued command, in catalogue order. */');
out.push('export const commandNames = [');
for (const row of catalogue.commands) out.push(`  '${row.name}',`);
out.push('] as const satisfies ReadonlyArray<keyof CommandMap>;', '');

const text = out.join('\n');
// Leave the file alone when nothing changed, so watchers and stamps stay quiet.
if (!existsSync(outPath) || readFileSync(outPath, 'utf8') !== text) writeFileSync(outPath, text);
