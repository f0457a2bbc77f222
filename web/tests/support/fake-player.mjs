// A stand-in for the player's REST API, serving web/ with a small library: for
// working on the interface's design without the program, and for the tests of
// the pages' own logic, which read the requests it recorded.
//   node tests/support/fake-player.mjs [port]
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const requests = [];
// What the tests make the stand-in do: refuse the next "addToLibrary" requests as
// a player still starting does, and hand out pages to show, one a heartbeat.
// `downloads`, when set, is what the live-concert downloads page is told: the
// purchases list, each show's download queue and the download list. `replies`
// answers a command with a status and text of its own (a player whose service
// does not answer, say).
export const control = { addRefusals: 0, navigations: [], downloads: null, replies: {} };
const types = { html: "text/html", js: "application/javascript", css: "text/css", svg: "image/svg+xml", png: "image/png" };

const albumNames = [
  ["Northern Lights", "Aurora Fields"], ["Glass Harbour", "The Lanterns"], ["Low Tide Sessions", "Mira Quell"],
  ["Signals", "Kestrel & Moth"], ["Paper Suns", "Aurora Fields"], ["Midnight Radio", "Velvet Static"],
  ["Open Water", "Mira Quell"], ["Ember", "Oslo Drift"], ["Quiet Machines", "Halcyon Unit"], ["Seventeen Rooms", "The Lanterns"],
];
const albums = albumNames.map(([name, artist], a) => ({
  id: `al${a}`, name, artistname: artist, trackcount: 8, duration: 8 * 215, artwork: "", source: 4,
  tracks: Array.from({ length: 8 }, (_, t) => ({
    id: `tr${a}-${t}`, name: ["Intro", "First Light", "Coastline", "Weightless", "Satellite", "Undertow", "Afterglow", "Home"][t] + (a % 3 ? "" : " (Live)"),
    // The tracks' own numbers: "Seventeen Rooms" holds tracks 10 to 17 of its set.
    tracknumber: a === 9 ? t + 10 : t + 1,
    artistname: artist, albumname: name, albumid: `al${a}`, duration: 180 + ((a * 37 + t * 23) % 120),
    sampleRate: [44100, 96000, 192000, 48000][a % 4], fileType: ["FLAC", "WAV", "FLAC", "AIFF"][a % 4], available: 1, source: 0,
  })),
}));
const allTracks = albums.flatMap((a) => a.tracks);
const playlists = [
  { id: "pl0", name: "Late Night", tracks: [allTracks[3], allTracks[12], allTracks[27], allTracks[40]] },
  { id: "pl1", name: "Running", tracks: [allTracks[5], allTracks[9]] },
];
const state = { playState: 2, current: allTracks[17], list: albums[2], position: 61, volume: 72, mute: 0, repeat: 0, shuffle: 0, libraryFolder: "/home/listener/Music" };
// What the next status poll delivers, as the player reports a change of mode there.
let statusReport = null;
setInterval(() => { if (state.playState === 2) state.position = (state.position + 1) % state.current.duration; }, 1000);

// The single mode (shuffle wins) and both states beside it.
const modes = () => ({ playbackmode: state.shuffle ? 0 : [2, 1, 3][state.repeat], repeatmode: state.repeat, shufflemode: state.shuffle });
const pageOf = (items) => ({ tracks: items, itemCount: items.length, totalCount: items.length, etag: "1" });
const plJson = (p) => ({ id: p.id, name: p.name, trackcount: p.tracks.length, duration: p.tracks.reduce((s, t) => s + t.duration, 0), artwork: "" });
const artists = [...new Set(albums.map((a) => a.artistname))].map((name, i) => ({ id: `ar${i}`, name, albumcount: albums.filter((a) => a.artistname === name).length, artwork: "" }));

