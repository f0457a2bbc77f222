// The interface's shell: sidebar, search, the now-playing bar that follows the
// heartbeat, the router that shows the views, and the keyboard.
import * as api from "./api.js";
import { el, icon, formatTime, formatRate, formatSource, artwork, toast, closeMenu, wordLength, playerMessage } from "./ui.js";
import * as views from "./views.js";
import * as streaming from "./streaming.js";

const HEARTBEAT_MS = 600;

const ctx = {
  hb: null,              // last heartbeat
  connected: true,
  volume: 0,
  muted: false,
  modes: { repeat: "off", shuffle: false },   // repeat "off", "list" or "track"; the player keeps shuffle apart
  position: 0,           // seconds, interpolated between heartbeats
  positionAt: 0,
  length: 0,
  playState: 0,
  trackUuid: "",
  trackMeta: new Map(),  // track uuid -> { sampleRate, fileType, artwork }
  cache: new Map(),      // library pages by name
  outputDevices: null,   // {current, list} from the status document
  eqStatus: null,
  pendingNavigation: null,
  api,
  rememberTracks,
  // A view drawn again in place (what it shows changed in the library) keeps
  // its content until the new one is ready; otherwise (a sort, a filter) it
  // shows that it is loading.
  refreshView: (options) => route(options),
  invalidate,
  onStatus: new Set(),
  onHeartbeat: new Set(),
};

const norm = (uuid) => String(uuid || "").replace(/-/g, "").toLowerCase();
ctx.norm = norm;

// The figure of the folder scan that runs: the sidebar's badge and the Library
// folders page show the same one, the highest the player has given in this scan
// (its status and its progress answers arrive at their own times).
ctx.scanPercent = null;
ctx.noteScanPercent = (percent) => {
  const figure = Math.floor(Math.min(100, Math.max(0, Number(percent) || 0)));
  ctx.scanPercent = Math.max(ctx.scanPercent ?? 0, figure);
  renderScanBadge(ctx.hb || {});
  return ctx.scanPercent;
};
// A scan started anew counts from its own start.
ctx.forgetScanPercent = () => { ctx.scanPercent = null; };
// Additions this page asked for and the player has not yet answered: their
// figure is kept across a heartbeat between two of their stages that says no
// scan runs (a later one may then say one runs at 0%).
ctx.scansAsked = 0;

function renderScanBadge(hb) {
  const badge = document.getElementById("scan-badge");
  if (!badge) return;
  const scanning = hb.isScanningLocal && ctx.scanPercent !== null;
  badge.textContent = scanning ? `${ctx.scanPercent}%` : hb.libraryFolderMissing ? "!" : "";
  badge.title = !scanning && hb.libraryFolderMissing ? "The library folder cannot be found" : "";
}
ctx.isCurrent = (id) => ctx.trackUuid && norm(api.trackUuid(id)) === norm(ctx.trackUuid);

// What a record says of a track fills in what was not known of it: a streamed
// track's format is known only once its stream was asked for. The player's own
// queue (`delivered`) says what its stream delivered, which replaces what a
// catalogue said it holds (a Qobuz album of 24/96 may be streamed as CD).
function rememberTracks(tracks, delivered = false) {
  for (const track of tracks || []) {
    if (!track || !track.id) continue;
    const key = norm(api.trackUuid(track.id));
    const known = ctx.trackMeta.get(key) || {};
    const first = (mine, theirs) => (delivered ? theirs || mine : mine || theirs);
    ctx.trackMeta.set(key, {
      sampleRate: first(known.sampleRate, track.sampleRate),
      fileType: first(known.fileType, track.fileType),
      artwork: known.artwork || track.artwork,
    });
  }
}

function invalidate(...names) {
  for (const name of names) ctx.cache.delete(name);
}

// Shell ---------------------------------------------------------------------

const navItems = [
  { heading: "Library" },
  { route: "albums", label: "Albums", icon: "album" },
  { route: "artists", label: "Artists", icon: "artist" },
  { route: "tracks", label: "Tracks", icon: "tracks" },
  { route: "playlists", label: "Playlists", icon: "playlist" },
  { heading: "Streaming", service: true },
  { route: "tidal", label: "Tidal", icon: "tracks", service: "tidal" },
  { route: "qobuz", label: "Qobuz", icon: "album", service: "qobuz" },
  { heading: "Playing" },
  { route: "now", label: "Now playing", icon: "now" },
  { route: "queue", label: "Queue", icon: "queue" },
  { route: "history", label: "History", icon: "history" },
  { heading: "Player" },
  { route: "sound", label: "Sound", icon: "sound" },
  { route: "folders", label: "Library folders", icon: "folder" },
  { route: "remotes", label: "Remotes", icon: "remote" },
  { href: "pages/index.html", label: "Live concerts", icon: "live" },
];

const refs = {};
// Whether the search shown was opened from the box in this page (so that Back
// leads to the page before it).
let searchStartedHere = false;
// The letters typed where they do nothing (outside a field, not one of the
// page's keys), each with the moment it was typed.
let strayLetters = [];

