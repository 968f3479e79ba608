/*
 * Builds the text the dev server puts into HTML pages: the hot-reload script for the browser, the
 * import map element, the built-in pages and a fixed error page. The script is put together from
 * string pieces once per variant and then inserted before the page's closing body tag. In the
 * browser it opens a WebSocket, whose messages lead to module re-imports, stylesheet swaps, page
 * reloads or the error overlay, with state shared through globals. Pages are edited by searching
 * their text, not by parsing them. The style element ids computed here in C++ have to equal those
 * the script computes itself.
 */
#include "dev_server/pages.hpp"

#include <optional>

#include <fmt/format.h>

#include "platform/http_server.hpp"
#include "platform/text.hpp"

namespace vornel::dev_server {

namespace {

// The runtime, in pieces: the full and the compact variant differ only in
// the parts chosen by `full`.
std::string make_runtime(bool full) {
  // The pieces are joined in order, and a JavaScript function may begin in one piece and end in a
  // later one. Both sides of each `full` branch therefore have to leave the script at the same
  // nesting depth, or the compact or the full text stops parsing as a whole.
  std::string s;
  // A classic script, not a module: it runs as soon as the parser reaches it, while module scripts
  // are deferred. So __vornel_hot_context is defined before the page's deferred modules run, and
  // the top-level functions are globals that other scripts can call.
  s += "\n<script>\n";
  // An update first runs the accepted module's dispose callbacks, then imports it under a "?t="
  // stamp, then runs the accept callbacks. A re-imported module that asks for its hot context
  // overwrites its table entry, so the owner is looked up before the import: the callbacks that
  // run are those of the old instance. Only `data` passes from one instance to the next, as it is
  // kept by id. When updates stamped 5 and 7 import the same module and 7 settles first,
  // __vornel_newest_update holds 7 and the late 5 runs no callback.
  s += R"JS(window.__vornel_vue_components = window.__vornel_vue_components || {};
window.__vornel_svelte_components = window.__vornel_svelte_components || {};
window.__vornel_solid_hmr = window.__vornel_solid_hmr || [];
window.__vornel_fast_refresh = window.__vornel_fast_refresh || {};
window.__vornel_hmr_modules = window.__vornel_hmr_modules || {};
var __vornel_ws = null;
var __vornel_ws_reconnect_delay = 1000;
var __vornel_ws_max_delay = 30000;
var __vornel_ws_current_delay = __vornel_ws_reconnect_delay;
var __vornel_ws_closed_by_user = false;
function __vornel_url(path) {
  path = String(path);
  return path.charAt(0) === '/' ? path : '/' + path;
}
function __vornel_style_id(path) {
  return '__vornel_style_' + String(path).replace(/^\/+/, '').replace(/[^A-Za-z0-9]/g, '_');
}
function __vornel_escape(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}
var __vornel_hot_data = {};
// The import.meta.hot of one module instance; the newest instance of each
// module is in __vornel_hmr_modules.
window.__vornel_hot_context = function (id) {
  var data = __vornel_hot_data[id] = __vornel_hot_data[id] || {};
  var self = [], deps = [], dispose = [];
  var hot = {
    data: data,
    accept: function (a, cb) {
      if (typeof a === 'function' || a === undefined) {
        self.push(a || function () {});
      } else if (typeof a === 'string' || Array.isArray(a)) {
        deps.push({ deps: [].concat(a), cb: typeof cb === 'function' ? cb : function () {} });
      }
    },
    dispose: function (cb) { if (typeof cb === 'function') dispose.push(cb); },
    // The update goes on from the module's importers; without the server
    // to say which, the page loads again.
    invalidate: function () {
      console.log('[vornel] HMR invalidate:', id);
      var ws = window.__vornel_ws;
      if (ws && ws.readyState === 1) {
        ws.send(JSON.stringify({ type: 'invalidate', path: id }));
        return;
      }
      window.__vornel_hmr_invalidate = true;
      location.reload();
    },
    // Listeners of the server's events and a module's clean-up when no
    // module imports it any more: this server sends no such events and does
    // not tell modules apart that way, so they are accepted and never called.
    on: function () {},
    off: function () {},
    prune: function () {},
    send: function () {},
    __run_dispose: function () {
      dispose.forEach(function (cb) {
        try { cb(data); } catch (e) { console.error('[vornel] HMR dispose error:', e); }
      });
      dispose.length = 0;
    },
    // `ownSave`: the update comes from a save of this module's own file
    // (not of a module it imports), which its callbacks may read as
    // hot.__vornel_own_save while they run.
    __run_accept: function (newModule, ownSave) {
      hot.__vornel_own_save = !!ownSave;
      self.forEach(function (cb) {
        try { cb(newModule); } catch (e) { console.error('[vornel] HMR accept error:', e); }
      });
      hot.__vornel_own_save = false;
    },
    __run_dep_accept: function (dep, newModule) {
      deps.forEach(function (d) {
        if (!d.deps.some(function (s) { return __vornel_same_module(id, s, dep); })) return;
        try { d.cb(d.deps.length > 1 ? d.deps.map(function (s) { return __vornel_same_module(id, s, dep) ? newModule : undefined; }) : newModule); }
        catch (e) { console.error('[vornel] HMR accept error:', e); }
      });
    }
  };
  // An instance that ran while the update that replaces it was on its way
  // (a second save before the first one's module came): its clean-up runs
  // now, as the update ran it for the instance before it.
  var previous = window.__vornel_hmr_modules[id];
  if (previous && previous.__run_dispose) previous.__run_dispose();
  window.__vornel_hmr_modules[id] = hot;
  return hot;
};
// Whether `specifier`, written in module `owner`, names module `path`
// (the server names modules by their files: "./store" may be src/store.ts).
function __vornel_same_module(owner, specifier, path) {
  var base = 'http://x/' + owner;
  var url;
  try { url = new URL(String(specifier), base).pathname.slice(1); } catch (e) { return false; }
  return url === path || path.indexOf(url + '.') === 0 || path.indexOf(url + '/index.') === 0;
}
// The URL the page's import map gives for a root-absolute URL.
function __vornel_mapped(url) {
  var map = window.__vornel_import_map;
  if (!map) {
    map = {};
    try {
      var el = document.querySelector('script[type="importmap"]');
      if (el) map = JSON.parse(el.textContent).imports || {};
    } catch (e) {}
    window.__vornel_import_map = map;
  }
  if (Object.prototype.hasOwnProperty.call(map, url)) return map[url];
  var best = '';
  for (var key in map)
    if (key.charAt(key.length - 1) === '/' && key.length > best.length && url.indexOf(key) === 0) best = key;
  return best ? map[best] + url.slice(best.length) : url;
}
// Accepted module -> stamp of the newest update that re-imports it: an
// older import that settles after a newer one is not run over it.
var __vornel_newest_update = {};
// Module -> stamp of the newest update of it that ran on the page. The
// failure of an older version that comes after it (its answer came late)
// is not shown: the page runs the newer one.
var __vornel_ran_update = {};
function __vornel_superseded(path, stamp) {
  return (__vornel_ran_update[String(path)] || 0) > (Number(stamp) || 0);
}
function __vornel_mark_ran(path, stamp) {
  if (!(__vornel_ran_update[path] >= stamp)) __vornel_ran_update[path] = stamp;
}
// Updates whose modules are being re-imported, and what waits for them.
var __vornel_updates_in_flight = 0;
var __vornel_after_flight = [];
function __vornel_flight_done() {
  if (--__vornel_updates_in_flight > 0) return;
  var waiting = __vornel_after_flight;
  __vornel_after_flight = [];
  waiting.forEach(function (run) { run(); });
}
// Re-imports the modules of one update, then hands each accepting module its
// new module; a module this page never ran is left alone, unless the page
// did not load (it runs the new code only after a reload).
function __vornel_apply_updates(updates, changed, waited) {
  // While the page still loads its modules, one the update names may not
  // have run yet although its old text is already on the way: the update
  // waits for the page to load, and then finds it.
  if (document.readyState !== 'complete' &&
      updates.some(function (u) { return !window.__vornel_hmr_modules[u.path]; })) {
    window.addEventListener('load', function () { __vornel_apply_updates(updates, changed); }, { once: true });
    return;
  }
  var jobs = [];
  // The changed module is fetched beside the module that accepts it (which
  // imports it under the same stamp), not after it: fetched, not run.
  changed = String(changed || '');
  if (/^[A-Za-z0-9_.~@\/-]+$/.test(changed) && window.__vornel_hmr_modules[changed] &&
      !updates.some(function (u) { return u.accepted === changed; })) {
    var preload = document.createElement('link');
    preload.rel = 'modulepreload';
    preload.href = __vornel_mapped(__vornel_url(changed) + '?t=' + updates[0].timestamp);
    document.head.appendChild(preload);
  }
  // A module that an update on its way imports for the first time (a new
  // file its importer now names) has not run yet, though its text may be on
  // the page already: an update of it waits for that one, and then finds it.
  var later = [];
  updates.forEach(function (u) {
    var owner = window.__vornel_hmr_modules[u.path];
    if (!owner && !waited && __vornel_updates_in_flight > 0) {
      later.push(u);
      return;
    }
    if (!owner) {
      if (window.__vornel_broken) location.reload();
      return;
    }
    var old = window.__vornel_hmr_modules[u.accepted];
    if (old) old.__run_dispose();
    if (!(__vornel_newest_update[u.accepted] > u.timestamp)) __vornel_newest_update[u.accepted] = u.timestamp;
    jobs.push(import(__vornel_url(u.accepted) + '?t=' + u.timestamp).then(function (mod) {
      return { update: u, owner: owner, mod: mod };
    }));
  });
  if (later.length)
    __vornel_after_flight.push(function () { __vornel_apply_updates(later, changed, true); });
  if (!jobs.length) return;
  // A module that fails to build while it is re-imported leaves the page
  // as it ran before.
  var broken = window.__vornel_broken;
  __vornel_updates_in_flight++;
  var settle = function () { window.__vornel_broken = broken; };
  var landed = false;
  var land = function () {
    if (landed) return;
    landed = true;
    __vornel_flight_done();
  };
  Promise.all(jobs).then(function (done) {
    settle();
    if (changed) __vornel_mark_ran(changed, updates[0].timestamp);
    done.forEach(function (d) {
      __vornel_mark_ran(d.update.accepted, d.update.timestamp);
      if (__vornel_newest_update[d.update.accepted] > d.update.timestamp) return;
      if (d.update.path === d.update.accepted) d.owner.__run_accept(d.mod, d.update.accepted === changed);
      else d.owner.__run_dep_accept(d.update.accepted, d.mod);
    });
    window.dispatchEvent(new CustomEvent('vornel:hmr-success'));
    land();
  }).catch(function (err) {
    settle();
    land();
    if (updates.every(function (u) { return __vornel_superseded(u.accepted, u.timestamp); })) return;
    console.error('[vornel] HMR update failed:', err);
    // A module that failed to build shows its own error; anything else
    // (an error thrown while the new module ran) is shown here.
    if (!document.getElementById('__vornel_error_overlay'))
      showVornelError((err && err.message) || String(err), '', (err && err.stack) || '', 0, 0);
  });
}
// A sheet the page links (<link rel="stylesheet">) is linked again under a
// fresh URL; the old link goes once the new one has loaded, so the page
// shows no moment without it. False when the page links no such sheet.
function __vornel_swap_links(path) {
  var want = __vornel_url(path);
  var swapped = false;
  var links = document.querySelectorAll('link[rel="stylesheet"][href]');
  for (var i = 0; i < links.length; i++) {
    var link = links[i];
    if (link.__vornel_replaced) continue;
    var url;
    try { url = new URL(link.getAttribute('href'), location.href); } catch (e) { continue; }
    if (url.origin !== location.origin) continue;
    var name = url.pathname.replace(/^\/@v\/[^\/]+\//, '/');
    try { name = decodeURI(name); } catch (e) {}
    if (name !== want) continue;
    var next = link.cloneNode();
    next.href = url.pathname + '?t=' + Date.now();
    link.__vornel_replaced = true;
    (function (old) {
      var done = function () { old.remove(); };
      next.addEventListener('load', done);
      next.addEventListener('error', done);
    })(link);
    link.after(next);
    swapped = true;
  }
  return swapped;
}
function __vornel_connect_ws() {
  var scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  // The first socket of the page asks for what changed since the page was
  // served; a reconnect asks for nothing.
  var since = window.__vornel_hmr_since;
  window.__vornel_hmr_since = undefined;
  var query = typeof since === 'number' ? '?since=' + since : '';
  // Every socket names the run of the server that served the page.
  var run = window.__vornel_hmr_run;
  if (typeof run === 'string') query += (query ? '&' : '?') + 'run=' + encodeURIComponent(run);
  var ws = new WebSocket(scheme + location.host + '/__vornel_hmr' + query);
  __vornel_ws = ws;
  window.__vornel_ws = ws;
  ws.onmessage = function (event) {
    var data;
    try { data = JSON.parse(event.data); } catch (e) { return; }
    if (!data) return;
    if (data.type === 'update') {
      var deps = Array.isArray(data.deps) ? data.deps : [];
)JS";
  // Only the log line is chosen here. `deps` itself is declared in the shared piece above because
  // both variants loop over it further down to fetch stylesheets again.
  if (full) {
    s += "      console.log('[vornel] HMR update:', data.path, deps.length ? '(cascading to: ' + deps.join(', ') + ')' : '');\n";
  } else {
    s += "      console.log('[vornel] HMR update:', data.path);\n";
  }
  // The reload test comes before anything is applied, since a page about to load again needs no
  // new styles or modules. For a style change a linked sheet is tried first, then the CSS text
  // sent with the message, and a fresh import only when there is no text. The style branch does
  // not end the handler: a message for a component that carries CSS text and an `updates` list has
  // its style replaced and its modules re-imported.
  s += R"JS(      clearVornelError();
      __vornel_ws_current_delay = __vornel_ws_reconnect_delay;
      // A page whose modules did not all load (the overlay says why) has
      // nothing to re-import when the update names none of its modules: it
      // loads again, and shows the error again while it stands.
      var none = !(Array.isArray(data.updates) && data.updates.length);
      if (data.full_reload || (window.__vornel_broken && none)) {
        location.reload();
        return;
      }
      if (!data.path) return;
      var path = String(data.path);
      var css = typeof data.css === 'string' ? data.css : '';
      // A stylesheet changes its style element only: no script runs again.
      if (/\.(css|scss|sass|less|styl|stylus|pcss|postcss)$/.test(path) || css !== '') {
        if (!__vornel_swap_links(path)) {
          if (css !== '') updateVornelCSS(path, css); else fetchVornelCSS(path);
        }
      }
      if (Array.isArray(data.updates) && data.updates.length) __vornel_apply_updates(data.updates, data.path);
      // The importers that are stylesheets (Tailwind sheets made from the
      // classes the changed file uses) are fetched again.
      deps.forEach(function (dep) {
)JS";
  // Stands inside the loop over `deps`, ahead of the ".css" test, so the full variant logs each
  // importer, whether or not it is a stylesheet.
  if (full) s += "        console.log('[vornel] HMR cascade:', dep);\n";
  // After a close, the wait before reconnecting is the current delay, and it is doubled only when
  // the timer fires. With no successful connection the waits are 1000, 2000, 4000, 8000 and 16000
  // ms, then 30000 ms, since 32000 is over the maximum. An opened socket or an update message sets
  // the delay back to 1000. A "prune" message finds its style element by the id that
  // style_element_id computes on the server side.
  s += R"JS(        if (String(dep).endsWith('.css') && !__vornel_swap_links(dep)) fetchVornelCSS(dep);
      });
    } else if (data.type === 'error') {
      showVornelError(data.message, data.file, data.stack, data.line, data.column);
      window.__vornel_server_error = true;
    } else if (data.type === 'prune') {
      // A stylesheet that no module imports any more.
      var sheet = document.getElementById(__vornel_style_id(data.path));
      if (sheet) sheet.remove();
    } else if (data.type === 'connected') {
      console.log('[vornel] HMR connected');
    }
  };
  ws.onopen = function () {
    console.log('[vornel] HMR connected');
    __vornel_ws_current_delay = __vornel_ws_reconnect_delay;
  };
  ws.onclose = function () {
    if (__vornel_ws_closed_by_user) return;
    console.warn('[vornel] HMR disconnected — reconnecting in ' + __vornel_ws_current_delay + 'ms');
    setTimeout(function () {
      __vornel_ws_current_delay = Math.min(__vornel_ws_current_delay * 2, __vornel_ws_max_delay);
      __vornel_connect_ws();
    }, __vornel_ws_current_delay);
  };
  ws.onerror = function () {};
}
function updateVornelCSS(path, cssContent) {
  var id = __vornel_style_id(path);
  var el = document.getElementById(id);
  if (!el) {
    el = document.createElement('style');
    el.id = id;
    document.head.appendChild(el);
  }
  el.textContent = cssContent;
  el.__vornel_updated = true;
)JS";
  // updateVornelCSS is still open at this point: its closing brace is the first character of the
  // next piece, so this line becomes the last statement of that function.
  if (full) s += "  console.log('[vornel] CSS HMR:', path);\n";
  // The server answers a style module with the script that fills its style
  // element, so a fresh import of it replaces the style text in place.
  s += R"JS(}
async function fetchVornelCSS(path) {
  // A sheet that fails to build leaves the page as it ran before (its
  // modules all loaded): the next update applies, with no reload.
  var broken = window.__vornel_broken;
  try {
    await import(__vornel_url(path) + '?t=' + Date.now());
  } catch (err) {
    console.error('[vornel] CSS HMR fetch failed:', err);
  }
  window.__vornel_broken = broken;
}
function showVornelError(message, file, stack, line, column) {
  message = message == null ? '' : String(message);
  file = file == null ? '' : String(file);
  stack = stack == null ? '' : String(stack);
  var overlay = document.getElementById('__vornel_error_overlay');
  if (!overlay) {
    overlay = document.createElement('div');
    overlay.id = '__vornel_error_overlay';
    overlay.setAttribute('style', 'position:fixed;inset:0;z-index:99999;background:rgba(0,0,0,0.92);font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;padding:2rem;overflow:auto;display:flex;flex-direction:column;');
    document.body.appendChild(overlay);
  }
  var html = '<div style="max-width:900px;width:100%;margin:0 auto;">';
  html += '<div style="display:flex;align-items:center;gap:0.75rem;margin-bottom:1rem;">' +
    '<span style="color:#ff4444;font-size:1.5rem;">&#9888;</span>' +
    '<span style="color:#ff4444;font-size:1.3rem;font-weight:600;">Vornel Build Error</span></div>';
  if (file) {
    var where = file;
    if (line) { where += ':' + line; if (column) where += ':' + column; }
    html += '<div style="color:#888;font-size:0.9rem;margin-bottom:0.75rem;">' + __vornel_escape(where) + '</div>';
  }
  html += '<div style="background:#1a1a1a;border:1px solid #333;border-radius:8px;padding:1rem;margin-bottom:1rem;">';
)JS";
  // The message box opened at the end of the previous piece is closed inside each branch, while
  // the outer container stays open until the last piece. The finished string is assigned to
  // innerHTML, so text that comes from an error has to pass through __vornel_escape, as the
  // message, the stack and the file name do.
  if (full) {
    // A message of several lines gets one row per line, red when the line contains "error" or
    // "Error" and grey otherwise. "Transform error: x" followed by "at 3:4" gives a red row and a
    // grey one. In a raw string the "\n" reaches the browser as a backslash and an "n", and is an
    // escape only there.
    s += R"JS(  var lines = message.split('\n');
  if (lines.length > 1) {
    lines.forEach(function (l) {
      var colour = (l.indexOf('error') >= 0 || l.indexOf('Error') >= 0) ? '#ff4444' : '#e0e0e0';
      html += '<div style="white-space:pre;padding-left:2rem;color:' + colour + ';">' + __vornel_escape(l) + '</div>';
    });
  } else {
    html += '<pre style="white-space:pre-wrap;color:#fff;font-size:0.9rem;margin:0;">' + __vornel_escape(message) + '</pre>';
  }
  html += '</div>';
  if (stack) {
    html += '<div style="color:#888;font-size:0.8rem;margin-bottom:0.5rem;">Stack Trace:</div>' +
      '<div style="background:#111;border:1px solid #222;border-radius:8px;padding:1rem;margin-bottom:1rem;">';
    stack.split('\n').forEach(function (l) {
      html += '<div style="white-space:pre;color:#aaa;font-size:0.85rem;padding-left:2rem;">' + __vornel_escape(l) + '</div>';
    });
    html += '</div>';
  }
  html += '<div style="color:#666;font-size:0.8rem;margin-bottom:1rem;">Fix the error and save to reload. The overlay will disappear automatically.</div>';
)JS";
  } else {
    // The compact overlay leaves out the stack, though showVornelError keeps the same parameters,
    // so its callers are the same in both variants. A message of several lines keeps its breaks
    // because of "pre-wrap".
    s += R"JS(  html += '<pre style="white-space:pre-wrap;color:#fff;font-size:0.9rem;margin:0;">' + __vornel_escape(message) + '</pre>';
  html += '</div>';
  html += '<div style="color:#666;font-size:0.8rem;margin-bottom:1rem;">Fix the error and save to reload.</div>';
)JS";
  }
  // The click listener is attached after innerHTML is set, because that assignment replaces the
  // whole content, including the button of an error shown earlier in the same overlay. The connect
  // call at the end reads __vornel_hmr_since and __vornel_hmr_run at once, so these globals have
  // to be set before this block runs: a value set later misses the first socket.
  s += R"JS(  html += '<button type="button" style="background:#333;color:#fff;border:1px solid #555;border-radius:4px;padding:0.4rem 1rem;cursor:pointer;">Close</button>';
  html += '</div>';
  overlay.innerHTML = html;
  overlay.querySelector('button').addEventListener('click', clearVornelError);
}
function clearVornelError() {
  window.__vornel_server_error = false;
  var overlay = document.getElementById('__vornel_error_overlay');
  if (overlay) overlay.remove();
}
window.addEventListener('vornel:hmr-success', function () { clearVornelError(); });
window.addEventListener('error', function (event) {
  // A module script of the page that does not link (it imports a name that
  // a module failed to build does not export) ran none of its modules: the
  // page runs new code only after a reload.
  if (event.error instanceof SyntaxError) window.__vornel_broken = true;
  if (!event.error && !event.message) return;
  // A module that failed to build has shown its error, with its place.
  // The error that the server reported, with its place, stays: the page's
  // own error (a module that does not link) says less.
  var text = String((event.error && event.error.message) || event.message || '');
  var overlay = document.getElementById('__vornel_error_overlay');
  if (overlay && (window.__vornel_server_error || text.indexOf('Transform error: ') >= 0)) return;
  showVornelError((event.error && event.error.message) || event.message || 'Unknown runtime error',
    event.filename || '', (event.error && event.error.stack) || '', event.lineno || 0, event.colno || 0);
});
window.addEventListener('unhandledrejection', function (event) {
  var r = event.reason;
  showVornelError('Unhandled Promise Rejection: ' + ((r && r.message) || String(r)), '',
    (r && r.stack) || '', 0, 0);
});
__vornel_connect_ws();
</script>)JS";
  return s;
}

