// Compares an original tree of modules with its compressed copy, in one node process.
//
//   node compressed_smoke.mjs modules <original root> <compressed root> < relative paths
//     imports every listed module from both roots and compares the exported names and the shape of
//     every exported value (primitives by value; functions by name, length, static members and
//     prototype members; objects by their keys, a few levels deep). Then, when the roots hold three's
//     sources, runs one deterministic scene (geometry, math, curves, animation, JSON round trip,
//     raycasting) against both and compares the results exactly; when they hold zod, parses a set of
//     values with a set of schemas against both and compares the results and the issues reported.
//   node compressed_smoke.mjs commonjs <original file> <compressed file>
//     requires both copies of the TypeScript compiler and compares what transpileModule makes of a
//     small program.
//
// Prints one line per difference and exits 1 when there is any.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { createRequire } from "node:module";

const [mode, a, b] = process.argv.slice(2);
const differences = [];
const differ = (where, x, y) => differences.push(`${where}: ${x} != ${y}`);

function primitive(v) {
  if (typeof v === "number") return Object.is(v, -0) ? "-0" : String(v);
  if (typeof v === "bigint") return `${v}n`;
  if (typeof v === "symbol") return v.toString();
  return JSON.stringify(v);
}

// A structural description of a value that does not depend on the text of its code.
function shape(v, depth, seen) {
  if (v === null || (typeof v !== "object" && typeof v !== "function")) return `${typeof v}:${primitive(v)}`;
  if (seen.has(v)) return "<seen>";
  seen.add(v);
  if (depth === 0) return typeof v;
  const members = (o) => {
    const out = {};
    for (const k of Reflect.ownKeys(o).map(String).sort()) {
      if (typeof v === "function" && (k === "prototype" || k === "caller" || k === "arguments")) continue;
      const d = Object.getOwnPropertyDescriptor(o, k) ?? Object.getOwnPropertyDescriptor(o, Symbol.for(k));
      if (!d) continue;
      if (d.get || d.set) out[k] = `accessor:${!!d.get}:${!!d.set}`;
      else if (k === "uuid") out[k] = typeof d.value;  // a random draw, whose order depends on what loaded first
      else out[k] = shape(d.value, depth - 1, seen);
    }
    return out;
  };
  if (typeof v === "function") {
    const proto = v.prototype && typeof v.prototype === "object" ? members(v.prototype) : null;
    return { fn: v.name, length: v.length, statics: members(v), proto };
  }
  return { ctor: Object.getPrototypeOf(v)?.constructor?.name ?? null, members: members(v) };
}

function compare(where, x, y) {
  if (typeof x !== "object" || typeof y !== "object" || x === null || y === null) {
    if (JSON.stringify(x) !== JSON.stringify(y)) differ(where, JSON.stringify(x), JSON.stringify(y));
    return;
  }
  const keys = new Set([...Object.keys(x), ...Object.keys(y)]);
  for (const k of keys) {
    if (!(k in x)) differ(`${where}.${k}`, "missing", "present");
    else if (!(k in y)) differ(`${where}.${k}`, "present", "missing");
    else compare(`${where}.${k}`, x[k], y[k]);
  }
}