function buildShell() {
  const sidebar = el("nav", { class: "sidebar", "aria-label": "Main" },
    el("div", { class: "brand" }, el("img", { src: "img/icon.svg", alt: "" }), "Orvane Vell"),
    navItems.map((item) => item.heading
      ? el("div", { class: "nav-label", dataset: { service: item.service ? "any" : "" }, hidden: !!item.service }, item.heading)
      : el("a", { class: "nav-item", href: item.href || `#/${item.route}`, dataset: { route: item.route || "", service: item.service || "" }, hidden: !!item.service },
          icon(item.icon), el("span", {}, item.label),
          item.route === "folders" ? el("span", { class: "badge", id: "scan-badge" }) : null)));

  refs.search = el("input", { type: "search", placeholder: "Search albums, artists, tracks…", "aria-label": "Search", autocomplete: "off", spellcheck: "false" });
  // A search is one entry of the browser's history, whatever is typed: the first
  // letter adds it, the next ones replace it, and leaving the search (Escape, or
  // an emptied box) returns to the page it was started from.
  let searchTimer = 0;
  const onSearch = () => location.hash.startsWith("#/search/");
  const leaveSearch = () => {
    clearTimeout(searchTimer);
    refs.search.value = "";
    if (!onSearch()) return;
    if (searchStartedHere) history.back();
    else location.replace("#/albums");
  };
  refs.search.addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      const term = refs.search.value.trim();
      const target = `#/search/${encodeURIComponent(term)}`;
      if (!term) leaveSearch();
      else if (!onSearch()) { searchStartedHere = true; location.hash = target; }
      else if (location.hash !== target) { history.replaceState(history.state, "", target); route(); }
    }, 250);
  });
  // The window's engine hands the page a click once the page has taken the
  // events before it, but keys at once: on a busy page a letter typed just after
  // a click into the box from another page reaches that page first. Each event
  // keeps the moment it was made, so the letters the page was given after the
  // moment of the click (strayLetters) go into the box as it takes the keyboard.
  refs.search.addEventListener("mousedown", (event) => {
    const late = strayLetters.filter((letter) => letter.at > event.timeStamp).map((letter) => letter.key).join("");
    strayLetters = [];
    if (!late || document.activeElement === refs.search) return;
    refs.search.addEventListener("focus", () => {
      refs.search.setRangeText(late, refs.search.selectionStart ?? 0, refs.search.selectionEnd ?? 0, "end");
      refs.search.dispatchEvent(new Event("input"));
    }, { once: true });
  });
  refs.search.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    refs.search.blur();
    leaveSearch();
  });
  refs.conn = el("div", { class: "conn", title: "Connection to the player" }, el("i", { class: "dot" }), el("span", {}, "Connected"));

  const topbar = el("header", { class: "topbar" },
    el("button", { class: "icon-btn menu-btn", "aria-label": "Menu", onclick: () => document.body.classList.toggle("nav-open") }, icon("menu")),
    el("div", { class: "search" }, icon("search"), refs.search, el("kbd", {}, "/")),
    el("div", { class: "top-spacer" }),
    refs.conn);

  refs.banner = el("div", { hidden: true });
  refs.content = el("main", { class: "content", id: "content", tabindex: "-1" });
  const main = el("div", { class: "main" }, topbar, refs.banner, refs.content);
  const shell = el("div", { class: "shell" }, sidebar, main);
  const app = document.getElementById("app");
  // The player bar comes after the sidebar and every item of the page (a long
  // grid is hundreds of stops): the first stop of the page leads to it.
  const skip = el("button", { class: "skip-link", id: "skip-to-player", onclick: () => refs.playBtn.focus() }, "Skip to the player");
  app.replaceChildren(skip, shell, buildBar());
  app.hidden = false;
  document.getElementById("boot").hidden = true;
  sidebar.addEventListener("click", (event) => { if (event.target.closest("a")) document.body.classList.remove("nav-open"); });
}

function makeSlider({ onChange, onCommit, label }) {
  const fill = el("div", { class: "fill" });
  const loaded = el("div", { class: "loaded" });
  const knob = el("div", { class: "knob" });
  const node = el("div", { class: "slider", role: "slider", tabindex: "0", "aria-label": label, "aria-valuemin": "0", "aria-valuemax": "100" },
    el("div", { class: "track" }, loaded, fill), knob);
  const slider = {
    node, dragging: false, value: 0,
    set(fraction) {
      slider.value = Math.min(1, Math.max(0, fraction || 0));
      fill.style.width = `${slider.value * 100}%`;
      knob.style.left = `${slider.value * 100}%`;
      node.setAttribute("aria-valuenow", String(Math.round(slider.value * 100)));
    },
    setLoaded(fraction) { loaded.style.width = `${Math.min(1, Math.max(0, fraction)) * 100}%`; },
  };
  const at = (event) => {
    const rect = node.getBoundingClientRect();
    return (event.clientX - rect.left) / rect.width;
  };
  node.addEventListener("pointerdown", (event) => {
    slider.dragging = true;
    node.classList.add("dragging");
    node.setPointerCapture(event.pointerId);
    slider.set(at(event));
    onChange?.(slider.value);
  });
  node.addEventListener("pointermove", (event) => {
    if (!slider.dragging) return;
    slider.set(at(event));
    onChange?.(slider.value);
  });
  const end = () => {
    if (!slider.dragging) return;
    slider.dragging = false;
    node.classList.remove("dragging");
    onCommit?.(slider.value);
  };
  node.addEventListener("pointerup", end);
  node.addEventListener("pointercancel", end);
  node.addEventListener("keydown", (event) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    event.stopPropagation();
    slider.set(slider.value + (event.key === "ArrowRight" ? 0.05 : -0.05));
    onCommit?.(slider.value);
  });
  return slider;
}

