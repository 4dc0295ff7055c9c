// Shared by the fixture pages: sends observations to the fixture server and
// describes what this document sees of the desktop bridge.
"use strict";

function report(obj, origin) {
  obj.href = String(location.href);
  obj.origin = String(location.origin);
  obj.top = window.top === window;
  const target = (origin || location.origin) + "/report";
  const body = JSON.stringify(obj);
  try {
    fetch(target, { method: "POST", body, keepalive: true, mode: "no-cors" });
  } catch (e) {
    navigator.sendBeacon(target, body);
  }
}

// What a page can learn of, and do to, the bridge object.
function probeBridge() {
  const out = { has: typeof window.__UVO_DESKTOP__ };
  if (out.has === "undefined") return out;
  const d = Object.getOwnPropertyDescriptor(window, "__UVO_DESKTOP__");
  out.descriptor = d ? { writable: d.writable, enumerable: d.enumerable, configurable: d.configurable } : null;
  const v = window.__UVO_DESKTOP__;
  out.value = JSON.parse(JSON.stringify(v));
  out.keys = Object.getOwnPropertyNames(v).sort();
  out.frozen = Object.isFrozen(v);
  out.types = { version: typeof v.version, platform: typeof v.platform };
  // Sloppy-mode assignments are silently ignored on a read-only object.
  (0, eval)("window.__UVO_DESKTOP__ = {version: 'x'}; __UVO_DESKTOP__.version = 'x'; __UVO_DESKTOP__.extra = 1;");
  out.after_sloppy = JSON.parse(JSON.stringify(window.__UVO_DESKTOP__));
  out.delete_result = (0, eval)("delete window.__UVO_DESKTOP__");
  out.after_delete = typeof window.__UVO_DESKTOP__;
  const throws = (code) => { try { (0, eval)('"use strict";' + code); return false; } catch (e) { return e instanceof TypeError; } };
  out.strict_throws = {
    assign_global: throws("window.__UVO_DESKTOP__ = 1"),
    assign_field: throws("window.__UVO_DESKTOP__.version = 'x'"),
    add_field: throws("window.__UVO_DESKTOP__.extra = 1"),
    delete_global: throws("delete window.__UVO_DESKTOP__"),
    redefine: (() => { try { Object.defineProperty(window, "__UVO_DESKTOP__", { value: 1 }); return false; } catch (e) { return e instanceof TypeError; } })(),
  };
  out.final = JSON.parse(JSON.stringify(window.__UVO_DESKTOP__));
  return out;
}