function heartbeat() {
  const t = state.current;
  return {
    playState: {
      currentPlaylistName: state.list.name, currentPlaylistUuid: state.list.id, deviceSampleRate: String(t.sampleRate * (t.sampleRate < 88200 ? 4 : 1)),
      playState: state.playState, totalTracks: state.list.tracks.length, currentTrackName: t.name, currentTrackUuid: t.id,
      currentAlbumName: t.albumname, currentArtistName: t.artistname, currentArtwork: "", playPosition: state.position, trackLength: t.duration,
      // The player's answer when it does not know the word length (a stream).
      currentBitDepth: -1,
    },
    volume: { volumeLevel: state.volume }, mute: { muteState: state.mute }, remote: remoteOfHeartbeat(),
    meter: { left: state.playState === 2 ? 60 + Math.floor(Math.random() * 20) : 0, right: state.playState === 2 ? 55 + Math.floor(Math.random() * 20) : 0 },
    eq: { enable: true, preset: 1 }, streaming: 0, TracksChanged: 0, AlbumsChanged: 0, ArtistsChanged: 0, PlaylistsChanged: 0, PlaylistChanged: "",
    bypassMode: 0, upSample: 1, msg: "Warm/Upsample", isLibraryLoaded: true,
  };
}

// The page the player asks its pages to show, once: a page name, or the page
// with its id ({ page, id }), as the player reports them.
function remoteOfHeartbeat() {
  const next = control.navigations.shift() || "";
  return typeof next === "string" ? { navigation: next, action: 0 } : { action: 0, id: next.id, navigation: next.page };
}

function answer(q, name) {
  const downloads = control.downloads;
  if (downloads) {
    if (name === "getLogin") return { username: "listener@example.com", userToken: "token", service: "lyvo" };
    if (name === "getStash") return downloads.stash;
    if (name === "getItemsForSkuId") return { items: downloads.queues[q.get("sku")] || [] };
    if (name === "getDownloadStatus") return downloads.status;
  }
  switch (name) {
    case "getHeartbeat": return heartbeat();
    case "getLibrary": {
      const id = Number(q.get("id"));
      if (id === 42) return pageOf(albums.map(({ tracks, ...a }) => a));
      if (id === 41) return pageOf(artists);
      if (id === 40) return pageOf(allTracks.slice(Number(q.get("index")) || 0, (Number(q.get("index")) || 0) + (Number(q.get("count")) > 0 ? Number(q.get("count")) : 999)));
      if (id === 44) return { ...pageOf(playlists.map(plJson)), totalCount: playlists.length };
      return null;
    }
    case "library/trackv2": case "library/albumv2": {
      const id = q.get("id");
      return { tracks: (albums.find((a) => a.id === id) || playlists.find((p) => p.id === id) || { tracks: [] }).tracks };
    }
    case "library/playlistInfo": { const p = playlists.find((x) => x.id === q.get("id")); return p ? [plJson(p)] : []; }
    case "getNowPlaying": return state.list.tracks;
    case "search": {
      const term = (q.get("searchTerm") || "").toLowerCase();
      const which = q.get("which");
      if (which === "albums") return albums.filter((a) => a.name.toLowerCase().includes(term)).map(({ tracks, ...a }) => a);
      if (which === "tracks") return allTracks.filter((t) => t.name.toLowerCase().includes(term));
      if (which === "artists") return artists.filter((a) => a.name.toLowerCase().includes(term));
      return playlists.filter((p) => p.name.toLowerCase().includes(term)).map(plJson);
    }
    case "setPlaybackItem": {
      const uuid = q.get("uuid");
      const list = albums.find((a) => a.id === q.get("parentuuid") || a.id === uuid) || playlists.find((p) => p.id === q.get("parentuuid")) || state.list;
      state.list = list;
      state.current = list.tracks.find((t) => t.id === uuid) || list.tracks[0];
      state.position = 0;
      state.playState = 2;
      return "SUCCESS";
    }
    case "setPlayState": { const s = Number(q.get("state")); if (s === 4) state.playState = 3; else if (s < 5) state.playState = s; return "SUCCESS"; }
    case "playback": if (q.has("volume")) state.volume = Number(q.get("volume")); if (q.has("mute")) state.mute = state.mute ? 0 : 1; return "SUCCESS";
    case "playback/move": state.position = Number(q.get("position")); return "SUCCESS";
    case "playback/getmode": return modes();
    case "playback/mode": {
      // As the player: 0 sets shuffle, 1 and 3 set repeat, 2 clears both.
      const mode = Number(q.get("mode"));
      if (mode === 0) state.shuffle = 1;
      else if (mode === 1 || mode === 3) state.repeat = mode === 1 ? 1 : 2;
      else if (mode === 2) { state.repeat = 0; state.shuffle = 0; }
      statusReport = { playback: modes() };
      return "SUCCESS";
    }
    case "addItemToPlaylist": {
      const list = playlists.find((p) => p.id === q.get("playlistUuid"));
      const track = allTracks.find((t) => t.id === q.get("itemUuid"));
      if (!list || !track) return undefined;
      list.tracks.push(track);
      return "SUCCESS";
    }
    case "moveItemInPlaylist": {
      // The player's rule: an item moved up lands before the place it names.
      const list = playlists.find((p) => p.id === q.get("playlistUuid"));
      const from = list ? list.tracks.findIndex((t) => t.id === q.get("itemUuid")) : -1;
      if (from < 0) return undefined;
      const to = Number(q.get("toPosition"));
      const [track] = list.tracks.splice(from, 1);
      list.tracks.splice(Math.max(0, to >= from ? to : to - 1), 0, track);
      return "SUCCESS";
    }
    case "createPlaylist": { const p = { id: `pl${playlists.length}`, name: q.get("name"), tracks: [] }; playlists.push(p); return [plJson(p)]; }
    case "getEQPresetList": return ["Flat", "Warm", "Bright", "Vocal"].map((name, id) => ({ id, name, paramset: [] }));
    case "getDevices": return [[{ deviceName: "Virtual Output-Virtual Output", deviceType: "Virtual Output", availableOutputs: ["Output 1", "Output 2"], currentOutput: 0, availableSampleRates: [44100, 48000, 88200, 96000, 176400, 192000], currentSampleRate: 4, availableBufferSizes: [256, 512, 1024], currentBufferSize: 1 }], { currentDevice: 0 }];
    case "getOptions": return { dsdEnabled: 0, dsdFilterEnabled: 1, dsdGain: 6, remoteEnabled: 1, upSample: 1, bypassMode: 0, checkForUpdates: true, maxDownloads: 2, addToITunes: false, createITunesPlaylist: false, retryTime: 4, retryCount: 4 };
    case "getLocalDownloadLocation": return { localDownloadLocation: state.libraryFolder };
    case "addToLibrary":
      if (control.addRefusals > 0) { control.addRefusals -= 1; return undefined; }
      state.libraryFolder = "/home/listener/Music/Added";
      return { localDownloadLocation: state.libraryFolder };
    case "status": return "poll";
    default: return "SUCCESS";
  }
}

