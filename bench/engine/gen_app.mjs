// Writes a deterministic React + TypeScript app of a given number of modules
// into a directory: feature folders of components (.tsx), utilities (.ts) and
// stylesheets (.css) that import each other, an index per feature, src/App.tsx
// and the entry src/main.tsx. Imports stay inside a folder or go down into a
// feature's index, so every file is reached under one path.
// Usage: node gen_app.mjs <project dir> [modules = 5000] [node_modules dir holding react]
import fs from "node:fs";
import path from "node:path";

const [dir, countArg, nodeModules] = process.argv.slice(2);
if (!dir) {
  console.error("usage: node gen_app.mjs <project dir> [modules] [node_modules dir]");
  process.exit(2);
}
const total = Number(countArg ?? 5000);
if (!Number.isInteger(total) || total < 10) {
  console.error("gen_app.mjs: the module count must be an integer of at least 10");
  process.exit(2);
}

// A small fixed-seed generator (mulberry32): the same app on every run.
let seed = 0x5eed1234;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (n) => Math.floor(random() * n);
function distinct(count, below) {
  const out = new Set();
  while (out.size < Math.min(count, below)) out.add(pick(below));
  return [...out].sort((a, b) => a - b);
}

const PER_FEATURE = 100; // 1 index, 60 components, 30 utilities, 9 stylesheets
const COMPONENTS = 60, UTILITIES = 30, STYLES = 9;
const features = Math.max(1, Math.ceil((total - 2) / PER_FEATURE));
const src = path.join(dir, "src");
fs.rmSync(src, { recursive: true, force: true });
fs.mkdirSync(src, { recursive: true });

