// Small DOM helpers, icons, formatting, dialogs, menus and toasts shared by the views.

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "dataset") Object.assign(node.dataset, value);
    else if (key === "style" && typeof value === "object") Object.assign(node.style, value);
    else if (key.startsWith("on") && typeof value === "function") node.addEventListener(key.slice(2), value);
    else if (key === "html") node.innerHTML = value;
    else if (value === true) node.setAttribute(key, "");
    else node.setAttribute(key, value);
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(node, child);
    else node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

const paths = {
  play: "M8 5.14v13.72a1 1 0 0 0 1.5.86l11-6.86a1 1 0 0 0 0-1.72l-11-6.86A1 1 0 0 0 8 5.14z",
  pause: "M7 4h3.5a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H7a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1zm6.5 0H17a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1h-3.5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z",
  next: "M5 5.5v13a1 1 0 0 0 1.53.85L15 14v4.5a1 1 0 0 0 1 1h2a1 1 0 0 0 1-1v-13a1 1 0 0 0-1-1h-2a1 1 0 0 0-1 1V10L6.53 4.65A1 1 0 0 0 5 5.5z",
  prev: "M19 5.5v13a1 1 0 0 1-1.53.85L9 14v4.5a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1v-13a1 1 0 0 1 1-1h2a1 1 0 0 1 1 1V10l8.47-5.35A1 1 0 0 1 19 5.5z",
  shuffle: "M17 3l4 4-4 4V8h-2.2a3 3 0 0 0-2.4 1.2l-1.2 1.6-1.25-1.67 1.05-1.4A5 5 0 0 1 14.8 6H17V3zM3 6h3.2a5 5 0 0 1 4 2l5.2 6.8a3 3 0 0 0 2.4 1.2H17v-3l4 4-4 4v-3h-2.2a5 5 0 0 1-4-2L5.6 9.2A3 3 0 0 0 3.2 8H3V6zm0 10h.2a3 3 0 0 0 2.4-1.2l1.2-1.6 1.25 1.67-1.05 1.4A5 5 0 0 1 3.2 18H3v-2z",
  repeat: "M7 7h10v3l4-4-4-4v3H5v6h2V7zm10 10H7v-3l-4 4 4 4v-3h12v-6h-2v4z",
  repeatOne: "M7 7h10v3l4-4-4-4v3H5v6h2V7zm10 10H7v-3l-4 4 4 4v-3h12v-6h-2v4zm-4-2V9h-1l-2 1v1h1.5v4H13z",
  volume: "M3 9v6h4l5 5V4L7 9H3zm13.5 3A4.5 4.5 0 0 0 14 8v8a4.47 4.47 0 0 0 2.5-4zM14 3.23v2.06a7 7 0 0 1 0 13.42v2.06A9 9 0 0 0 14 3.23z",
  mute: "M16.5 12A4.5 4.5 0 0 0 14 8v2.18l2.45 2.45c.03-.2.05-.41.05-.63zM19 12c0 .94-.2 1.82-.54 2.64l1.51 1.51A8.8 8.8 0 0 0 21 12a9 9 0 0 0-7-8.77v2.06A7 7 0 0 1 19 12zM4.27 3 3 4.27 7.73 9H3v6h4l5 5v-6.73l4.25 4.25A6.9 6.9 0 0 1 14 18.7v2.06a8.99 8.99 0 0 0 3.69-1.81L19.73 21 21 19.73l-9-9L4.27 3zM12 4 9.91 6.09 12 8.18V4z",
  album: "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 14.5a4.5 4.5 0 1 1 0-9 4.5 4.5 0 0 1 0 9zm0-5.5a1 1 0 1 0 0 2 1 1 0 0 0 0-2z",
  artist: "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zm0 2c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z",
  tracks: "M12 3v10.55A4 4 0 1 0 14 17V7h4V3h-6z",
  playlist: "M3 6h12v2H3V6zm0 4h12v2H3v-2zm0 4h8v2H3v-2zm14-1v-3h2v3h3v2h-3v3h-2v-3h-3v-2h3z",
  queue: "M4 6h16v2H4V6zm0 5h16v2H4v-2zm0 5h10v2H4v-2zm13-1 5 3-5 3v-6z",
  now: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zm-2 13V8l6 4-6 4z",
  history: "M13 3a9 9 0 0 0-9 9H1l3.9 3.9.07.14L9 12H6a7 7 0 1 1 2.05 4.95l-1.42 1.42A9 9 0 1 0 13 3zm-1 5v5l4.28 2.54.72-1.21-3.5-2.08V8H12z",
  sound: "M10 20h4V4h-4v16zm-6 0h4v-8H4v8zM16 9v11h4V9h-4z",
  folder: "M10 4H4a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-8l-2-2z",
  remote: "M16 1H8a3 3 0 0 0-3 3v16a3 3 0 0 0 3 3h8a3 3 0 0 0 3-3V4a3 3 0 0 0-3-3zm-4 20a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zm5-5H7V4h10v12z",
  live: "M12 10a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm-5.66-3.66-1.41-1.41a10 10 0 0 0 0 14.14l1.41-1.41a8 8 0 0 1 0-11.32zm12.73-1.41-1.41 1.41a8 8 0 0 1 0 11.32l1.41 1.41a10 10 0 0 0 0-14.14zM8.46 8.46 7.05 7.05a7 7 0 0 0 0 9.9l1.41-1.41a5 5 0 0 1 0-7.08zm7.08 0a5 5 0 0 1 0 7.08l1.41 1.41a7 7 0 0 0 0-9.9l-1.41 1.41z",
  search: "M15.5 14h-.79l-.28-.27a6.5 6.5 0 1 0-.7.7l.27.28v.79l5 4.99L20.49 19l-4.99-5zm-6 0a4.5 4.5 0 1 1 0-9 4.5 4.5 0 0 1 0 9z",
  more: "M12 8a2 2 0 1 0 0-4 2 2 0 0 0 0 4zm0 2a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm0 6a2 2 0 1 0 0 4 2 2 0 0 0 0-4z",
  add: "M19 13h-6v6h-2v-6H5v-2h6V5h2v6h6v2z",
  menu: "M3 6h18v2H3V6zm0 5h18v2H3v-2zm0 5h18v2H3v-2z",
  drag: "M9 5a1.5 1.5 0 1 1-3 0 1.5 1.5 0 0 1 3 0zm0 7a1.5 1.5 0 1 1-3 0 1.5 1.5 0 0 1 3 0zm-1.5 8.5a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3zM18 5a1.5 1.5 0 1 1-3 0 1.5 1.5 0 0 1 3 0zm-1.5 8.5a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3zM18 19a1.5 1.5 0 1 1-3 0 1.5 1.5 0 0 1 3 0z",
  warning: "M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z",
  offline: "M23.64 7A16.9 16.9 0 0 0 12 3c-1.4 0-2.76.17-4.06.5l10.7 10.7L23.64 7zM3.41 1.31 2 2.72l2.05 2.05A17 17 0 0 0 .36 7L12 21.5l3.91-4.87 3.32 3.32 1.41-1.41L3.41 1.31z",
  check: "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm-1.5 14.5-4.2-4.2 1.4-1.4 2.8 2.79 5.8-5.8 1.4 1.42-7.2 7.19z",
  heart: "M12 21.35 10.55 20C5.4 15.36 2 12.28 2 8.5A5.5 5.5 0 0 1 7.5 3c1.74 0 3.41.81 4.5 2.09A6 6 0 0 1 16.5 3 5.5 5.5 0 0 1 22 8.5c0 3.78-3.4 6.86-8.55 11.54L12 21.35z",
  heartOutline: "M16.5 3c-1.74 0-3.41.81-4.5 2.09A6 6 0 0 0 7.5 3 5.5 5.5 0 0 0 2 8.5c0 3.78 3.4 6.86 8.55 11.54L12 21.35l1.45-1.32C18.6 15.36 22 12.28 22 8.5A5.5 5.5 0 0 0 16.5 3zm-4.4 15.55-.1.1-.1-.1C7.14 14.24 4 11.39 4 8.5A3.5 3.5 0 0 1 7.5 5c1.54 0 3.04.99 3.57 2.36h1.87A3.9 3.9 0 0 1 16.5 5 3.5 3.5 0 0 1 20 8.5c0 2.89-3.14 5.74-7.9 10.05z",
  close: "M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12 19 6.41z",
};

