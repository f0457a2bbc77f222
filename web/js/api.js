// The player's REST API as the interface uses it: one GET per command, JSON replies,
// the heartbeat that reports what plays, and the long-polled status document.

export class ApiError extends Error {
  constructor(status, message, refusedBy = "") {
    super(message || `Request failed (${status})`);
    this.status = status;
    // Who turned a command down, when the player says: "player" or "service".
    this.refusedBy = refusedBy;
  }
}

// Builds a query keeping every parameter, also empty ones, in the given order:
// the server reads some parameters only when the query holds enough entries.
function query(params) {
  const parts = [];
  const token = sessionToken();
  if (token) params = { ...(params || {}), token };
  for (const [name, value] of Object.entries(params || {})) {
    if (value === undefined || value === null) continue;
    parts.push(`${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`);
  }
  return parts.length ? `?${parts.join("&")}` : "";
}

async function readBody(response) {
  const text = await response.text();
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// Pages opened from another machine (a phone on the network) act as a paired
// remote: the player serves them only with the token of an authorized session.
const TOKEN_KEY = "orvane.remote.token";
const CODE_KEY = "orvane.remote.code";

export function isRemotePage() {
  const host = location.hostname.replace(/^\[|\]$/g, "");
  return !(host === "127.0.0.1" || host === "localhost" || host === "::1" || /^127\./.test(host));
}

function sessionToken() {
  try {
    return isRemotePage() ? localStorage.getItem(TOKEN_KEY) || "" : "";
  } catch {
    return "";
  }
}

export function forgetSession() {
  try { localStorage.removeItem(TOKEN_KEY); } catch { /* private mode */ }
}

export function pairingCode() {
  let code = 0;
  try { code = Number(localStorage.getItem(CODE_KEY)) || 0; } catch { /* private mode */ }
  if (!code) {
    code = 1000 + Math.floor(Math.random() * 9000);
    try { localStorage.setItem(CODE_KEY, String(code)); } catch { /* private mode */ }
  }
  return code;
}

// Asks the player to accept this page as a remote; true once it is authorized.
export async function authenticate(name) {
  const response = await fetch(`/authenticate?name=${encodeURIComponent(name)}&code=${pairingCode()}&version=1`, { cache: "no-store" });
  if (!response.ok) throw new ApiError(response.status, `The player answered ${response.status}`);
  const reply = await response.json();
  if (reply && reply.token) {
    try { localStorage.setItem(TOKEN_KEY, reply.token); } catch { /* private mode */ }
  }
  return !!(reply && reply.authstatus && !reply.disconnected);
}

// The player names a refused command after its handler ("handleDeleteItem
// FAILED"): that name means nothing to a user, so such an answer is told in words.
function failureText(body, status) {
  const text = typeof body === "string" ? body.trim() : "";
  if (text && !/^[\w ]*\bFAILED$/.test(text)) return text;
  return status === 401 || status === 403 ? "the player or the service refused it" : `the player answered ${status}`;
}

export async function get(path, params, { signal, timeout = 20000, onHeaders } = {}) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeout);
  if (signal) signal.addEventListener("abort", () => controller.abort(), { once: true });
  let response;
  try {
    response = await fetch(`/${path}${query(params)}`, { cache: "no-store", signal: controller.signal });
  } catch (error) {
    clearTimeout(timer);
    if (signal && signal.aborted) throw error;
    throw new ApiError(0, controller.signal.aborted ? "The player did not answer in time." : "The player is not reachable.");
  }
  clearTimeout(timer);
  onHeaders?.(response.headers);
  const body = await readBody(response);
  if (response.status === 304) return { notModified: true };
  if (!response.ok) {
    throw new ApiError(response.status, failureText(body, response.status), response.headers.get("X-Refused-By") || "");
  }
  return body;
}

// Library lists by their kind number.
export const Kind = { tracks: 40, artists: 41, albums: 42, playlists: 44 };