export function startFakePlayer(port = 0) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const file = path.join(root, url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname));
    if (file.startsWith(root) && fs.existsSync(file) && fs.statSync(file).isFile()) {
      response.writeHead(200, { "Content-Type": types[path.extname(file).slice(1)] || "text/html" });
      fs.createReadStream(file).pipe(response);
      return;
    }
    const name = url.pathname.slice(1);
    requests.push({ name, query: Object.fromEntries(url.searchParams) });
    const own = control.replies[name];
    if (own) { response.writeHead(own.status, { "Content-Type": "application/json" }); response.end(JSON.stringify(own.body)); return; }
    const body = answer(url.searchParams, name);
    if (body === "poll") {
      const deliver = () => {
        if (!statusReport) { response.writeHead(304); response.end(); return; }
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify(statusReport));
        statusReport = null;
      };
      if (statusReport) deliver();
      else setTimeout(deliver, 1000);
      return;
    }
    if (body === undefined) { response.writeHead(401, { "Content-Type": "application/json" }); response.end(JSON.stringify(`${name} FAILED`)); return; }
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(body === null ? "" : JSON.stringify(body));
  });
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const server = await startFakePlayer(Number(process.argv[2] || 35799));
  console.log(`fake player on http://127.0.0.1:${server.address().port}/`);
}