// A small deterministic random source, so generated ids agree between the two runs.
function seeded() {
  let s = 0x2545f491;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

function threeScene(T) {
  const out = {};
  const scene = new T.Scene();
  const group = new T.Group();
  group.position.set(1, 2, 3);
  group.rotation.set(0.1, 0.2, 0.3, "YXZ");
  scene.add(group);
  const shape2d = new T.Shape();
  shape2d.moveTo(0, 0);
  shape2d.bezierCurveTo(1, 2, 3, 2, 4, 0);
  shape2d.lineTo(2, -1);
  shape2d.closePath();
  const geometries = [
    new T.BoxGeometry(1, 2, 3, 2, 2, 2),
    new T.SphereGeometry(1, 12, 8),
    new T.TorusKnotGeometry(1, 0.3, 32, 6),
    new T.ExtrudeGeometry(shape2d, { depth: 0.5, bevelEnabled: true, bevelSegments: 2 }),
    new T.LatheGeometry([new T.Vector2(0, 0), new T.Vector2(1, 1), new T.Vector2(0.5, 2)], 8),
    new T.IcosahedronGeometry(1, 1),
  ];
  geometries.forEach((g, i) => {
    g.computeBoundingSphere();
    g.computeVertexNormals();
    const m = new T.Mesh(g, new T.MeshStandardMaterial({ color: 0x336699 + i, roughness: 0.25 * i }));
    m.position.set(i * 2 - 5, 0, -10);
    m.scale.setScalar(1 + i / 7);
    group.add(m);
  });
  scene.add(new T.DirectionalLight(0xffffff, 2), new T.AmbientLight(0x404040));
  const camera = new T.PerspectiveCamera(50, 16 / 9, 0.1, 100);
  camera.position.set(0, 1, 5);
  camera.lookAt(0, 0, -10);
  scene.add(camera);
  scene.updateMatrixWorld(true);
  camera.updateProjectionMatrix();
  const box = new T.Box3().setFromObject(scene);
  out.box = [box.min.toArray(), box.max.toArray()];
  const frustum = new T.Frustum().setFromProjectionMatrix(
      new T.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
  out.visible = group.children.map((m) => frustum.intersectsObject(m));
  const ray = new T.Raycaster(camera.position.clone(), new T.Vector3(0, -0.05, -1).normalize());
  out.hits = ray.intersectObject(scene, true).map((h) => [h.distance, h.faceIndex, h.point.toArray()]);
  const m4 = new T.Matrix4().compose(new T.Vector3(1, 2, 3), new T.Quaternion().setFromEuler(new T.Euler(0.3, -1.2, 2)),
                                     new T.Vector3(2, 0.5, 1));
  const [p, q, s] = [new T.Vector3(), new T.Quaternion(), new T.Vector3()];
  m4.clone().invert().decompose(p, q, s);
  out.matrix = [m4.toArray(), p.toArray(), q.toArray(), s.toArray(), m4.determinant()];
  out.slerp = new T.Quaternion().slerpQuaternions(q, new T.Quaternion(0, 1, 0, 0), 0.37).toArray();
  const color = new T.Color().setHSL(0.61, 0.4, 0.55);
  out.color = [color.getHex(), color.getHexString(), color.getStyle(), new T.Color("rebeccapurple").getHSL({})];
  out.curve = new T.CatmullRomCurve3([new T.Vector3(0, 0, 0), new T.Vector3(1, 2, 0), new T.Vector3(3, 1, 2),
                                      new T.Vector3(4, 0, 0)], true, "centripetal").getSpacedPoints(20).map((v) => v.toArray());
  out.mathUtils = [T.MathUtils.smootherstep(0.3, 0, 1), T.MathUtils.euclideanModulo(-7, 3), T.MathUtils.ceilPowerOfTwo(300),
                   T.MathUtils.degToRad(33), T.MathUtils.damp(1, 5, 2, 0.1)];
  const spherical = new T.Spherical().setFromVector3(new T.Vector3(1, 2, 3));
  out.spherical = [spherical.radius, spherical.phi, spherical.theta];
  const track = new T.VectorKeyframeTrack(".position", [0, 1, 2], [0, 0, 0, 1, 2, 3, 0, 4, 0]);
  const qtrack = new T.QuaternionKeyframeTrack(".quaternion", [0, 2], [0, 0, 0, 1, 0, 0.7071, 0, 0.7071]);
  const clip = new T.AnimationClip("move", -1, [track, qtrack]);
  const target = group.children[0];
  const mixer = new T.AnimationMixer(target);
  mixer.clipAction(clip).play();
  const frames = [];
  for (let i = 0; i < 6; i++) {
    mixer.update(0.37);
    frames.push(target.position.toArray(), target.quaternion.toArray());
  }
  out.animation = frames;
  const json = scene.toJSON();
  const loaded = new T.ObjectLoader().parse(json);
  out.json = json;
  out.reloaded = loaded.toJSON();
  const points = geometries[3].attributes.position;
  out.extrude = [points.count, Array.from(points.array.slice(0, 60))];
  out.normals = geometries.map((g) => [g.index?.count ?? 0, Array.from(g.attributes.normal.array.slice(0, 120))]);
  return out;
}

function zodRun(z) {
  const User = z.object({
    name: z.string().min(2).max(20),
    email: z.email(),
    age: z.number().int().nonnegative().optional(),
    role: z.enum(["admin", "user"]).default("user"),
    tags: z.array(z.string().regex(/^[a-z]+$/)).max(3),
    born: z.coerce.date(),
  });
  const Shape = z.discriminatedUnion("kind", [
    z.object({ kind: z.literal("circle"), r: z.number().positive() }),
    z.object({ kind: z.literal("rect"), w: z.number(), h: z.number() }),
  ]);
  const Pair = z.tuple([z.string(), z.union([z.number(), z.boolean()])]).rest(z.null());
  const Rec = z.record(z.string(), z.number().transform((n) => n * 2));
  const Refined = z.string().refine((s) => s.includes("@"), { message: "needs @" }).pipe(z.string().trim());
  const schemas = { User, Shape, Pair, Rec, Refined, Strict: User.strict(), Partial: User.partial(), Picked: User.pick({ name: true }) };
  const values = [
    { name: "Ada", email: "ada@example.com", age: 36, tags: ["math"], born: "1815-12-10" },
    { name: "B", email: "not-an-email", age: -1.5, role: "root", tags: ["A", "b", "c", "d"], born: "never" },
    { kind: "circle", r: 2 }, { kind: "rect", w: 1, h: "2" }, { kind: "hex" },
    ["x", 1, null, null], ["x", "y"], { a: 1, b: 2 }, { a: "1" }, "  me@x  ", "nobody", null, undefined, 42,
    { name: "Extra", email: "e@e.io", tags: [], born: 0, extra: true },
  ];
  const out = [];
  for (const [name, schema] of Object.entries(schemas))
    for (const v of values) {
      const r = schema.safeParse(v);
      out.push([name, r.success, r.success ? r.data : r.error.issues.map((i) => [i.code, i.path, i.message])]);
    }
  out.push(z.toJSONSchema(Shape), z.toJSONSchema(Pair), z.prettifyError(User.safeParse(values[1]).error));
  return out;
}

// Loads every module of one tree, in list order, with a fresh seeded random source: ids drawn at
// load time then agree between the trees.
async function load(root, paths) {
  const random = Math.random;
  Math.random = seeded();
  const loaded = new Map();
  for (const rel of paths) {
    try {
      loaded.set(rel, await import(pathToFileURL(join(root, rel))));
    } catch (e) {
      loaded.set(rel, e);
    }
  }
  Math.random = random;
  return loaded;
}

async function modules() {
  const paths = readFileSync(0, "utf8").split("\n").filter(Boolean);
  const original = await load(a, paths);
  const compressed = await load(b, paths);
  for (const rel of paths) {
    const x = original.get(rel), y = compressed.get(rel);
    if (x instanceof Error) differ(rel, "original fails to load", x.message);
    else if (y instanceof Error) differ(rel, "loads", `compressed fails to load: ${y.message}`);
    else compare(rel, shape(x, 4, new Set()), shape(y, 4, new Set()));
  }
  if (original.has("index.js") && original.get("index.js").z && differences.length === 0) {
    const results = [original, compressed].map((m) => JSON.stringify(zodRun(m.get("index.js").z)));
    if (results[0].length < 2000) differ("zod", "a full run", `only ${results[0].length} characters`);
    if (results[0] !== results[1]) differ("zod", results[0].slice(0, 300), results[1].slice(0, 300));
  }
  if (original.has("Three.js") && differences.length === 0) {
    const random = Math.random;
    const results = [];
    for (const T of [original.get("Three.js"), compressed.get("Three.js")]) {
      Math.random = seeded();
      results.push(JSON.stringify(threeScene(T)));
    }
    Math.random = random;
    if (results[0].length < 20000) differ("scene", "a full scene", `only ${results[0].length} characters`);
    if (results[0] !== results[1]) {
      let i = 0;
      while (results[0][i] === results[1][i]) i++;
      differ("scene", results[0].slice(Math.max(0, i - 80), i + 80), results[1].slice(Math.max(0, i - 80), i + 80));
    }
  }
}

function commonjs() {
  const program = [
    "enum E { A = 1, B = A << 3, C }",
    "namespace N { export const x: number = E.C; export namespace M { export function f<T>(v: T) { return [v, x]; } } }",
    "abstract class K<T> { constructor(private readonly p: T, public q?: string) {} abstract m(): void; get v() { return this.p; } }",
    "export default class L extends K<number> { m(): void {} static s = N.M.f(2)!; }",
    "export const tsx = (a?: number) => a ?? (0 as const) satisfies number;",
  ].join("\n");
  const out = [];
  for (const file of [a, b]) {
    const ts = createRequire(file)(file);
    out.push(ts.transpileModule(program, { compilerOptions: { target: ts.ScriptTarget.ES2022 } }).outputText);
    out.push(ts.version, ts.SyntaxKind.TypeOfExpression, Object.keys(ts).length);
  }
  compare("typescript", out.slice(0, out.length / 2), out.slice(out.length / 2));
}

if (mode === "modules") await modules();
else if (mode === "commonjs") commonjs();
else {
  console.log("usage: compressed_smoke.mjs modules|commonjs <original> <compressed>");
  process.exit(2);
}
for (const d of differences.slice(0, 60)) console.log(d);
if (differences.length > 60) console.log(`... ${differences.length - 60} more`);
process.exit(differences.length ? 1 : 0);