using text::replace_all;

}  // namespace

// The text is built on the first call and kept until the program ends, so callers may hold the
// reference. The language runs the initialisation of a local static once, even when several
// threads make the first call together.
const std::string& hmr_client_runtime() {
  static const std::string text = make_runtime(true);
  return text;
}

// Has a static of its own, so asking for one variant does not build the other. The compact text
// handles updates as the full one does; what it lacks is some console output and the overlay's
// stack trace and per-line colouring.
const std::string& hmr_client_runtime_compact() {
  static const std::string text = make_runtime(false);
  return text;
}

namespace {

// Where the first script element of the page's head starts, when there is one.
std::optional<std::size_t> first_head_script(std::string_view page) {
  // The end of the head bounds the search, so a script in the body is not reported. The closing
  // tag is matched in lower case only, and without it the result is nothing, which sends the
  // caller on to its other insertion points.
  const std::size_t head_end = page.find("</head>");
  if (head_end == std::string_view::npos) return std::nullopt;
  // When no "<" is left, find returns npos, the largest value of its type, so the comparison with
  // `head_end` ends the loop in that case too.
  for (std::size_t at = page.find('<'); at < head_end; at = page.find('<', at + 1)) {
    std::string_view rest = page.substr(at + 1);
    if (rest.starts_with("!--")) {
      // Markup in a comment is not an element.
      std::size_t close = page.find("-->", at + 4);
      // A comment that is never closed takes in the rest of the page, so no element can follow it.
      if (close == std::string_view::npos) return std::nullopt;
      // The loop's step searches from one past this position, which is the start of "-->". If the
      // comment reaches beyond the end of the head, the loop condition then fails.
      at = close;
      continue;
    }
    // The size test makes reading rest[6] valid. The character after the name has to end it, so
    // "<script>" and "<SCRIPT src" match but "<scripts>" does not. Any script element counts,
    // whatever its type.
    if (rest.size() > 6 && http::iequals(rest.substr(0, 6), "script") &&
        (rest[6] == '>' || rest[6] == ' ' || rest[6] == '\t' || rest[6] == '\n' || rest[6] == '\r' || rest[6] == '/'))
      return at;
  }
  return std::nullopt;
}

}  // namespace

