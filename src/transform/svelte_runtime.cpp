// The signal runtime of compiled Svelte components: state, derived values and
// effects, the blocks that draw ranges of nodes, and the DOM helpers the
// generated code calls. One copy serves every component of a page.
#include "transform/svelte.hpp"

namespace vornel::transform {

const std::string_view kSvelteRuntime = R"JS((() => {
  let reaction = null;
  let owner = null;
  let queue = [];
  let scheduled = false;
  let ids = 0;
  const proxies = new WeakSet();
  const SVG = "http://www.w3.org/2000/svg";
  const track = (s) => {
    if (reaction !== null) {
      reaction.deps.add(s);
      s.subs.add(reaction);
    }
  };
  const unlink = (r) => {
    for (const d of r.deps) d.subs.delete(r);
    r.deps.clear();
  };
  const flush = () => {
    scheduled = false;
    let rounds = 0;
    // An effect that throws stops only itself: the others of its batch still run, then its error is thrown.
    let failed = null;
    while (queue.length) {
      if (++rounds > 1000) {
        queue = [];
        throw new Error("Svelte component: an effect keeps changing the state it reads");
      }
      const batch = queue.sort((a, b) => a.id - b.id);
      queue = [];
      for (const e of batch) {
        e.queued = false;
        if (e.dead) continue;
        try {
          run(e);
        } catch (error) {
          failed ??= { error };
        }
      }
    }
    if (failed) throw failed.error;
  };
  const mark = (s) => {
    for (const r of Array.from(s.subs)) {
      if (r.derived) {
        if (!r.dirty) {
          r.dirty = true;
          mark(r);
        }
      } else if (!r.queued && !r.dead) {
        r.queued = true;
        queue.push(r);
        if (!scheduled) {
          scheduled = true;
          queueMicrotask(flush);
        }
      }
    }
  };
  const plain = (v) => {
    if (typeof v !== "object" || v === null || proxies.has(v)) return false;
    const p = Object.getPrototypeOf(v);
    return p === Object.prototype || p === Array.prototype || p === null;
  };
  const proxy = (v, s) => {
    if (!plain(v)) return v;
    let p = s.cache.get(v);
    if (p) return p;
    p = new Proxy(v, {
      get(t, k, r) {
        const x = Reflect.get(t, k, r);
        if (typeof k === "symbol") return x;
        track(s);
        return proxy(x, s);
      },
      has(t, k) {
        track(s);
        return Reflect.has(t, k);
      },
      ownKeys(t) {
        track(s);
        return Reflect.ownKeys(t);
      },
      set(t, k, x, r) {
        const old = t[k];
        const ok = Reflect.set(t, k, x, r);
        if (!Object.is(old, x) || k === "length") mark(s);
        return ok;
      },
      defineProperty(t, k, d) {
        const ok = Reflect.defineProperty(t, k, d);
        mark(s);
        return ok;
      },
      deleteProperty(t, k) {
        const ok = Reflect.deleteProperty(t, k);
        mark(s);
        return ok;
      },
    });
    proxies.add(p);
    s.cache.set(v, p);
    return p;
  };
  const state = (v, raw) => {
    const s = { v: undefined, subs: new Set(), raw: !!raw, cache: new WeakMap() };
    s.v = raw ? v : proxy(v, s);
    return s;
  };
  const set = (s, v) => {
    const nv = s.raw ? v : proxy(v, s);
    if (!Object.is(s.v, nv)) {
      s.v = nv;
      mark(s);
    }
    return v;
  };
  const derived = (fn) => ({ derived: true, fn, v: undefined, dirty: true, deps: new Set(), subs: new Set() });
  const get = (s) => {
    if (s.derived && s.dirty) {
      unlink(s);
      const prev = reaction;
      reaction = s;
      try {
        s.v = s.fn();
      } finally {
        reaction = prev;
      }
      s.dirty = false;
    }
    track(s);
    return s.v;
  };
  const update = (s, d, pre) => {
    const old = get(s);
    set(s, old + d);
    return pre ? old + d : old;
  };
  const untrack = (fn) => {
    const prev = reaction;
    reaction = null;
    try {
      return fn();
    } finally {
      reaction = prev;
    }
  };
  const make = (fn, kind) => {
    const e = { id: ++ids, fn, kind, deps: new Set(), children: [], teardown: null, dead: false, queued: false, parent: owner };
    if (owner) owner.children.push(e);
    return e;
  };
  const destroy_children = (e, remove) => {
    const list = e.children;
    e.children = [];
    for (const c of list) destroy(c, remove);
  };
  const destroy = (e, remove = true) => {
    if (!e || e.dead) return;
    e.dead = true;
    destroy_children(e, remove && !e.start);
    unlink(e);
    if (e.teardown) {
      const t = e.teardown;
      e.teardown = null;
      untrack(t);
    }
    if (remove && e.start) {
      let n = e.start;
      while (n) {
        const next = n.nextSibling;
        n.remove();
        if (n === e.end) break;
        n = next;
      }
    }
    if (e.parent && !e.parent.dead) e.parent.children = e.parent.children.filter((c) => c !== e);
  };
  const run = (e) => {
    if (e.kind === 1) destroy_children(e, true);
    if (e.teardown) {
      const t = e.teardown;
      e.teardown = null;
      untrack(t);
    }
    unlink(e);
    const pr = reaction, po = owner;
    reaction = e;
    owner = e;
    try {
      const r = e.fn();
      if (typeof r === "function") e.teardown = r;
    } finally {
      reaction = pr;
      owner = po;
    }
  };
  // Template updates (0), effects of the component's script (1), blocks that own branches (2).
  const render = (fn) => run(make(fn, 0));
  const block = (fn) => run(make(fn, 2));
  const user_effect = (fn) => {
    const e = make(fn, 1);
    e.queued = true;
    queue.push(e);
    if (!scheduled) {
      scheduled = true;
      queueMicrotask(flush);
    }
    return e;
  };
  const effect_root = (fn) => {
    const po = owner;
    const root = { id: ++ids, children: [], deps: new Set(), dead: false, parent: null };
    owner = root;
    try {
      const r = untrack(fn);
      if (typeof r === "function") root.teardown = r;
    } finally {
      owner = po;
    }
    return () => destroy(root, false);
  };
  // A range of nodes between two markers with the effects made while rendering it.
  const branch = (anchor, fn) => {
    const start = document.createTextNode("");
    const end = document.createTextNode("");
    anchor.before(start, end);
    const b = { id: ++ids, children: [], deps: new Set(), dead: false, parent: owner, start, end };
    if (owner) owner.children.push(b);
    const po = owner, pr = reaction;
    owner = b;
    reaction = null;
    try {
      fn(end);
    } finally {
      owner = po;
      reaction = pr;
    }
    return b;
  };
  const move = (b, before) => {
    let n = b.start;
    while (n) {
      const next = n.nextSibling;
      before.parentNode.insertBefore(n, before);
      if (n === b.end) break;
      n = next;
    }
  };
  const if_block = (anchor, pick, branches) => {
    let current = -2, b = null;
    block(() => {
      const i = pick();
      if (i === current) return;
      current = i;
      destroy(b);
      b = i >= 0 ? branch(anchor, branches[i]) : null;
    });
  };
  const key_block = (anchor, key, fn) => {
    let b = null, first = true, prev;
    block(() => {
      const k = key();
      if (!first && Object.is(k, prev)) return;
      first = false;
      prev = k;
      destroy(b);
      b = branch(anchor, fn);
    });
  };
  const each = (anchor, list, key, fn, otherwise) => {
    const start = document.createTextNode("");
    anchor.before(start);
    let items = new Map(), none = null;
    block(() => {
      const v = list();
      const arr = v == null ? [] : Array.isArray(v) ? v : typeof v === "number" ? Array.from({ length: v }) : Array.from(v);
      untrack(() => {
        const next = new Map(), seq = [];
        arr.forEach((x, i) => {
          const k = key ? key(x, i) : i;
          let it = items.get(k);
          if (it) {
            items.delete(k);
            set(it.item, x);
            set(it.index, i);
          } else {
            if (next.has(k)) throw new Error("Svelte component: two items of an {#each} block have the same key");
            it = { item: state(x, true), index: state(i, true), b: null };
          }
          next.set(k, it);
          seq.push(it);
        });
        for (const it of items.values()) destroy(it.b);
        items = next;
        let prev = start;
        for (const it of seq) {
          if (!it.b) it.b = branch(anchor, (a) => fn(a, it.item, it.index));
          if (prev.nextSibling !== it.b.start) move(it.b, prev.nextSibling);
          prev = it.b.end;
        }
        if (seq.length === 0 && otherwise && !none) none = branch(anchor, otherwise);
        if (seq.length > 0 && none) {
          destroy(none);
          none = null;
        }
      });
    });
  };
  // {#await}: the pending branch while the promise runs, then the one for its outcome.
  const await_block = (anchor, get_promise, pending, then, katch) => {
    let b = null, token = 0, me = null;
    const show = (fn, value) => {
      destroy(b);
      b = null;
      if (!fn || (me && me.dead)) return;
      const po = owner;
      owner = me;
      try {
        const v = state(value, true);
        b = branch(anchor, (a) => fn(a, v));
      } finally {
        owner = po;
      }
    };
    block(() => {
      me = owner;
      const p = get_promise();
      const t = ++token;
      untrack(() => {
        if (p && typeof p.then === "function") {
          show(pending);
          p.then(
            (v) => t === token && show(then, v),
            (e) => {
              if (t !== token) return;
              show(katch, e);
              if (!katch) throw e;
            },
          );
        } else {
          show(then, p);
        }
      });
    });
  };
  const html = (anchor, value, svg) => {
    let b = null, first = true, prev;
    block(() => {
      const v = value();
      const s = v == null ? "" : String(v);
      if (!first && s === prev) return;
      first = false;
      prev = s;
      destroy(b);
      b = branch(anchor, (a) => {
        const t = document.createElement("template");
        t.innerHTML = svg ? "<svg>" + s + "</svg>" : s;
        const c = svg ? t.content.firstChild : t.content;
        a.before(...Array.from(c.childNodes));
      });
    });
  };
  // A component or snippet that the expression names; drawn again when it changes.
  const dynamic = (anchor, what, fn) => {
    let b = null, first = true, prev;
    block(() => {
      const f = what();
      if (!first && f === prev) return;
      first = false;
      prev = f;
      destroy(b);
      b = f ? branch(anchor, (a) => fn(f, a)) : null;
    });
  };
  const head = (fn) => {
    const anchor = document.createTextNode("");
    document.head.append(anchor);
    branch(anchor, fn);
  };
  const text = (node, v) => {
    const s = v == null ? "" : String(v);
    if (node.nodeValue !== s) node.nodeValue = s;
  };
  const str = (v) => (v == null ? "" : String(v));
  const clsx = (v) => {
    if (typeof v !== "object" || v === null) return v == null || v === false ? "" : String(v);
    // Inside arrays, as in objects, only truthy strings and numbers name classes.
    const named = (x) => x && (typeof x === "object" || typeof x === "string" || typeof x === "number");
    if (Array.isArray(v)) return v.filter(named).map(clsx).filter(Boolean).join(" ");
    return Object.keys(v).filter((k) => v[k]).join(" ");
  };
  const prop_aliases = {
    readonly: "readOnly", formnovalidate: "formNoValidate", novalidate: "noValidate", ismap: "isMap",
    nomodule: "noModule", playsinline: "playsInline", allowfullscreen: "allowFullscreen",
    disablepictureinpicture: "disablePictureInPicture", disableremoteplayback: "disableRemotePlayback",
  };
  const setters = new Map();
  const has_setter = (el, p) => {
    const proto = Object.getPrototypeOf(el);
    let names = setters.get(proto);
    if (!names) {
      names = new Set();
      for (let o = proto; o && o !== Object.prototype; o = Object.getPrototypeOf(o))
        for (const [k, d] of Object.entries(Object.getOwnPropertyDescriptors(o))) if (d.set) names.add(k);
      setters.set(proto, names);
    }
    return names.has(p);
  };
  const props_of_el = new Set(["value", "checked", "selected", "indeterminate", "muted", "defaultValue", "defaultChecked"]);
  const attr = (el, name, v) => {
    if (name === "value" && el.tagName === "OPTION") el.__value = v;
    if (props_of_el.has(name) && name in el) {
      if (name === "value") {
        // No value yet, and none given: the element keeps its own (a checkbox's "on"), no attribute.
        if (v == null && !("__value_given" in el)) return;
        el.__value_given = true;
      }
      if (el[name] !== v) el[name] = name === "value" && v == null ? "" : v;
      return;
    }
    if (name === "class" || name === "style") {
      // The class and style attributes under the class: and style: directives of the element,
      // which apply again on top of each new value.
      const s = name === "class" ? clsx(v) : v == null ? "" : String(v);
      const dirs = name === "class" ? el.__classes : el.__styles;
      if (s === "" && !dirs) el.removeAttribute(name);
      else if (name === "class") el.setAttribute("class", s);
      else el.style.cssText = s;
      if (dirs) for (const [k, x] of dirs) (name === "class" ? toggle_class : style)(el, k, x);
      return;
    }
    if (v == null) {
      el.removeAttribute(name);
      return;
    }
    // A value that is not text goes to the element's property of that name when it has one
    // (`hidden`, `disabled`, `readonly`...): booleans then add or remove the attribute. Any
    // other attribute holds the value as text, so true is "true" and false is "false".
    if (typeof v !== "string") {
      const p = prop_aliases[name] ?? name;
      if (has_setter(el, p)) {
        if (el[p] !== v) el[p] = v;
        return;
      }
    }
    const s = String(v);
    if (el.getAttribute(name) !== s) el.setAttribute(name, s);
  };
  const style = (el, name, v) => {
    (el.__styles ??= new Map()).set(name, v);
    if (v == null || v === false) el.style.removeProperty(name);
    else el.style.setProperty(name, String(v));
  };
  const toggle_class = (el, name, on) => {
    (el.__classes ??= new Map()).set(name, on);
    el.classList.toggle(name, !!on);
  };
  const on = (target, type, handler, mods) => {
    const m = mods || [];
    const listener = function (e) {
      if (m.includes("self") && e.target !== this) return;
      if (m.includes("trusted") && !e.isTrusted) return;
      if (m.includes("preventDefault")) e.preventDefault();
      if (m.includes("stopPropagation")) e.stopPropagation();
      if (m.includes("stopImmediatePropagation")) e.stopImmediatePropagation();
      const h = handler();
      if (typeof h === "function") return h.call(this, e);
    };
    const options = { capture: m.includes("capture"), once: m.includes("once") };
    if (m.includes("passive")) options.passive = true;
    if (m.includes("nonpassive")) options.passive = false;
    target.addEventListener(type, listener, options);
    render(() => () => target.removeEventListener(type, listener, options));
  };
  const spread = (el, v, prev) => {
    const next = v || {};
    for (const k of Object.keys(prev)) if (!(k in next) && !k.startsWith("on")) attr(el, k, null);
    for (const k of Object.keys(next)) {
      const x = next[k];
      if (k.startsWith("on") && typeof x === "function") {
        if (prev[k] !== x) {
          if (prev[k]) el.removeEventListener(k.slice(2), prev[k]);
          el.addEventListener(k.slice(2), x);
        }
      } else if (k === "value" && x != null && !(k in el) && !el.tagName.includes("-")) {
        // A spread value is the element's value property, on elements without one too.
        el.value = el.__value = x;
      } else attr(el, k, x);
    }
    return { ...next };
  };
  // Attachments: functions given the element once it is drawn, run again (after the cleanup they
  // return) when what they read changes; as props they travel under symbols made by attachment().
  const ATTACH = "@attach";
  const attachment = () => Symbol(ATTACH);
  const attach_effect = (el, f) => (typeof f === "function" ? untrack(() => user_effect(() => f(el))) : null);
  const attach = (el, get_fn) => {
    let fn, e = null;
    render(() => {
      const next = get_fn();
      if (next === fn) return;
      fn = next;
      destroy(e);
      e = attach_effect(el, next);
    });
  };
  const spread_attrs = (el, fn) => {
    let prev = {};
    const attached = new Map();
    render(() => {
      const next = fn() || {};
      prev = spread(el, next, prev);
      const keys = Object.getOwnPropertySymbols(next).filter((k) => k.description === ATTACH);
      for (const [k, a] of attached)
        if (!keys.includes(k)) {
          destroy(a.effect);
          attached.delete(k);
        }
      for (const k of keys) {
        const f = next[k];
        const had = attached.get(k);
        if (had && had.fn === f) continue;
        if (had) destroy(had.effect);
        attached.set(k, { fn: f, effect: attach_effect(el, f) });
      }
    });
  };
  const bind_value = (el, get_v, set_v) => {
    const numeric = el.type === "number" || el.type === "range";
    const event = el.tagName === "SELECT" ? "change" : "input";
    const read = () => {
      if (el.tagName === "SELECT" && el.multiple) return Array.from(el.selectedOptions).map((o) => o.__value ?? o.value);
      if (el.tagName === "SELECT") {
        const o = el.selectedOptions[0];
        return o ? (o.__value ?? o.value) : undefined;
      }
      return numeric ? (el.value === "" ? null : +el.value) : el.value;
    };
    el.addEventListener(event, () => set_v(read()));
    render(() => {
      const v = get_v();
      if (el.tagName === "SELECT") {
        queueMicrotask(() => {
          for (const o of el.options) {
            const ov = o.__value ?? o.value;
            o.selected = el.multiple ? Array.isArray(v) && v.includes(ov) : ov === v;
          }
        });
      } else if (numeric ? +el.value !== v || el.value === "" : el.value !== str(v)) {
        el.value = str(v);
      }
    });
    if (el.tagName === "SELECT" && get_v() === undefined) queueMicrotask(() => untrack(() => set_v(read())));
  };
  const bind_checked = (el, get_v, set_v) => {
    el.addEventListener("change", () => set_v(el.checked));
    render(() => {
      el.checked = !!get_v();
    });
  };
  // `group` holds the inputs of the component bound to the same expression: a
  // checkbox group's array lists the values in the order of their inputs on the
  // page (values no input of the group holds stay, after them).
  const bind_group = (el, get_v, set_v, group) => {
    const value = () => el.__value ?? el.value;
    if (group) {
      el.__group_of = get_v;
      group.push(el);
      render(() => () => {
        const i = group.indexOf(el);
        if (i >= 0) group.splice(i, 1);
      });
    }
    const in_page_order = (list) => {
      if (!group) return list;
      const same = untrack(get_v);
      const members = group.filter((o) => o.isConnected !== false && untrack(o.__group_of) === same);
      if (members[0] && members[0].compareDocumentPosition)
        members.sort((a, b) => (a.compareDocumentPosition(b) & 4 ? -1 : 1));
      const at = (v) => {
        const i = members.findIndex((o) => (o.__value ?? o.value) === v);
        return i < 0 ? members.length : i;
      };
      return list.map((v, i) => [at(v), i, v]).sort((a, b) => a[0] - b[0] || a[1] - b[1]).map((e) => e[2]);
    };
    el.addEventListener("change", () => {
      if (el.type === "checkbox") {
        const cur = untrack(get_v) || [];
        set_v(in_page_order(el.checked ? [...cur.filter((x) => x !== value()), value()] : cur.filter((x) => x !== value())));
      } else if (el.checked) set_v(value());
    });
    render(() => {
      const v = get_v();
      el.checked = el.type === "checkbox" ? Array.isArray(v) && v.includes(value()) : v === value();
    });
  };
  const bind_prop = (el, name, event, get_v, set_v) => {
    el.addEventListener(event, () => set_v(el[name]));
    render(() => {
      const v = get_v();
      if (v !== undefined && el[name] !== v) el[name] = v;
    });
  };
  // A binding of window or document: read at the start and after each of its events; the
  // scroll positions also scroll the page when the bound value changes (not to the first one).
  const bind_global = (target, name, events, get_v, set_v) => {
    const read = () => (name === "online" ? navigator.onLine : target[name]);
    const update = () => untrack(() => set_v(read()));
    for (const e of events) target.addEventListener(e, update, { passive: true });
    render(() => () => {
      for (const e of events) target.removeEventListener(e, update);
    });
    if (name === "scrollX" || name === "scrollY") {
      let first = true;
      render(() => {
        const v = get_v();
        if (first) return void (first = false);
        if (typeof v === "number" && v !== target[name])
          target.scrollTo(name === "scrollX" ? v : target.scrollX, name === "scrollY" ? v : target.scrollY);
      });
    }
    update();
  };
  const bind_this = (el, set_v) => {
    set_v(el);
    render(() => () => set_v(null));
  };
  const action = (el, get_action, get_param) => {
    let r;
    user_effect(() => {
      const a = get_action();
      const p = get_param ? get_param() : undefined;
      untrack(() => {
        if (r === undefined) r = a(el, p) || null;
        else if (r && r.update) r.update(p);
      });
    });
    render(() => () => r && r.destroy && r.destroy());
  };
  const prop = (props, key, fallback) => {
    // A value the component gives a prop its parent does not bind; reading it is tracked, so
    // what read the parent's value follows the change.
    const local = state(undefined, false);
    const overridden = state(false, true);
    // The fallback is worked out again only when what it reads changes.
    const fallen = fallback ? derived(fallback) : null;
    const fb = () => (fallen ? get(fallen) : undefined);
    return function (v) {
      if (arguments.length) {
        const d = Object.getOwnPropertyDescriptor(props, key);
        if (d && d.set) props[key] = v;
        else {
          set(local, v);
          set(overridden, true);
        }
        return v;
      }
      if (get(overridden)) return get(local);
      const x = props[key];
      return x === undefined ? fb() : x;
    };
  };
  const rest_props = (props, omit) =>
    new Proxy(props, {
      get: (t, k) => (omit.includes(k) ? undefined : t[k]),
      has: (t, k) => !omit.includes(k) && k in t,
      ownKeys: (t) => Reflect.ownKeys(t).filter((k) => !omit.includes(k)),
      getOwnPropertyDescriptor: (t, k) => (omit.includes(k) ? undefined : Reflect.getOwnPropertyDescriptor(t, k)),
    });
  // Props of a component written with spreads: later sources win.
  const spread_props = (sources) => {
    const all = () => sources.map((s) => (typeof s === "function" ? s() || {} : s));
    const find = (k) => {
      const list = all();
      for (let i = list.length - 1; i >= 0; i--) if (k in list[i]) return list[i];
      return undefined;
    };
    return new Proxy(
      {},
      {
        get: (_, k) => {
          const s = find(k);
          return s ? s[k] : undefined;
        },
        set: (_, k, v) => {
          const s = find(k);
          if (s) s[k] = v;
          return true;
        },
        has: (_, k) => find(k) !== undefined,
        ownKeys: () => [...new Set(all().flatMap((s) => Reflect.ownKeys(s)))],
        getOwnPropertyDescriptor: (_, k) => {
          const s = find(k);
          if (!s) return undefined;
          const d = Reflect.getOwnPropertyDescriptor(s, k) || {};
          return { enumerable: true, configurable: true, get: () => s[k], set: d.set ? (v) => (s[k] = v) : undefined };
        },
      },
    );
  };
  const snapshot = (v) => {
    if (typeof v !== "object" || v === null) return v;
    if (Array.isArray(v)) return v.map(snapshot);
    const p = Object.getPrototypeOf(v);
    if (p !== Object.prototype && p !== null) return v;
    const o = {};
    for (const k of Object.keys(v)) o[k] = snapshot(v[k]);
    return o;
  };