function buildBar() {
  refs.npArt = el("div", { class: "art" });
  refs.npTitle = el("div", { class: "np-title", id: "np-title" }, "Nothing playing");
  refs.npSub = el("div", { class: "np-sub", id: "np-sub" }, "Choose an album to start");
  refs.playBtn = el("button", { class: "icon-btn play", id: "play-button", "aria-label": "Play", onclick: togglePlay }, icon("play"));
  refs.shuffleBtn = el("button", { class: "icon-btn", id: "shuffle-button", "aria-label": "Shuffle", "aria-pressed": "false", onclick: toggleShuffle }, icon("shuffle"));
  refs.repeatBtn = el("button", { class: "icon-btn", id: "repeat-button", "aria-label": "Repeat", "aria-pressed": "false", onclick: cycleRepeat }, icon("repeat"));
  refs.muteBtn = el("button", { class: "icon-btn", id: "mute-button", "aria-label": "Mute", "aria-pressed": "false", onclick: toggleMute }, icon("volume"));
  refs.timeNow = el("span", { class: "time", id: "time-now" }, "0:00");
  refs.timeEnd = el("span", { class: "time end", id: "time-end" }, "0:00");
  refs.rate = el("div", { class: "rate", id: "rate" });
  refs.msg = el("div", { class: "msg", id: "player-msg" });

  refs.progress = makeSlider({
    label: "Position",
    onChange: (fraction) => { refs.timeNow.textContent = formatTime(fraction * ctx.length); },
    onCommit: (fraction) => seekTo(fraction * ctx.length),
  });
  refs.progress.node.id = "progress";
  refs.volume = makeSlider({
    label: "Volume",
    onChange: (fraction) => setVolume(fraction * 100, false),
    onCommit: (fraction) => setVolume(fraction * 100, true),
  });
  refs.volume.node.classList.add("volume");
  refs.volume.node.id = "volume";

  return el("footer", { class: "bar", "aria-label": "Player" },
    el("div", { class: "np", onclick: () => { location.hash = "#/now"; } }, refs.npArt, el("div", { class: "np-text" }, refs.npTitle, refs.npSub)),
    el("div", { class: "center" },
      el("div", { class: "transport" },
        refs.shuffleBtn,
        el("button", { class: "icon-btn", id: "prev-button", "aria-label": "Previous", onclick: () => act(api.previous()) }, icon("prev")),
        refs.playBtn,
        el("button", { class: "icon-btn", id: "next-button", "aria-label": "Next", onclick: () => act(api.next()) }, icon("next")),
        refs.repeatBtn),
      el("div", { class: "timeline" }, refs.timeNow, refs.progress.node, refs.timeEnd),
      refs.rate),
    el("div", { class: "right" },
      el("div", { class: "hide-phone", style: { minWidth: "0", maxWidth: "160px", marginRight: "8px" } }, refs.msg),
      el("a", { class: "icon-btn hide-phone", href: "#/queue", "aria-label": "Queue" }, icon("queue")),
      refs.muteBtn, refs.volume.node));
}

// Actions -------------------------------------------------------------------

async function act(promise, failure = "The player refused that") {
  try {
    return await promise;
  } catch (error) {
    toast(error.status === 0 ? error.message : `${failure}: ${error.message}`, { error: true });
    return undefined;
  }
}
ctx.act = act;

function isPlaying() { return ctx.playState === 2; }

// The button shows the press at once; a press the player did not take (it is
// away, or refused) shows the state it had, so the bar never claims to play.
async function togglePlay() {
  if (!ctx.connected) {
    toast("The player is not reachable: nothing can be played or paused until it is back.", { error: true });
    return;
  }
  const before = ctx.playState;
  const press = (state, request) => {
    ctx.playState = state;
    ctx.playHoldUntil = performance.now() + 1500;
    if (state === 2) ctx.positionAt = performance.now();
    renderTransport();
    return act(request).then((answer) => {
      if (answer === undefined && ctx.playState === state) {
        ctx.playState = before;
        ctx.playHoldUntil = 0;
        renderTransport();
      }
      return answer;
    });
  };
  if (isPlaying()) await press(3, api.pause());
  else if (ctx.hb?.playState?.totalTracks > 0) await press(2, api.play());
  else toast("Choose something to play from your library.");
}
ctx.togglePlay = togglePlay;

async function seekTo(seconds) {
  if (!ctx.length) return;
  seconds = Math.min(Math.max(0, seconds), ctx.length - 1);
  ctx.position = seconds;
  ctx.positionAt = performance.now();
  ctx.seekHoldUntil = performance.now() + 1500;
  renderProgress();
  await act(api.seek(ctx.trackUuid, seconds));
}
ctx.seekBy = (delta) => seekTo(currentPosition() + delta);

let volumeTimer = 0;
function setVolume(volume, commit) {
  ctx.volume = Math.round(Math.min(100, Math.max(0, volume)));
  ctx.volumeHoldUntil = performance.now() + 1500;
  renderVolume();
  clearTimeout(volumeTimer);
  const send = () => act(api.setVolume(ctx.volume));
  if (commit) send(); else volumeTimer = setTimeout(send, 120);
}
ctx.setVolume = setVolume;
ctx.changeVolume = (delta) => setVolume(ctx.volume + delta, true);