// Tries its places in order: before the first script in the head, before "</head>", before
// "<body", and last after the doctype or at the very start. The map is written as it is given, so
// it has to be JSON text without a closing script tag in it.
std::string inject_import_map(std::string_view page, std::string_view import_map) {
  std::string block = "<script type=\"importmap\">\n";
  block += import_map;
  block += "\n</script>\n";
  // The browser takes the map only for the imports it has not resolved yet:
  // a module script in the head (one the browser has cached starts at once)
  // gets the map before it.
  if (auto script = first_head_script(page)) {
    // The page is cut at the "<" of the script tag. In "<head><script>" that is offset 6: the six
    // characters of "<head>" are copied, then the block, then the rest from the tag on.
    std::string out(page.substr(0, *script));
    out += block;
    out += page.substr(*script);
    return out;
  }
  if (page.find("</head>") != std::string_view::npos) return replace_all(page, "</head>", block + "\n</head>");
  // Searched without the ">" so that a body tag with attributes is found as well.
  if (page.find("<body") != std::string_view::npos) return replace_all(page, "<body", block + "\n<body");
  // After the doctype: markup before it puts the page in quirks mode.
  std::size_t at = 0;
  // Only comments and plain text are passed over on the way to the doctype. The first tag of
  // another kind ends the search with `at` still 0, which puts the block at the front of the page.
  for (std::size_t lt = page.find('<'); lt != std::string_view::npos; lt = page.find('<', lt + 1)) {
    if (page.size() - lt >= 9 && http::iequals(page.substr(lt, 9), "<!doctype")) {
      auto gt = page.find('>', lt);
      // In "<!DOCTYPE html><p>" the ">" is at 14, so the block goes in at 15. A doctype without
      // its ">" leaves `at` at 0.
      if (gt != std::string_view::npos) at = gt + 1;
      break;
    }
    if (page.substr(lt).starts_with("<!--")) {
      auto close = page.find("-->", lt + 4);
      // Nothing after an unclosed comment can be a doctype, so the block goes in front of the
      // comment instead of inside it.
      if (close == std::string_view::npos) break;
      lt = close;
      continue;
    }
    break;
  }
  return std::string(page.substr(0, at)) + block + "\n" + std::string(page.substr(at));
}