// Sort kinds of the track pages: 1 title, 2 album, 3 artist, 4 disc and track numbers.
// An album is listed and played by its discs' and tracks' numbers.
export const ALBUM_ORDER = 4;
// filter: which sources a library list merges ("all", "local", "tidal", "qobuz");
// for a Qobuz featured list, the genre ids followed by commas.
export function libraryPage(kind, { index = 0, count = -1, sortBy = 1, reverse = false, filter = "all" } = {}) {
  return get("getLibrary", {
    id: kind, index, count, sortBy, reverseSort: reverse ? 1 : 0, etag: "", filter,
  }, { timeout: 60000 });
}

// The pictures this page holds, by the SHA-1 digest of their Base64 text (as
// the player names them): each travels once per page. Before a list is read
// the page reports the digests it holds, and the player sends those as "sha1"
// alone; within one answer a picture many tracks share comes once
// ("artworkonce"), the later tracks naming it by its digest.
const pictures = new Map();   // digest -> object URL

const PICTURE_TYPES = [["iVBOR", "image/png"], ["/9j/", "image/jpeg"], ["R0lG", "image/gif"], ["UklGR", "image/webp"]];

function pictureUrl(base64) {
  const type = (PICTURE_TYPES.find(([start]) => base64.startsWith(start)) || [null, "image/png"])[1];
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return URL.createObjectURL(new Blob([bytes], { type }));
}

// SHA-1 of a text's bytes in hexadecimal: the browser's own where it offers it
// (pages on this computer), else computed here (a phone's page over http).
async function sha1Hex(text) {
  const bytes = new TextEncoder().encode(text);
  if (globalThis.crypto?.subtle) {
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-1", bytes));
    return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
  }
  return sha1Fallback(bytes);
}

function sha1Fallback(bytes) {
  const length = bytes.length, words = new Uint32Array((((length + 8) >> 6) + 1) * 16);
  for (let i = 0; i < length; i++) words[i >> 2] |= bytes[i] << (24 - (i % 4) * 8);
  words[length >> 2] |= 0x80 << (24 - (length % 4) * 8);
  words[words.length - 1] = length * 8;
  const h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0], w = new Uint32Array(80);
  const rotl = (x, n) => (x << n) | (x >>> (32 - n));
  for (let block = 0; block < words.length; block += 16) {
    for (let t = 0; t < 80; t++) w[t] = t < 16 ? words[block + t] : rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    let [a, b, c, d, e] = h;
    for (let t = 0; t < 80; t++) {
      const f = t < 20 ? (b & c) | (~b & d) : t < 40 ? b ^ c ^ d : t < 60 ? (b & c) | (b & d) | (c & d) : b ^ c ^ d;
      const k = t < 20 ? 0x5a827999 : t < 40 ? 0x6ed9eba1 : t < 60 ? 0x8f1bbcdc : 0xca62c1d6;
      const next = (rotl(a, 5) + f + e + k + w[t]) >>> 0;
      e = d; d = c; c = rotl(b, 30) >>> 0; b = a; a = next;
    }
    h[0] = (h[0] + a) >>> 0; h[1] = (h[1] + b) >>> 0; h[2] = (h[2] + c) >>> 0; h[3] = (h[3] + d) >>> 0; h[4] = (h[4] + e) >>> 0;
  }
  return h.map((x) => x.toString(16).padStart(8, "0")).join("");
}

// Tells the player which pictures this page holds; a page that cannot tell it
// (an older player) still gets every picture, only more often.
async function reportPictures() {
  try {
    await fetch(`/artwork/cachedata${query({})}`, {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify([...pictures.keys()]), cache: "no-store",
    });
  } catch { /* the list's answer carries the pictures then */ }
}

// Each track gets "picture": the address of its picture as this page holds it
// (empty when the answer named a picture this page does not hold: the page
// then asks for the file by its path).
async function takePictures(tracks) {
  for (const track of tracks) {
    const art = track && track.artworkdata;
    if (!art || typeof art !== "object") continue;
    if (typeof art.imagedata === "string" && art.imagedata) {
      const digest = await sha1Hex(art.imagedata);
      if (!pictures.has(digest)) pictures.set(digest, pictureUrl(art.imagedata));
      track.picture = pictures.get(digest);
    } else if (typeof art.sha1 === "string") {
      track.picture = pictures.get(art.sha1) || "";
    }
    delete track.artworkdata;
  }
  return tracks;
}