async function toggleMute() {
  ctx.muted = !ctx.muted;
  ctx.muteHoldUntil = performance.now() + 1500;
  renderVolume();
  await act(api.setMute(ctx.muted));
}

// The modes the status document reported last. The player reports a change of
// mode once, and only there: a report that came while a click held the buttons
// is kept and shown once the hold ends, or the buttons stay behind the player
// (and the next click goes the wrong way) until the mode changes again.
let reportedModes = null;
let modeSettle = 0;
let modeChanges = 0;   // the page's changes of mode not yet answered
let modeRequests = Promise.resolve();

const sameModes = (a, b) => a.repeat === b.repeat && a.shuffle === b.shuffle;

function holdMode(until) {
  ctx.modeHoldUntil = until;
  clearTimeout(modeSettle);
  if (Number.isFinite(until)) modeSettle = setTimeout(settleMode, Math.max(0, until - performance.now()) + 20);
}

function settleMode() {
  if (ctx.modeHoldUntil > performance.now()) return holdMode(ctx.modeHoldUntil);
  if (reportedModes !== null && !sameModes(reportedModes, ctx.modes)) { ctx.modes = reportedModes; renderMode(); }
}

// A report that names only the single mode (where shuffle hides the repeat)
// leaves the repeat the page knows.
function applyReportedModes(modes) {
  reportedModes = { repeat: modes.repeat ?? (reportedModes || ctx.modes).repeat, shuffle: modes.shuffle };
  if (!(ctx.modeHoldUntil > performance.now())) { ctx.modes = reportedModes; renderMode(); }
}

// The buttons show a click's modes at once. Reports are held from the click until
// a moment after the player has taken the page's last change: one sent before
// the change (another client's, or a read of the mode) would otherwise undo it.
// The player sets shuffle and repeat apart, but clears them together: turning
// one off sets the other again. A click's requests go after the previous
// click's, so that two quick clicks cannot interleave them.
async function changeModes(modes, requests) {
  ctx.modes = modes;
  renderMode();
  modeChanges += 1;
  holdMode(Infinity);
  const sent = modeRequests.then(async () => {
    for (const mode of requests) if (await act(api.setMode(mode)) === undefined) return;
  });
  modeRequests = sent.catch(() => {});
  try {
    await sent;
  } finally {
    modeChanges -= 1;
    if (modeChanges === 0) holdMode(performance.now() + 2000);
  }
}

const REPEAT_MODE = { off: 2, list: 1, track: 3 };

async function toggleShuffle() {
  const { repeat, shuffle } = ctx.modes;
  await changeModes({ repeat, shuffle: !shuffle }, shuffle ? [2, ...(repeat === "off" ? [] : [REPEAT_MODE[repeat]])] : [0]);
}

async function cycleRepeat() {
  // off -> list -> track -> off.
  const { repeat, shuffle } = ctx.modes;
  const next = { off: "list", list: "track", track: "off" }[repeat];
  await changeModes({ repeat: next, shuffle }, next === "off" ? [2, ...(shuffle ? [0] : [])] : [REPEAT_MODE[next]]);
}

// Rendering of the bar ----------------------------------------------------------

function currentPosition() {
  if (!isPlaying()) return ctx.position;
  return Math.min(ctx.length || Infinity, ctx.position + (performance.now() - ctx.positionAt) / 1000);
}
ctx.currentPosition = currentPosition;

function renderProgress() {
  const position = currentPosition();
  if (!refs.progress.dragging) {
    refs.progress.set(ctx.length ? position / ctx.length : 0);
    refs.timeNow.textContent = formatTime(position);
  }
  refs.timeEnd.textContent = formatTime(ctx.length);
  for (const listener of ctx.onHeartbeat) listener.tick?.(position);
}

function renderTransport() {
  const playing = isPlaying();
  refs.playBtn.replaceChildren(icon(playing ? "pause" : "play"));
  refs.playBtn.setAttribute("aria-label", playing ? "Pause" : "Play");
  refs.playBtn.dataset.state = String(ctx.playState);
  document.querySelectorAll(".eq-bars").forEach((bars) => bars.classList.toggle("paused", !playing));
}

function renderVolume() {
  if (!refs.volume.dragging) refs.volume.set(ctx.volume / 100);
  refs.volume.node.dataset.value = String(ctx.volume);
  refs.muteBtn.replaceChildren(icon(ctx.muted || ctx.volume === 0 ? "mute" : "volume"));
  refs.muteBtn.setAttribute("aria-pressed", String(ctx.muted));
  refs.muteBtn.classList.toggle("active", ctx.muted);
}

function renderMode() {
  const { shuffle, repeat } = ctx.modes;
  refs.shuffleBtn.classList.toggle("active", shuffle);
  refs.shuffleBtn.setAttribute("aria-pressed", String(shuffle));
  refs.repeatBtn.classList.toggle("active", repeat !== "off");
  refs.repeatBtn.setAttribute("aria-pressed", String(repeat !== "off"));
  refs.repeatBtn.dataset.repeat = repeat;
  refs.repeatBtn.replaceChildren(icon(repeat === "track" ? "repeatOne" : "repeat"));
  refs.repeatBtn.setAttribute("aria-label", `Repeat: ${repeat === "list" ? "all" : repeat === "track" ? "one" : "off"}`);
}