// Placed at the end of the body, the script finds document.body when it shows an error, and still
// runs before the page's deferred module scripts.
std::string inject_hmr_runtime(std::string_view page, std::string_view runtime_block) {
  if (page.find("</body>") != std::string_view::npos)
    return replace_all(page, "</body>", std::string(runtime_block) + "\n</body>");
  // A page without a closing body tag is treated as a fragment: the block is appended and both
  // closing tags are added after it.
  return std::string(page) + std::string(runtime_block) + "</body></html>";
}

// Has to give the same id as __vornel_style_id in the runtime, which uses it to find the element
// to update or remove. "/src/App.css" and "src/App.css" both give "__vornel_style_src_App_css". A
// change to either function needs the same change in the other.
std::string style_element_id(std::string_view request_path) {
  while (request_path.starts_with('/')) request_path.remove_prefix(1);
  std::string id = "__vornel_style_";
  // One "_" per UTF-16 unit, as the runtime's replace() counts: a
  // four-byte UTF-8 sequence is two units, continuation bytes none.
  for (char c : request_path) {
    auto u = static_cast<unsigned char>(c);
    // Spelled out as ASCII ranges to match the runtime's pattern [^A-Za-z0-9]; std::isalnum would
    // depend on the locale.
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // For "é", the bytes C3 A9, the first gives "_" and the second is skipped, so one "_" results.
    // For an emoji with the bytes F0 9F 98 80, the first gives "__" and the other three are
    // skipped.
    if (keep) id += c;
    else if ((u & 0xC0) == 0x80) continue;
    else if ((u & 0xF8) == 0xF0) id += "__";
    else id += '_';
  }
  return id;
}