export function icon(name) {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
  path.setAttribute("d", paths[name] || "");
  svg.append(path);
  return svg;
}

export function formatTime(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) seconds = 0;
  seconds = Math.floor(seconds);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = String(seconds % 60).padStart(2, "0");
  return h ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export function formatDuration(seconds) {
  // Under half a minute reads in seconds: "0 min" would say the list is empty.
  if (seconds > 0 && seconds < 30) return `${Math.round(seconds)} s`;
  const minutes = Math.round((seconds || 0) / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

// True while the player's heartbeat says a track plays (not stopped or paused).
export function isPlaying(hb) {
  return Number(hb?.playState?.playState) === 2;
}

// The heartbeat's "msg" mixes the player's states (the equaliser preset's name,
// "Bypass", "Upsample", the mute) with what it is doing; only the latter is a
// message: decoding a track, or the way DSD reaches the output.
export function playerMessage(hb) {
  const text = String(hb?.msg || "");
  return /^Loading\.\.\. \d+%$/.test(text) || /^DSD \((1x|PCM)\)$/.test(text) ? text : "";
}

// An output as the player labels it ("<device type>-<device name>", which is also
// how it is chosen), in words: the device's name, with its type where that says more.
const outputTypes = ["ALSA (Excl)", "ALSA", "JACK", "Virtual Output", "Windows (Excl)", "Windows"];
export function outputLabelText(label) {
  const text = String(label || "");
  const type = outputTypes.find((t) => text.startsWith(`${t}-`));
  if (!type) return text;
  const name = text.slice(type.length + 1);
  const typeText = type.replace(" (Excl)", ", exclusive");
  return !name || name === type ? type : `${name} (${typeText})`;
}

export function formatRate(hz) {
  const value = Number(hz);
  if (!Number.isFinite(value) || value <= 0) return "";
  if (value >= 1000000) return `${+(value / 1000000).toFixed(4)} MHz`;
  return `${+(value / 1000).toFixed(1)} kHz`;
}

// A file's rate and type as the library lists it: "96 kHz · FLAC", or for a DSD
// file, whose type names its one-bit rate as a multiple of 44.1 kHz, that rate
// ("DSD64 · 2.8224 MHz") instead of the PCM rate it is read at.
export function formatSource(hz, type) {
  const dsd = /^DSD(\d+)$/.exec(type || "");
  if (dsd) return `${type} · ${formatRate(Number(dsd[1]) * 44100)}`;
  return [formatRate(hz), type].filter(Boolean).join(" · ");
}

// The word length in bits the player reports; 0 when it does not know it (a
// stream reports -1).
export function wordLength(bits, type = "") {
  const value = Number(bits);
  if (isLossy(type)) return 0;
  return Number.isFinite(value) && value > 0 ? value : 0;
}

// A lossy file has no word length of its own: its codec and rate describe it.
const LOSSY_TYPES = /^(MP3|MP2|AAC|OGG|VORBIS|OPUS|WMA|MPC)$/i;
export function isLossy(type) {
  return LOSSY_TYPES.test(String(type || "").trim());
}

export function plural(count, word) {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

// A colour pair and initials drawn from the name, for items without artwork.
function hash(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  return h >>> 0;
}

export function artwork(url, name, { round = false } = {}) {
  const box = el("div", { class: `art${round ? " round" : ""}` });
  const label = String(name || "?");
  const h = hash(label);
  const hue = h % 360;
  box.style.background = `linear-gradient(135deg, hsl(${hue} 55% 42%), hsl(${(hue + 50) % 360} 60% 28%))`;
  const initials = label.replace(/^(the|a|an)\s+/i, "").split(/\s+/).filter(Boolean).slice(0, 2)
    .map((word) => [...word][0]).join("").toUpperCase();
  box.append(el("span", { class: "initials" }, initials || "♪"));
  if (url) {
    const img = el("img", { alt: "", loading: "lazy", decoding: "async" });
    img.addEventListener("load", () => { box.querySelector(".initials")?.remove(); box.style.background = "var(--bg-3)"; });
    img.addEventListener("error", () => img.remove());
    img.src = url;
    box.append(img);
  }
  return box;
}

// Dialogs -----------------------------------------------------------------

export function dialog({ title, text, input, confirm = "OK", cancel = "Cancel", danger = false }) {
  return new Promise((resolve) => {
    const field = input !== undefined ? el("input", { type: "text", value: input, "aria-label": title }) : null;
    const done = (value) => { overlay.remove(); document.removeEventListener("keydown", onKey, true); resolve(value); };
    const ok = el("button", { class: `btn ${danger ? "btn-danger" : "btn-primary"}`, onclick: () => done(field ? field.value.trim() : true) }, confirm);
    const overlay = el("div", { class: "overlay", role: "dialog", "aria-modal": "true", onclick: (e) => { if (e.target === overlay) done(null); } },
      el("div", { class: "dialog" },
        el("h2", {}, title),
        text ? el("p", {}, text) : null,
        field,
        el("div", { class: "buttons" },
          el("button", { class: "btn btn-ghost", onclick: () => done(null) }, cancel),
          ok)));
    function onKey(event) {
      if (event.key === "Escape") { event.stopPropagation(); done(null); }
      if (event.key === "Enter") { event.stopPropagation(); event.preventDefault(); ok.click(); }
    }
    document.addEventListener("keydown", onKey, true);
    document.body.append(overlay);
    (field || ok).focus();
    if (field) field.select();
  });
}

let openMenu = null;
// The button an open menu gives the keyboard back to when it closes.
let menuAnchor = null;
export function closeMenu() {
  if (openMenu) { openMenu.remove(); openMenu = null; }
}

// A view drawn again while its menu is open hands the menu the new copy of the
// button that opened it, so that closing the menu still leads back there.
export const openMenuAnchor = () => (openMenu ? menuAnchor : null);
export function moveMenuAnchor(node) {
  if (openMenu && node) menuAnchor = node;
}

// The keys of an open menu: the arrows, Home and End move among its items;
// Escape closes it and gives the focus back to the button that opened it, so
// that a keyboard user is where they were; Tab leaves it.
function menuKeys(node, event) {
  const items = [...node.querySelectorAll("button")];
  const at = items.indexOf(document.activeElement);
  const moves = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 };
  if (event.key in moves && items.length) {
    event.preventDefault();
    event.stopPropagation();
    items[(moves[event.key] + items.length) % items.length].focus();
  } else if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    closeMenuToAnchor();
  } else if (event.key === "Tab") {
    closeMenuToAnchor();
  }
}

function closeMenuToAnchor() {
  const anchor = menuAnchor;
  closeMenu();
  if (anchor?.isConnected) anchor.focus({ preventScroll: true });
}

// items: { label, action } | "-" | { heading }
export function menu(anchor, items) {
  closeMenu();
  const node = el("div", { class: "menu", role: "menu", onkeydown: (event) => menuKeys(node, event) });
  for (const item of items) {
    if (!item) continue;
    if (item === "-") node.append(el("div", { class: "sep", role: "separator" }));
    else if (item.heading) node.append(el("div", { class: "label", role: "presentation" }, item.heading));
    else node.append(el("button", { role: "menuitem", tabindex: "-1", onclick: () => { closeMenuToAnchor(); item.action(); } }, item.label));
  }
  // An anchor that has left the page (its view was replaced while the menu's
  // items were fetched) opens the menu in the middle of the window.
  const rect = anchor?.isConnected ? anchor.getBoundingClientRect()
    : { top: innerHeight / 2, bottom: innerHeight / 2, right: innerWidth / 2 };
  document.body.append(node);
  const width = node.offsetWidth, height = node.offsetHeight;
  node.style.left = `${Math.max(8, Math.min(rect.right - width, innerWidth - width - 8))}px`;
  node.style.top = `${rect.bottom + height + 8 > innerHeight ? Math.max(8, rect.top - height - 4) : rect.bottom + 4}px`;
  openMenu = node;
  menuAnchor = anchor;
  node.querySelector("button")?.focus();
}
document.addEventListener("pointerdown", (event) => { if (openMenu && !openMenu.contains(event.target)) closeMenu(); });
document.addEventListener("keydown", (event) => { if (event.key === "Escape") closeMenu(); });

export function toast(text, { action, actionLabel = "Undo", error = false, timeout = 6000 } = {}) {
  let box = document.querySelector(".toasts");
  if (!box) { box = el("div", { class: "toasts", "aria-live": "polite" }); document.body.append(box); }
  const node = el("div", { class: `toast${error ? " error" : ""}`, role: "status" }, el("span", {}, text));
  if (action) node.append(el("button", { class: "btn", onclick: () => { node.remove(); action(); } }, actionLabel));
  box.append(node);
  setTimeout(() => node.remove(), timeout);
  return node;
}

export function stateView({ iconName = "album", title, text, actions = [] }) {
  return el("div", { class: "state" },
    el("div", {},
      el("div", { class: "state-icon" }, icon(iconName)),
      el("h2", {}, title),
      text ? el("p", {}, text) : null,
      actions.length ? el("div", { style: { display: "flex", gap: "10px", justifyContent: "center", flexWrap: "wrap" } }, actions) : null));
}

export function spinner() {
  return el("div", { class: "state" }, el("div", { class: "spinner" }));
}