// "44.1 kHz / 16 bit · FLAC → 176.4 kHz": the file's own rate, word length and
// type, then the rate the device plays at.
export function rateText(hb, meta) {
  const device = Number(hb?.playState?.deviceSampleRate) || 0;
  const source = Number(meta?.sampleRate) > 0 ? Number(meta.sampleRate) : 0;
  const bits = wordLength(hb?.playState?.currentBitDepth, meta?.fileType);
  return { source, bits, device, type: meta?.fileType || "" };
}

// The words of the failure the player stopped on with the current track; "" when none.
function failedHere() {
  return ctx.failure && ctx.failure.track && ctx.failure.track === norm(ctx.trackUuid) ? ctx.failure.text : "";
}

function renderRate() {
  const { source, bits, device, type } = rateText(ctx.hb, ctx.trackMeta.get(norm(ctx.trackUuid)));
  const parts = [];
  if (failedHere()) { refs.rate.replaceChildren(); return; }
  if (ctx.trackUuid && (source || type)) {
    const format = [formatRate(source), bits ? `${bits} bit` : ""].filter(Boolean).join(" / ");
    parts.push(el("span", { class: "chip", id: "rate-source", title: "The file's sample rate, word length and format" },
      /^DSD\d+$/.test(type) ? formatSource(0, type) : [format, type].filter(Boolean).join(" · ")));
  }
  if (ctx.trackUuid && device) {
    if (parts.length) parts.push(el("span", { class: "arrow" }, "→"));
    parts.push(el("span", { class: "chip on", id: "rate-device", title: "Playback rate of the output" }, formatRate(device)));
  }
  if (ctx.trackUuid && ctx.loadingPercent) {
    parts.push(el("span", { class: "chip", id: "rate-loading", title: "Decoding the track into memory" }, `Loading ${ctx.loadingPercent}%`));
  }
  refs.rate.replaceChildren(...parts);
}

function renderNowPlaying() {
  const ps = ctx.hb?.playState;
  const title = ps?.currentTrackName || "";
  if (!title) {
    refs.npTitle.textContent = "Nothing playing";
    refs.npSub.textContent = ps?.totalTracks ? `${ps.totalTracks} tracks queued` : "Choose an album to start";
    refs.npArt.replaceWith(refs.npArt = artwork("", "♪"));
    document.title = "Orvane Vell";
    return;
  }
  refs.npTitle.textContent = title;
  // A track the player stopped on because it could not play it (a stream that
  // could not be fetched or broke off) is said to be so, not credited as playing.
  const failed = failedHere();
  refs.npSub.textContent = failed ? (/stopped part-way/.test(failed) ? "Broke off part-way" : "Could not be played")
    : [ps.currentArtistName, ps.currentAlbumName].filter(Boolean).join(" — ");
  refs.npSub.classList.toggle("failed", !!failed);
  const art = api.artworkUrl(ps.currentArtwork) || api.artworkUrl(ctx.trackMeta.get(norm(ctx.trackUuid))?.artwork)
    || views.coverOf(ctx, { albumname: ps.currentAlbumName, artistname: ps.currentArtistName });
  if (refs.npArt.dataset.src !== `${art}|${title}`) {
    const node = artwork(art, ps.currentAlbumName || title);
    node.dataset.src = `${art}|${title}`;
    refs.npArt.replaceWith(node);
    refs.npArt = node;
  }
  document.title = `${isPlaying() ? "▶ " : ""}${title} — Orvane Vell`;
}

function renderConnection() {
  refs.conn.classList.toggle("off", !ctx.connected);
  document.body.classList.toggle("offline", !ctx.connected);
  refs.conn.querySelector("span").textContent = ctx.connected ? "Connected" : "Not reachable";
  if (ctx.connected) {
    refs.banner.hidden = true;
  } else {
    refs.banner.hidden = false;
    refs.banner.replaceChildren(el("div", { class: "notice error", style: { margin: "0 28px 8px" }, id: "offline-banner" },
      icon("offline"),
      el("div", { style: { flex: "1" } }, el("b", {}, "The player is not reachable. "),
        "Make sure Orvane Vell is still running; the page reconnects by itself."),
      el("button", { class: "btn", onclick: () => beat(true) }, "Retry")));
  }
}

// Heartbeat ---------------------------------------------------------------------

let beating = false;
let failures = 0;
let lastTrack = "";

// Asks for a heartbeat now and shows it; the view that asked gets it (or the
// last one, when the player had nothing new to say). Failures are the caller's.
async function heartbeatNow() {
  const hb = await api.heartbeat();
  failures = 0;
  if (!ctx.connected) { ctx.connected = true; ctx.positionAt = performance.now(); renderConnection(); }
  if (!(hb && typeof hb === "object" && !hb.notModified && Object.keys(hb).length)) return ctx.hb;
  applyHeartbeat(hb);
  return hb;
}
ctx.heartbeatNow = heartbeatNow;

async function beat(force = false) {
  if (beating && !force) return;
  beating = true;
  try {
    await heartbeatNow();
  } catch (error) {
    failures += 1;
    if (error.status === 401 && api.isRemotePage()) { api.forgetSession(); location.reload(); return; }
    if (failures >= 3 && ctx.connected && error.status === 0) { ctx.connected = false; renderConnection(); }
  } finally {
    beating = false;
  }
}