  const update_prop = (p, d, pre) => {
    const old = p();
    p(old + d);
    return pre ? old + d : old;
  };
  const stores = new WeakMap();
  const store = (s) => {
    if (s == null) return undefined;
    let st = stores.get(s);
    if (!st) {
      st = state(undefined, true);
      stores.set(s, st);
      // A store's subscribers hear each set of an object as a change, even of the same object.
      untrack(() =>
        s.subscribe((v) => {
          if (!Object.is(st.v, v) || (typeof v === "object" && v !== null) || typeof v === "function") {
            st.v = v;
            mark(st);
          }
        }),
      );
    }
    return get(st);
  };
  const update_store = (s, d, pre) => {
    const old = store(s);
    s.set(old + d);
    return pre ? old + d : old;
  };
  // After a write through a store's value, the store is set to that value again.
  const store_mutate = (s, result) => {
    s.set(untrack(() => store(s)));
    return result;
  };
  const root_context = new Map();
  const setContext = (k, v) => {
    (owner ? (owner.ctx ??= new Map()) : root_context).set(k, v);
    return v;
  };
  const context_of = (k) => {
    for (let o = owner; o; o = o.parent) if (o.ctx && o.ctx.has(k)) return o.ctx;
    return root_context.has(k) ? root_context : null;
  };
  const getContext = (k) => context_of(k)?.get(k);
  const hasContext = (k) => context_of(k) !== null;
  const getAllContexts = () => {
    const all = new Map(root_context);
    const chain = [];
    for (let o = owner; o; o = o.parent) if (o.ctx) chain.unshift(o.ctx);
    for (const c of chain) for (const [k, v] of c) all.set(k, v);
    return all;
  };
  // svelte's component context for a component drawn after the first page, when svelte's own
  // chain of components is gone: the contexts of the component drawn around it.
  let root_svelte = null;
  const svelte_context = (contexts) => {
    let around = root_svelte;
    for (let o = owner; o; o = o.parent)
      if (o.svelte) {
        around = o.svelte;
        break;
      }
    const map = contexts();
    if (around) for (const [k, v] of around) if (!map.has(k)) map.set(k, v);
    if (owner) owner.svelte = map;
    else root_svelte = map;
  };
  const onMount = (fn) =>
    user_effect(() => {
      const r = untrack(fn);
      if (typeof r === "function") return r;
    });
  const onDestroy = (fn) => render(() => () => untrack(fn));
  const tick = () => new Promise((resolve) => queueMicrotask(() => { try { flush(); } finally { resolve(); } }));
  const flushSync = (fn) => {
    const r = fn ? fn() : undefined;
    flush();
    return r;
  };
  const beforeUpdate = () => {};
  const afterUpdate = (fn) => user_effect(() => untrack(fn));
  const pending = () => 0;
  // svelte/reactivity's Set and Map on these signals: reads follow one version of the collection,
  // which each change that alters it moves on.
  const version = () => ({ v: 0, subs: new Set(), raw: true });
  const bump = (s) => {
    s.v++;
    mark(s);
  };
  const reading = (Base, names) => {
    for (const name of names) {
      const d = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Base.prototype), name);
      const wrap = (f) =>
        function (...args) {
          track(this.__v);
          return f.apply(this, args);
        };
      Object.defineProperty(Base.prototype, name, d.get ? { ...d, get: wrap(d.get) } : { ...d, value: wrap(d.value) });
    }
  };
  class SvelteSet extends Set {
    constructor(items) {
      super();
      Object.defineProperty(this, "__v", { value: version() });
      if (items) for (const x of items) super.add(x);
    }
    add(x) {
      if (!super.has(x)) {
        super.add(x);
        bump(this.__v);
      }
      return this;
    }
  }
  class SvelteMap extends Map {
    constructor(entries) {
      super();
      Object.defineProperty(this, "__v", { value: version() });
      if (entries) for (const [k, v] of entries) super.set(k, v);
    }
    set(k, v) {
      if (!super.has(k) || !Object.is(super.get(k), v)) {
        super.set(k, v);
        bump(this.__v);
      }
      return this;
    }
  }
  for (const C of [SvelteSet, SvelteMap]) {
    const base = Object.getPrototypeOf(C.prototype);
    const size = Object.getOwnPropertyDescriptor(base, "size").get;
    C.prototype.delete = function (x) {
      const r = base.delete.call(this, x);
      if (r) bump(this.__v);
      return r;
    };
    C.prototype.clear = function () {
      if (size.call(this)) {
        base.clear.call(this);
        bump(this.__v);
      }
    };
  }
  reading(SvelteSet, ["has", "size", "forEach", "values", "keys", "entries", Symbol.iterator]);
  reading(SvelteMap, ["get", "has", "size", "forEach", "values", "keys", "entries", Symbol.iterator]);
  // createSubscriber: `start` runs while some effect reads through the subscriber, and its
  // update() runs those readers again; its cleanup runs once none reads any more.
  const createSubscriber = (start) => {
    let count = 0, stop;
    const v = version();
    const readers = new WeakSet();
    return () => {
      if (reaction === null) return;
      track(v);
      const r = reaction;
      if (readers.has(r)) return;
      readers.add(r);
      const po = owner, pr = reaction;
      owner = r;
      reaction = null;
      try {
        render(() => {
          if (count++ === 0) stop = untrack(() => start(() => bump(v)));
          return () => {
            readers.delete(r);
            queueMicrotask(() => {
              if (--count === 0) {
                const s = stop;
                stop = undefined;
                if (typeof s === "function") s();
              }
            });
          };
        });
      } finally {
        owner = po;
        reaction = pr;
      }
    };
  };
  let uids = 0;
  const uid = () => "v" + (++uids).toString(36);
  const el = (tag, svg) => (svg ? document.createElementNS(SVG, tag) : document.createElement(tag));
  const inspect = () => ({ with() {} });
  const tracking = () => reaction !== null;
  return {
    state, set, get, derived, update, untrack, render, block, user_effect, effect_root, branch, if_block, key_block,
    each, html, dynamic, head, text, str, attr, style, on, spread_attrs, bind_value, bind_checked, bind_group,
    bind_prop, bind_global, bind_this, action, attach, attachment, toggle_class, prop, rest_props, spread_props, snapshot, el, inspect, tracking, clsx, flush,
    update_prop, store, update_store, store_mutate, setContext, getContext, hasContext, getAllContexts, onMount, onDestroy, tick, flushSync,
    beforeUpdate, afterUpdate, pending, SvelteSet, SvelteMap, createSubscriber, svelte_context, await_block, uid,
  };
})()
)JS";

}  // namespace vornel::transform