// The tracks of one album or playlist, in the list's own order (sort 0) or by numbers (1).
// The player answers with the list its own request stored; an answer without it
// (an older player, whose status poll could take the list first) is asked once more.
export async function listTracks(id, sortBy = 0) {
  for (let attempt = 0; ; attempt++) {
    await reportPictures();
    const section = await get("library/trackv2", { id, index: -1, count: -1, sortBy, reverseSort: 0, artworkonce: 1 });
    if (section && Array.isArray(section.tracks)) return takePictures(section.tracks);
    if (attempt >= 1) return [];
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
}

export async function albumInfo(id) {
  const reply = await get("library/albumInfo", { id, ll: "local" });
  return Array.isArray(reply) ? reply[0] : null;
}

export async function playlistInfo(id) {
  const reply = await get("library/playlistInfo", { id });
  return Array.isArray(reply) ? reply[0] : null;
}

export async function artistInfo(id) {
  const reply = await get("library/artistv2", { id, index: -1, count: -1, sortBy: 1, reverseSort: 0, ll: "local" });
  return Array.isArray(reply) ? reply : [];
}

// The artist's own record ("info" holds a streaming artist's biography).
export async function artistDetails(id, source = "local") {
  const reply = await get("library/artistInfo", { id, ll: source });
  return Array.isArray(reply) ? reply[0] || null : null;
}

// A track record of a list carries "track uuid:list uuid"; requests take the track part.
export function trackUuid(id) {
  return String(id || "").split(":")[0];
}

// Plays a track (or a whole list) of a library list; the player queues the list
// in the order `sortBy` names (0: the order the list was last paged in), which
// must be the order the page shows.
export function playItem(uuid, { parent = "", sortBy = 0, reverse = false } = {}) {
  return get("setPlaybackItem", { uuid, play: 1, sortBy, reverseSort: reverse ? 1 : 0, parentuuid: parent });
}

// Plays a track of the list the player holds, keeping the queue's own order.
export function playInQueue(uuid, listUuid) {
  return get("playback/play", { item: 0, itemid: `${trackUuid(uuid)}:${listUuid}` });
}

// Play states of the player: 0 stopped, 1 stop requested, 2 playing, 3 paused, 4 pause requested.
export const PlayState = { stopped: 0, stopping: 1, playing: 2, paused: 3, pausing: 4 };
export const setPlayState = (state) => get("setPlayState", { state });
export const play = () => setPlayState(2);
export const pause = () => setPlayState(4);
export const previous = () => setPlayState(5);
export const next = () => setPlayState(6);
export const seek = (trackid, seconds) => get("playback/move", { trackid, position: Math.max(0, Math.floor(seconds)), from: "ui" });
export const setVolume = (volume) => get("playback", { volume: Math.round(Math.min(100, Math.max(0, volume))) });
export const setMute = (muted) => get("playback", { mute: muted ? 1 : 0 });
// Play modes: 0 turns shuffle on, 1 repeats the list, 3 the track (each leaves
// the other state), 2 turns both off.
export const setMode = (mode) => get("playback/mode", { mode });
// The player's repeat ("off", "list", "track") and shuffle in a playback section,
// or null when it names none. The single "playbackmode" (0 shuffle, 1 repeat the
// list, 2 neither, 3 repeat the track) hides the repeat while shuffle is on: a
// section with only that gives no repeat then.
const REPEAT_KINDS = ["off", "list", "track"];
export function playModesOf(section) {
  if (!section || typeof section !== "object") return null;
  if (typeof section.repeatmode === "number" && typeof section.shufflemode === "number") {
    return { repeat: REPEAT_KINDS[section.repeatmode] || "off", shuffle: section.shufflemode !== 0 };
  }
  const mode = section.playbackmode;
  if (typeof mode !== "number") return null;
  return mode === 0 ? { shuffle: true } : { repeat: mode === 1 ? "list" : mode === 3 ? "track" : "off", shuffle: false };
}
export const getModes = async () => playModesOf(await get("playback/getmode"));

export const heartbeat = () => get("getHeartbeat", null, { timeout: 8000 });
export const nowPlaying = () => get("getNowPlaying");
// The player's heartbeat of the live-concert pages: it keeps whether the track
// the player stands on failed ("streamFailed") and why ("error").
export const playerHeartbeat = () => get("playerheartbeat");

// One category ("artists", "albums", "tracks", "playlists") of the library
// ("library": the music on this computer and the user's Tidal lists), of Tidal's
// or of Qobuz's catalogue. The player's stand-ins for an empty list carry no id.
const SEARCH_COMMANDS = { library: "search", tidal: "searchTidal", qobuz: "searchQobuz" };
export async function search(which, term, count = 60, where = "library", index = 0) {
  const reply = await get(SEARCH_COMMANDS[where] || "search", { which, searchTerm: term, index, count }, { timeout: 60000 });
  return Array.isArray(reply) ? reply.filter((item) => item && item.id) : [];
}

// The streaming services: which ones this player offers, the account signed in
// (null when none is), signing in and out, and Qobuz's genres.
export async function features() {
  const reply = await get("getAppConfig");
  return (reply && reply.features) || {};
}
export async function account(service) {
  try {
    const reply = await get("getLogin", { which: service }, { timeout: 30000 });
    const name = reply && (service === "tidal" ? reply.tidalUsername : reply.qobuzUsername);
    return name ? { name } : null;
  } catch (error) {
    if (error.status === 401) return null;
    throw error;
  }
}
export const signIn = (service, username, password) => get("login", { username, password, which: service }, { timeout: 30000 });
export const signOut = (service) => get("logout", { which: service });
export async function qobuzGenres() {
  const reply = await get("qobuz/genres");
  return Array.isArray(reply) ? reply : [];
}

export async function createPlaylist(name) {
  const reply = await get("createPlaylist", { name });
  return Array.isArray(reply) ? reply[0] : null;
}
export const deletePlaylist = (uuid) => get("deletePlaylist", { uuid });
export const renamePlaylist = (id, name) => get("library/setPlaylistInfo", { id, info: "", name, artwork: "", artist: "" });
export const addToPlaylist = (playlistUuid, itemUuid) => get("addItemToPlaylist", { playlistUuid, itemUuid });
export const removeFromPlaylist = (playlistUuid, itemUuid) => get("removeItemFromPlaylist", { playlistUuid, itemUuid });
// The player takes an item moved up to the place before the one it names, so a
// move to an earlier place names the place after it.
export function moveInPlaylist(playlistUuid, itemUuid, from, to) {
  const toPosition = to < from ? to + 1 : to;
  return get("moveItemInPlaylist", { playlistUuid, itemUuid, toPosition });
}

// The user's favourites at the service an item comes from (a Tidal or Qobuz
// track, album, artist or playlist: its record carries "favorite"). The player
// finds the favourite by the service's id, whatever list the item is shown in;
// a removal the service refuses fails.
const FAVORITE_TYPES = { track: 0, album: 1, artist: 2, playlist: 3 };
const FAVORITE_LISTS = { track: 29, album: 28, artist: 27, playlist: 26 };
export const addFavorite = (what, id) => get("library/addtomymusic", { type: FAVORITE_TYPES[what], id }, { timeout: 60000 });
export const removeFavorite = (what, id) => get("deleteItem", { uuid: FAVORITE_LISTS[what], id, removeFromComputer: "false" }, { timeout: 60000 });

export const scanFolder = () => get("scan", { which: "local", from: "ui" }, { timeout: 3600000 });
export const addToLibrary = () => get("addToLibrary", null, { timeout: 3600000 });
export const scanCancel = () => get("scanCancel", { which: "local", from: "ui" });
export const scanProgress = () => get("scanGetProgress", { which: "local", from: "ui" });
// The iTunes import: the library file is chosen in the player's window; the
// request answers once the import has started (refused when nothing was chosen).
export const importITunes = () => get("scan", { which: "itunes", from: "ui" }, { timeout: 3600000 });
export const iTunesProgress = () => get("scanGetProgress", { which: "itunes", from: "ui" });
export const libraryLocation = () => get("getLocalDownloadLocation");

export const getEqPresets = () => get("getEQPresetList");
export const setEqEnabled = (on) => get("equalizer", { enable: on ? 1 : 0 });
export const setEqPreset = (on, preset) => get("setEQ", { enable: on ? 1 : 0, preset });
// {"enable", "preset", "show"}: show is 0 when the factory presets are missing.
export const getEqState = () => get("getEQ");
export const getDevices = () => get("getDevices");
export const requestOutputDevices = () => get("settings/output");
export const setOutputDevice = (name) => get("settings/output", { name });
export const setOutputValues = (upsample, bypass) => get("settings/values", { mqa: 0, upsample: upsample ? 1 : 0, dsp: bypass ? 1 : 0 });
export const getOptions = () => get("getOptions");
// Stores the options as "getOptions" reported them, with the given ones changed:
// the player expects all seventeen in this order.
export function setOptions(options) {
  const flag = (value) => (value === true || Number(value) ? 1 : 0);
  return get("setOptions", {
    checkForUpdates: flag(options.checkForUpdates), maxDownloads: options.maxDownloads ?? 2,
    addToITunes: flag(options.addToITunes), createITunesPlaylist: flag(options.createITunesPlaylist),
    retryTime: options.retryTime ?? 4, retryCount: options.retryCount ?? 4,
    dsdEnabled: options.dsdEnabled ?? 0, dsdFilterEnabled: flag(options.dsdFilterEnabled), dsdGain: options.dsdGain ?? 6,
    tidalQuality: options.tidalQuality ?? "", qobuzQuality: options.qobuzQuality ?? "",
    upSample: flag(options.upSample), bypassMode: flag(options.bypassMode), adec: 0,
    remoteEnabled: flag(options.remoteEnabled), showTidalInfo: flag(options.showTidalInfo), showQobuzInfo: flag(options.showQobuzInfo),
  });
}
// Changes some options: the others are sent as the player holds them now, so a
// change made elsewhere since the page opened is not undone.
export async function changeOptions(changes) {
  const current = await getOptions();
  return setOptions({ ...(current && typeof current === "object" ? current : {}), ...changes });
}
export const openPairing = () => get("pairing", null, { timeout: 600000 });
// The remotes whose token works, and dropping one: its token then admits nothing
// and it has to pair again.
export const connectedRemotes = () => get("remotes");
export const disconnectRemote = (code) => get("remotes", { disconnect: code });
export const openDeviceWindow = () => get("deviceWindow", null, { timeout: 600000 });

// Long poll of the status document: the callback receives every delivered
// document. Each poll names the last delivery this page had, so that what
// another page's poll took in the moment between two of this page's polls
// reaches this one too.
export function followStatus(onDocument, onState) {
  let stopped = false;
  let since = null;
  const onHeaders = (headers) => {
    const delivery = headers.get("X-Status-Delivery");
    if (delivery && /^\d+$/.test(delivery)) since = delivery;
  };
  (async () => {
    let failures = 0;
    while (!stopped) {
      try {
        const document = await get("status", since === null ? null : { since }, { timeout: 15000, onHeaders });
        failures = 0;
        onState?.(true);
        if (document && !document.notModified && typeof document === "object") onDocument(document);
      } catch (error) {
        failures += 1;
        if (error.status === 0) onState?.(false);
        await new Promise((resolve) => setTimeout(resolve, Math.min(5000, 500 * failures)));
      }
    }
  })();
  return () => { stopped = true; };
}

// Address of an artwork file or web image as the page can load it: local files are
// served by the player under their own path. The player's stand-in pictures for
// items without one are left out: the page draws its own.
export function artworkUrl(path) {
  if (!path) return "";
  if (/^https?:\/\//i.test(path)) return path;
  if (/[\\/]Default(Track|Album|Artist|Playlist)Art\.png$/.test(path)) return "";
  if (path.startsWith("/")) return encodeURI(path).replace(/#/g, "%23").replace(/\?/g, "%3F");
  return "";
}