function applyHeartbeat(hb) {
  ctx.hb = hb;
  const ps = hb.playState || {};
  const now = performance.now();
  const trackUuid = ps.currentTrackUuid || "";
  if (typeof ps.playState === "number" && !(ctx.playHoldUntil > now)) ctx.playState = ps.playState === 4 ? 3 : ps.playState === 1 ? 0 : ps.playState;
  // The status document's duration is the track's own; the heartbeat scales its
  // length by the playback rate, so prefer the former for the current track.
  const timing = ctx.statusTiming;
  ctx.length = timing && timing.duration > 0 && norm(timing.track) === norm(trackUuid) ? timing.duration : Number(ps.trackLength) || 0;
  if (!(ctx.seekHoldUntil > now) || trackUuid !== ctx.trackUuid) {
    const reported = Number(ps.playPosition) || 0;
    // Whole seconds only: keep the running estimate while it is within a second.
    if (trackUuid !== ctx.trackUuid || !isPlaying() || Math.abs(currentPosition() - reported) > 1.2) {
      ctx.position = reported;
      ctx.positionAt = now;
    }
  }
  // The player describes a streamed track once its stream is open (its word
  // length then shows): the format is asked for then, not only at the change.
  const depth = ps.currentBitDepth;
  if (trackUuid !== ctx.trackUuid || depth !== ctx.trackDepth) {
    const changed = trackUuid !== ctx.trackUuid;
    ctx.trackUuid = trackUuid;
    ctx.trackDepth = depth;
    const meta = ctx.trackMeta.get(norm(trackUuid));
    if (trackUuid && (!meta || (!meta.fileType && (changed || Number(depth) > 0)))) learnCurrentTrack();
  }
  if (hb.volume && !(ctx.volumeHoldUntil > now)) ctx.volume = Number(hb.volume.volumeLevel) || 0;
  if (hb.mute && !(ctx.muteHoldUntil > now)) ctx.muted = Number(hb.mute.muteState) !== 0;

  const loading = /^Loading\.\.\. (\d+)%/.exec(hb.msg || "");
  ctx.loadingPercent = loading ? Number(loading[1]) : 0;
  // A track the player could not play leaves it stopped on that track: the bar
  // says so, with nothing loaded, until something plays or another track is chosen.
  if (ctx.failure && !ctx.failure.track && trackUuid) ctx.failure.track = norm(trackUuid);
  if (ctx.failure && (isPlaying() || (ctx.failure.track && trackUuid && norm(trackUuid) !== ctx.failure.track))) ctx.failure = null;
  if (trackUuid && !ctx.failure && !isPlaying()) learnFailure(trackUuid, ps.playState);
  renderFailure(hb, !!loading);

  // Local work at 0% with no scan known to this page is a save (or a scan not
  // yet under way): the badge shows a figure once there is one.
  const figure = Number(hb.scanningLocalPercentComplete) || 0;
  if (hb.isScanningLocal && (figure > 0 || ctx.scanPercent !== null || ctx.scansAsked)) ctx.noteScanPercent(figure);
  else if (!hb.isScanningLocal && !ctx.scansAsked) ctx.forgetScanPercent();
  renderScanBadge(hb);

  renderTransport();
  renderVolume();
  renderNowPlaying();
  renderRate();
  renderProgress();

  if (hb.AlbumsChanged) invalidate("albums");
  if (hb.ArtistsChanged) invalidate("artists");
  if (hb.PlaylistsChanged) invalidate("playlists");
  if (hb.AlbumsChanged || hb.ArtistsChanged) invalidate("tracks");
  // The change flags reach only the page that asks first; the count of changes
  // reaches every open page. A page busy with a menu or a dialog, or a running
  // scan, waits for its next heartbeat.
  const count = typeof hb.libraryChangeCount === "number" ? hb.libraryChangeCount : null;
  const busy = hb.isScanningLocal || document.querySelector(".menu, .overlay");
  const counted = count !== null && ctx.libraryCount !== undefined && count !== ctx.libraryCount;
  if (count !== null && (!busy || ctx.libraryCount === undefined)) ctx.libraryCount = count;
  const changed = hb.AlbumsChanged || hb.ArtistsChanged || hb.PlaylistsChanged || hb.PlaylistChanged;
  if (counted && !busy) { ctx.cache.clear(); views.libraryChanged(ctx, {}); }
  else if (changed) views.libraryChanged(ctx, hb);

  const nav = hb.remote?.navigation;
  if (nav) navigate(nav, hb.remote.id);

  if (trackUuid !== lastTrack) { lastTrack = trackUuid; views.trackChanged(ctx); }
  for (const listener of ctx.onHeartbeat) listener.beat?.(hb);
}

// The bar's progress and message with the failure the player stopped on, if any.
function renderFailure(hb, loading = false) {
  const failed = ctx.failure ? ctx.failure.text : "";
  refs.progress.setLoaded(failed ? 0 : loading ? ctx.loadingPercent / 100 : ctx.trackUuid ? 1 : 0);
  refs.progress.node.classList.toggle("failed", !!failed);
  refs.msg.classList.toggle("failed", !!failed);
  refs.msg.textContent = failed || playerMessage(hb);
  refs.msg.title = failed || playerMessage(hb);
}