// A root-relative script path: the page also answers deep links.
std::string page_script(std::string_view script) {
  // An empty path, one that already starts at the root and a full URL are kept as written.
  if (script.empty() || script.starts_with('/') || script.find("://") != std::string_view::npos)
    return std::string(script);
  while (script.starts_with("./")) script.remove_prefix(2);
  // On a page at "/a/b" the browser would ask for "src/main.tsx" as "/a/src/main.tsx". With "./"
  // removed and "/" put before it, "./src/main.tsx" becomes "/src/main.tsx" at whatever depth the
  // page is.
  return "/" + std::string(script);
}

// The page served where a project has no index.html of its own.
static std::string builtin_page(std::string_view title, std::string_view script) {
  // This is a format string, so the braces of the CSS rules are doubled and only the two single
  // pairs take arguments, title first. Both are escaped because one lands in element text and the
  // other in a quoted attribute. The module script stands in the body, so inject_import_map puts
  // its block before "</head>", ahead of that script.
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n    <meta charset=\"UTF-8\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
      "    <title>{}</title>\n"
      "    <style>* {{ margin: 0; padding: 0; box-sizing: border-box; }} body {{ background: #0a0a0a; }}</style>\n"
      "</head>\n<body>\n    <div id=\"root\"></div>\n    <script type=\"module\" src=\"{}\"></script>\n</body>\n</html>",
      text::html_escape(title), text::html_escape(page_script(script)));
}

std::string builtin_dev_page(std::string_view script) { return builtin_page("Vornel Dev", script); }

// The name appears only in the title: "admin" gives "Vornel Dev — admin". It is passed as an
// argument, so braces in it are not read as format fields.
std::string builtin_entry_page(std::string_view name, std::string_view script) {
  return builtin_page(fmt::format("Vornel Dev — {}", name), script);
}

// Fixed text that carries no detail of the error. It is used as it stands and not as a format
// string, so braces added here would not be doubled. It has a closing body tag, where
// inject_hmr_runtime can insert the runtime.
const std::string_view kErrorPageHtml =
    "<!DOCTYPE html>\n<html>\n<head><meta charset=\"UTF-8\"><title>Vornel Error</title></head>\n"
    "<body style=\"background:#1a1a1a;color:#ff4444;font-family:monospace;padding:2rem;\">\n"
    "<h1>&#9888; Vornel Build Error</h1>\n<p>Check the console for details.</p>\n</body>\n</html>";

}  // namespace vornel::dev_server