let written = 0;
function write(rel, text) {
  const file = path.join(src, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  ++written;
}

function utility(f, j) {
  const name = `f${f}util${j}`;
  const deps = j === 0 ? [] : distinct(1 + pick(2), j);
  let s = deps.map((k) => `import { f${f}util${k} } from "./util${k}";\n`).join("");
  s += `
export enum ${name.toUpperCase()}_MODE { Idle = ${j}, Busy, Done }

export interface ${name}Options<T> {
  readonly items: T[];
  limit?: number;
  key: (item: T) => string;
}

export class ${name}Cache<T> {
  private readonly entries = new Map<string, T>();
  constructor(private readonly max: number = ${16 + j}) {}
  get(key: string): T | undefined { return this.entries.get(key); }
  set(key: string, value: T): void {
    if (this.entries.size >= this.max) this.entries.delete(this.entries.keys().next().value as string);
    this.entries.set(key, value);
  }
}

export function ${name}<T>(options: ${name}Options<T>): Record<string, T> {
  const out: Record<string, T> = {};
  const limit = options.limit ?? ${10 + pick(90)};
  for (const item of options.items.slice(0, limit)) {
    const key = options.key(item);
    out[key] = item;
  }
`;
  for (const k of deps) s += `  void f${f}util${k}({ items: Object.keys(out), key: (x) => x + "${k}" });\n`;
  s += `  return out;
}

export const ${name}Label = (value: number, unit = "px"): string => \`\${value.toFixed(${pick(4)})}\${unit}\`;
`;
  return s;
}

function stylesheet(f, k) {
  let s = `/* feature ${f}, sheet ${k} */\n`;
  for (let r = 0; r < 6; ++r) {
    s += `.f${f}-s${k}-r${r} {\n  display: flex;\n  margin: ${pick(24)}px ${pick(24)}px;\n  color: #${(pick(0xffffff)).toString(16).padStart(6, "0")};\n`;
    if (r % 3 === 0) s += "  font-weight: bold !important;\n";
    s += `  transition: opacity ${100 + pick(400)}ms ease-in-out;\n}\n`;
    s += `.f${f}-s${k}-r${r}:hover > span { text-decoration: underline; }\n`;
  }
  s += `@media (max-width: ${480 + pick(800)}px) {\n  .f${f}-s${k}-r0 { flex-direction: column; }\n}\n`;
  return s;
}

function component(f, j) {
  const name = `F${f}Comp${j}`;
  const children = j === 0 ? [] : distinct(1 + pick(3), j);
  const utils = distinct(1 + pick(2), UTILITIES);
  const styles = j < STYLES ? [j] : random() < 0.15 ? [pick(STYLES)] : [];
  let s = `import { useMemo, useState } from "react";\n`;
  s += children.map((k) => `import { F${f}Comp${k} } from "./Comp${k}";\n`).join("");
  s += utils.map((k) => `import { f${f}util${k}, f${f}util${k}Label } from "./util${k}";\n`).join("");
  s += styles.map((k) => `import "./style${k}.css";\n`).join("");
  s += `
export interface ${name}Props {
  title?: string;
  items?: readonly number[];
  onSelect?: (index: number) => void;
}

type Row = { id: string; value: number };

export function ${name}({ title = "${name}", items = [${distinct(3, 100).join(", ")}], onSelect }: ${name}Props) {
  const [open, setOpen] = useState<boolean>(${j % 2 === 0});
  const [selected, setSelected] = useState<number | null>(null);
  const rows = useMemo<Row[]>(() => items.map((value, i) => ({ id: \`\${title}-\${i}\`, value })), [items, title]);
  const indexed = f${f}util${utils[0]}({ items: rows, key: (row) => row.id });
  return (
    <section className="f${f}-s${styles[0] ?? 0}-r${j % 6}" data-open={open}>
      <h2 onClick={() => setOpen(!open)}>{title} ({Object.keys(indexed).length})</h2>
      {open && (
        <ul>
          {rows.map((row, i) => (
            <li key={row.id} className={i === selected ? "selected" : undefined}
                onClick={() => { setSelected(i); onSelect?.(i); }}>
              {row.id}: {f${f}util${utils[utils.length - 1]}Label(row.value as number)}
            </li>
          ))}
        </ul>
      )}
`;
  for (const k of children) s += `      <F${f}Comp${k} title={title + " / ${k}"} items={[${pick(50)}, ${pick(50)}]} />\n`;
  s += `    </section>
  );
}
`;
  return s;
}

// Features, each at most PER_FEATURE modules, until the count is reached (2 for App and main).
let remaining = total - 2;
const featureTops = [];
for (let f = 0; f < features && remaining > 0; ++f) {
  const size = Math.min(PER_FEATURE, remaining);
  remaining -= size;
  // Shrink a last, partial feature in proportion; it keeps at least one of each.
  const scale = size / PER_FEATURE;
  const nc = Math.max(1, Math.round(COMPONENTS * scale));
  const ns = Math.max(0, Math.min(STYLES, size - 1 - nc - Math.max(1, Math.round(UTILITIES * scale))));
  const nu = size - 1 - nc - ns;
  const feature = `features/f${f}`;
  let index = "";
  for (let j = 0; j < nu; ++j) {
    write(`${feature}/util${j}.ts`, utility(f, j).replaceAll(/util(\d+)/g, (m, k) => `util${Math.min(Number(k), nu - 1)}`));
    index += `export * from "./util${j}";\n`;
  }
  for (let k = 0; k < ns; ++k) write(`${feature}/style${k}.css`, stylesheet(f, k));
  for (let j = 0; j < nc; ++j) {
    let text = component(f, j).replaceAll(/util(\d+)/g, (m, k) => `util${Math.min(Number(k), nu - 1)}`);
    text = text.replaceAll(/style(\d+)\.css/g, (m, k) => (ns === 0 ? "" : `style${Math.min(Number(k), ns - 1)}.css`));
    text = text.replaceAll('import "./";\n', "");
    write(`${feature}/Comp${j}.tsx`, text);
    index += `export * from "./Comp${j}";\n`;
  }
  write(`${feature}/index.ts`, index);
  featureTops.push([f, nc - 1]);
}

let app = "";
for (const [f, top] of featureTops) app += `import { F${f}Comp${top} } from "./features/f${f}/index";\n`;
app += `\nexport function App() {\n  return (\n    <main>\n`;
for (const [f, top] of featureTops) app += `      <F${f}Comp${top} title="feature ${f}" />\n`;
app += `    </main>\n  );\n}\n`;
write("App.tsx", app);
write("main.tsx", `import { App } from "./App";\n\nconst root = document.getElementById("root");\nif (root) root.dataset.app = String(App.name);\nexport default App;\n`);

fs.writeFileSync(path.join(dir, "vornel.json"),
  JSON.stringify({ entry: ["src/main.tsx"], out_dir: "dist", source_maps: false, extensions: [".tsx", ".ts", ".jsx", ".js", ".mjs", ".json", ".css"] }) + "\n");
if (nodeModules) {
  const react = path.join(nodeModules, "react");
  const link = path.join(dir, "node_modules", "react");
  if (!fs.existsSync(react)) {
    console.error(`gen_app.mjs: ${react} does not exist`);
    process.exit(1);
  }
  fs.mkdirSync(path.dirname(link), { recursive: true });
  fs.rmSync(link, { recursive: true, force: true });
  fs.symlinkSync(path.resolve(react), link, "dir");
}
console.log(written);