// The pages open when the player stops on a track it could not play are told
// by the status document; a page opened later (or one that missed it) asks the
// player, which keeps the failure of the track it stands on. Asked once each
// time the page finds the player stopped on another track or in another state.
let failureAsked = "";
async function learnFailure(trackUuid, state) {
  const asked = `${norm(trackUuid)}|${state}`;
  if (asked === failureAsked) return;
  failureAsked = asked;
  let reply;
  try { reply = (await api.playerHeartbeat())?.playState; } catch { return; }
  if (!reply?.streamFailed || [2, 3, 4].includes(reply.playState)) return;
  if (ctx.failure || isPlaying() || norm(ctx.trackUuid) !== norm(trackUuid)) return;
  ctx.failure = { text: reply.error || "The track could not be played.", track: norm(trackUuid) };
  renderFailure(ctx.hb);
  renderNowPlaying();
  renderRate();
}

async function learnCurrentTrack() {
  try {
    const tracks = await api.nowPlaying();
    if (Array.isArray(tracks)) { rememberTracks(tracks, true); renderRate(); renderNowPlaying(); }
  } catch { /* the rate stays unknown */ }
}

// Page names the player asks the interface to show. At its first start the
// player asks for the settings twice in a row (once for a user without a
// library, once more with its first-run question), and a heartbeat between the
// two delivers each: a repeat of the page followed a moment ago is not followed
// again, so that a user who has moved on is not sent back.
const NAVIGATION_REPEAT_MS = 20000;
let lastNavigation = { page: "", at: -Infinity };

function navigate(page, id) {
  const map = { settings: "#/sound", pairing: "#/remotes", nowPlaying: "#/now", tracks: "#/tracks", albums: "#/albums", playlists: "#/playlists", streaming: "pages/index.html" };
  const now = performance.now();
  if (page !== "quit" && page === lastNavigation.page && id === lastNavigation.id && now - lastNavigation.at < NAVIGATION_REPEAT_MS) return;
  lastNavigation = { page, id, at: now };
  // The player sends its pages to the Remotes page when a phone asks to pair,
  // and when its window opens the pairing window (id "window"), where no phone
  // asks: only the first is told on the page, also when it already shows.
  const phoneAsks = page === "pairing" && id !== "window";
  if (phoneAsks) ctx.pendingNavigation = { page, id };
  if (page === "quit") {
    ctx.connected = false;
    renderConnection();
    return;
  }
  const target = map[page];
  if (!target) return;
  if (phoneAsks && location.hash === target) route();
  else if (target.startsWith("#")) location.hash = target;
  else location.href = target;
}

// Status document (long poll) -------------------------------------------------

function applyStatus(document) {
  const playback = document.playback;
  const now = performance.now();
  if (playback && typeof playback === "object") {
    if (typeof playback.volumelevel === "number" && !(ctx.volumeHoldUntil > now)) ctx.volume = playback.volumelevel;
    if (typeof playback.mutestate === "boolean" && !(ctx.muteHoldUntil > now)) ctx.muted = playback.mutestate;
    const modes = api.playModesOf(playback);
    if (modes) applyReportedModes(modes);
    const state = playback.playbackstate;
    if (state && typeof state.duration === "number" && state.trackid) {
      ctx.statusTiming = { track: String(state.trackid).split(":")[0], duration: Math.floor(state.duration) };
    }
    if (state && state.error) {
      toast(state.error, { error: true, timeout: 9000 });
      refs.msg.textContent = state.error;
      // Kept for the bar until the player moves on (see applyHeartbeat); the
      // track is the one the player stopped on, learnt with the next heartbeat.
      ctx.failure = { text: state.error, track: "" };
      refs.progress.setLoaded(0);
    }
    renderVolume();
  }
  const settings = document.settings;
  if (settings && settings.outputdevices) ctx.outputDevices = settings.outputdevices;
  if (document.equalizer && typeof document.equalizer === "object") ctx.eqStatus = { ...(ctx.eqStatus || {}), ...document.equalizer };
  if (document.updated && document.updated.all) { ctx.cache.clear(); views.libraryChanged(ctx, {}); }
  for (const listener of ctx.onStatus) listener(document);
}

// Keyboard ------------------------------------------------------------------------

function typing(target) {
  return target && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));
}

document.addEventListener("keydown", (event) => {
  if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
  if (document.querySelector(".overlay")) return;
  if (event.key === "/" && !typing(event.target)) {
    event.preventDefault();
    refs.search.focus();
    refs.search.select();
    return;
  }
  if (typing(event.target)) return;
  switch (event.key) {
    case " ":
      // Space plays and pauses wherever the focus is, also on the button that
      // started a track (Enter still presses a focused button); only in a menu
      // it keeps choosing the item.
      if (event.target.closest?.(".menu")) return;
      event.preventDefault();
      togglePlay();
      break;
    case "ArrowRight":
      event.preventDefault();
      if (event.shiftKey) act(api.next()); else ctx.seekBy(10);
      break;
    case "ArrowLeft":
      event.preventDefault();
      if (event.shiftKey) act(api.previous()); else ctx.seekBy(-10);
      break;
    case "ArrowUp":
      event.preventDefault();
      ctx.changeVolume(5);
      break;
    case "ArrowDown":
      event.preventDefault();
      ctx.changeVolume(-5);
      break;
    case "Escape":
      closeMenu();
      document.body.classList.remove("nav-open");
      break;
    default:
      if (event.key.length === 1) strayLetters = [...strayLetters.slice(-31), { key: event.key, at: event.timeStamp }];
  }
});

// Router ---------------------------------------------------------------------------

// The sidebar marks the section the user is in: an album, artist or playlist
// opened from a section that lists such items (Tidal, Qobuz, Artists for an
// album) stays in it; opened from elsewhere (a search, an album page for a
// playlist, a link from outside) it is in its own list.
const detailSections = { album: "albums", artist: "artists", playlist: "playlists" };
const sectionsListing = {
  album: ["albums", "artists", "tidal", "qobuz"],
  artist: ["artists", "albums", "tidal", "qobuz"],
  playlist: ["playlists", "tidal", "qobuz"],
};
// A detail page keeps its section in its history entry: Back to it marks the
// section it was opened from, not the one the user went to after it.
let section = "";
function highlightSection(name) {
  const items = [...document.querySelectorAll(".nav-item")];
  const kept = history.state?.section;
  if (!(name in detailSections)) section = name;
  else if (sectionsListing[name].includes(kept)) section = kept;
  else if (!sectionsListing[name].includes(section)) section = detailSections[name];
  if (name in detailSections && kept !== section) history.replaceState({ ...(history.state || {}), section }, "");
  items.forEach((item) => item.classList.toggle("active", item.dataset.route === section));
}

let viewToken = 0;
let shownHash = "";
async function route({ inPlace = false } = {}) {
  const hash = location.hash || "#/albums";
  const redraw = inPlace && hash === shownHash;
  shownHash = hash;
  const [, name = "albums", ...rest] = hash.split("/");
  const arg = rest.length ? decodeURIComponent(rest.join("/")) : "";
  highlightSection(name);
  if (name !== "search") searchStartedHere = false;
  if (name !== "search" && document.activeElement !== refs.search) refs.search.value = "";
  // The box is the user's while it has the keyboard: a letter typed while the
  // search for the ones before it opens stays in it.
  if (name === "search" && document.activeElement !== refs.search && refs.search.value.trim() !== arg) refs.search.value = arg;
  ctx.onHeartbeat.clear();
  ctx.onStatus.clear();
  const token = ++viewToken;
  const isStale = () => token !== viewToken;
  ctx.isStale = isStale;
  // Each view asks whether it is still the one shown: a view that is still
  // loading when another opens must not draw over it.
  const viewCtx = new Proxy(ctx, { get: (target, key) => (key === "isStale" ? isStale : key === "redraw" ? redraw : target[key]) });
  const render = views.routes[name] || streaming.routes[name] || views.routes.albums;
  refs.content.dataset.view = name;
  try {
    await render(viewCtx, refs.content, arg);
  } catch (error) {
    if (token === viewToken) { shownHash = ""; views.showError(ctx, refs.content, error); }
  }
}

// Pairing of a page opened from another machine ---------------------------------------

async function pairThisBrowser() {
  const boot = document.getElementById("boot");
  const card = boot.querySelector(".boot-card");
  const name = `Web browser (${/Mobi|Android|iPhone/i.test(navigator.userAgent) ? "phone" : "computer"})`;
  for (;;) {
    let authorized = false;
    try {
      authorized = await api.authenticate(name);
    } catch (error) {
      card.replaceChildren(el("h1", {}, "Orvane Vell"), el("p", { class: "boot-text" }, `The player is not reachable (${error.message}). Retrying…`));
    }
    if (authorized) return;
    card.replaceChildren(
      el("img", { class: "boot-logo", src: "img/icon.svg", alt: "" }),
      el("h1", {}, "Pair this device"),
      el("p", { class: "boot-text" }, "The pairing window opens on the computer that runs Orvane Vell. Type this code into it:"),
      el("div", { class: "big-code", id: "pairing-code" }, String(api.pairingCode())),
      el("p", { class: "boot-text", style: { marginTop: "18px" } }, "This page continues by itself once the code is accepted."),
      el("div", { class: "boot-spinner" }));
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

// The streaming services this player offers get their pages in the sidebar.
async function showServices() {
  const features = await api.features().catch(() => ({}));
  ctx.services = { tidal: !!features.featureTidalEnabled, qobuz: !!features.featureQobuzEnabled };
  document.querySelectorAll("[data-service]").forEach((node) => {
    const service = node.dataset.service;
    if (!service) return;
    node.hidden = service === "any" ? !(ctx.services.tidal || ctx.services.qobuz) : !ctx.services[service];
  });
}

// Start ---------------------------------------------------------------------------

if (api.isRemotePage()) {
  try {
    await api.heartbeat();
  } catch (error) {
    if (error.status === 401) { api.forgetSession(); await pairThisBrowser(); }
  }
}
buildShell();
// The first view may offer the services (the search's sources): it waits for them.
const servicesShown = showServices();
renderMode();
renderVolume();
renderConnection();
window.addEventListener("hashchange", () => { refs.content.scrollTop = 0; route(); });
await Promise.all([beat(true), servicesShown]);
route();
views.loadCovers(ctx).then(() => { if (ctx.hb) renderNowPlaying(); });
setInterval(beat, HEARTBEAT_MS);
// While the player is not reachable nothing is known to move.
setInterval(() => { if (isPlaying() && ctx.connected) renderProgress(); }, 250);
api.followStatus(applyStatus);
// The mode as the page opens; a report that came first is newer than this read.
api.getModes().then((modes) => { if (modes && reportedModes === null) applyReportedModes(modes); }).catch(() => {});
window.orvane = ctx;
