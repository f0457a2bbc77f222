// Journeys a user makes through the interface, against the real program with a
// music folder of the formats users have (FLAC 16/44.1, 24/96 and 24/192, MP3,
// AAC, ALAC, Ogg, WAV, AIFF): the queue, adding an album to a playlist, playing
// a search result, leaving the search, two pages open at once, failures said in
// words, and what the pages show. Each journey is a row of the table below, run
// in order on one program; screenshots at 1280x800 and 390x844.
//   node tests/journeys.test.mjs          (ORVANE_BUILD_DIR defaults to ../build)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { Player, temporaryHome } from "./support/player.mjs";
import { buildDir, artefacts, loadChromium, launchBrowser, until, test, assert, tally, endRun, pressWhileRedrawn, HANG_BOUND } from "./support/harness.mjs";

const chromium = await loadChromium();
const ffmpeg = (...args) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);

// "Deep Field" is named by title alone: the folder's order (alphabetical) is not
// its tracks' order. "Format Sampler" holds one track of each format.
const DEEP_FIELD = ["Redshift", "Event Horizon", "Hubble", "Background Radiation"];
const FORMATS = [
  { title: "Night Drive", file: "01 Night Drive.flac", args: ["-ar", "44100", "-sample_fmt", "s16"] },
  { title: "Night Ferry", file: "02 Night Ferry.flac", args: ["-ar", "96000", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"] },
  { title: "Night Train", file: "03 Night Train.flac", args: ["-ar", "192000", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"] },
  { title: "Paper Lantern", file: "04 Paper Lantern.mp3", args: ["-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k"], type: "MP3" },
  { title: "Glass Harbour", file: "05 Glass Harbour.m4a", args: ["-ar", "48000", "-c:a", "aac", "-b:a", "160k"], type: "AAC" },
  { title: "Night Owl", file: "06 Night Owl.m4a", args: ["-ar", "44100", "-c:a", "alac"] },
  { title: "Slow Tide", file: "07 Slow Tide.ogg", args: ["-ar", "44100", "-c:a", "libvorbis", "-q:a", "4"] },
  { title: "Lighthouse", file: "08 Lighthouse.wav", args: ["-ar", "44100", "-c:a", "pcm_s16le"] },
  { title: "Quiet Bay", file: "09 Quiet Bay.aiff", args: ["-ar", "44100", "-c:a", "pcm_s16be"] },
];

// "Twin Rivers" has two discs, in play order.
const TWIN_RIVERS = [
  { title: "Upstream", disc: 1, track: 1 }, { title: "Ford", disc: 1, track: 2 },
  { title: "Delta", disc: 2, track: 1 }, { title: "Estuary", disc: 2, track: 2 },
];

// Albums of several artists, as users' files are: a compilation of four
// artists in MP3 and AAC, and an album whose last track has a guest, without a
// disc number. Their files are named by title, so the folder's order is not
// the tracks' order.
const SEVERAL_ARTISTS = [
  { album: "Harbour Lights", albumArtist: "Various Artists", folder: "Various Artists", tracks: [
    { title: "Tidewater", artist: "Ada Marsh", type: "mp3" }, { title: "Copper Sky", artist: "Ben Okafor", type: "m4a" },
    { title: "Anchor", artist: "Cleo Varga", type: "mp3" }, { title: "Blue Hour", artist: "Dov Lind", type: "m4a" }] },
  { album: "Glow", albumArtist: "The Lanterns", folder: "The Lanterns", tracks: [
    { title: "Kindling", artist: "The Lanterns", type: "mp3" }, { title: "Wick", artist: "The Lanterns", type: "mp3" },
    { title: "Ember", artist: "The Lanterns", type: "mp3" }, { title: "Ash", artist: "The Lanterns", type: "m4a" },
    { title: "Afterglow", artist: "The Lanterns feat. Mira Quell", type: "mp3" }] },
];
const CODECS = { mp3: ["-c:a", "libmp3lame", "-b:a", "128k"], m4a: ["-c:a", "aac", "-b:a", "128k"] };

// Names that begin with an accented letter, in tags only (the files' names are
// plain): each is listed among its base letter's names and found without its accent.
const ACCENTED = [
  { artist: "Élan Vital", title: "Éclat", folder: "elan-vital" },
  { artist: "Ünder Glass", title: "Über", folder: "under-glass" },
];

function makeMusic(home) {
  const music = path.join(home, "Music", "Incoming");
  const deep = path.join(music, "Lumen Array", "Deep Field");
  fs.mkdirSync(deep, { recursive: true });
  ffmpeg("-f", "lavfi", "-i", "gradients=s=400x400:c0=0x203a8f:c1=0xf0b44c", "-frames:v", "1", path.join(deep, "cover.jpg"));
  DEEP_FIELD.forEach((title, t) => ffmpeg("-f", "lavfi", "-i", `sine=frequency=${300 + 40 * t}:duration=30:sample_rate=44100`,
    "-af", "volume=0.3", "-sample_fmt", "s16", "-metadata", `title=${title}`, "-metadata", "artist=Lumen Array",
    "-metadata", "album_artist=Lumen Array", "-metadata", "album=Deep Field", "-metadata", `track=${t + 1}/${DEEP_FIELD.length}`,
    path.join(deep, `${title}.flac`)));
  const sampler = path.join(music, "Test Signals", "Format Sampler");
  fs.mkdirSync(sampler, { recursive: true });
  ffmpeg("-f", "lavfi", "-i", "gradients=s=400x400:c0=0x2fd3c5:c1=0x8b7bff", "-frames:v", "1", path.join(sampler, "folder.jpg"));
  FORMATS.forEach((track, t) => ffmpeg("-f", "lavfi", "-i", `sine=frequency=${400 + 30 * t}:duration=40:sample_rate=${track.args[1]}`,
    "-af", "pan=stereo|c0=c0|c1=c0,volume=0.3", ...track.args, "-metadata", `title=${track.title}`, "-metadata", "artist=Test Signals",
    "-metadata", "album_artist=Test Signals", "-metadata", "album=Format Sampler", "-metadata", `track=${t + 1}/${FORMATS.length}`,
    path.join(sampler, track.file)));
  // Two discs whose files name their disc: the tracks' numbers start again on the second.
  const twin = path.join(music, "Cobalt Choir", "Twin Rivers");
  fs.mkdirSync(twin, { recursive: true });
  TWIN_RIVERS.forEach(({ title, disc, track }, t) => ffmpeg("-f", "lavfi", "-i", `sine=frequency=${500 + 30 * t}:duration=12:sample_rate=44100`,
    "-af", "volume=0.3", "-sample_fmt", "s16", "-metadata", `title=${title}`, "-metadata", "artist=Cobalt Choir",
    "-metadata", "album_artist=Cobalt Choir", "-metadata", "album=Twin Rivers", "-metadata", `track=${track}/2`, "-metadata", `disc=${disc}/2`,
    path.join(twin, `${disc}-0${track} ${title}.flac`)));
  for (const { album, albumArtist, folder, tracks } of SEVERAL_ARTISTS) {
    const where = path.join(music, folder, album);
    fs.mkdirSync(where, { recursive: true });
    tracks.forEach(({ title, artist, type }, t) => ffmpeg("-f", "lavfi", "-i", `sine=frequency=${350 + 25 * t}:duration=10:sample_rate=44100`,
      "-af", "pan=stereo|c0=c0|c1=c0,volume=0.3", ...CODECS[type], "-metadata", `title=${title}`, "-metadata", `artist=${artist}`,
      "-metadata", `album_artist=${albumArtist}`, "-metadata", `album=${album}`, "-metadata", `track=${t + 1}/${tracks.length}`,
      ...(albumArtist === "Various Artists" ? ["-metadata", "compilation=1"] : []), path.join(where, `${title}.${type}`)));
  }
  return { music, deep };
}

// A long album by an artist with a long name, added by the journey that uses
// it: 300 short tracks, for a playlist of 300 tracks. Its names sort after
// every other, so that the lists' first pages stay those the journeys read.
const LONG_ALBUM = "Zigzag Stairway";
const LONG_ARTIST = "Zephyr Philharmonic Orchestra and Chorus of the Extraordinarily Long-Named Northern Provinces";
const LONG_COUNT = 300;
const stepTitle = (n) => `Zigzag Step ${String(n).padStart(3, "0")}`;
function makeLongAlbum(music) {
  const folder = path.join(music, "Long Album");
  fs.mkdirSync(folder, { recursive: true });
  // One encoder run writes a batch of files from one generated tone.
  for (let first = 1; first <= LONG_COUNT; first += 60) {
    const outputs = [];
    for (let n = first; n < first + 60 && n <= LONG_COUNT; n++) {
      outputs.push("-map", "0:a", "-sample_fmt", "s16", "-metadata", `title=${stepTitle(n)}`, "-metadata", `artist=${LONG_ARTIST}`,
        "-metadata", `album_artist=${LONG_ARTIST}`, "-metadata", `album=${LONG_ALBUM}`, "-metadata", `track=${n}/${LONG_COUNT}`,
        path.join(folder, `${String(n).padStart(3, "0")}.flac`));
    }
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=520:duration=2:sample_rate=44100", ...outputs);
  }
}

const home = temporaryHome();
const { music, deep } = makeMusic(home);
const player = new Player({ buildDir, home });
const browser = await launchBrowser(chromium);
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
context.setDefaultTimeout(HANG_BOUND);
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (error) => pageErrors.push(error.message));

const heartbeat = async () => (await player.get("getHeartbeat")).body?.playState || {};
const shot = (name, target = page) => target.screenshot({ path: path.join(artefacts, `journey-${name}.png`) });
const hashOf = (target = page) => target.evaluate(() => location.hash);
// Shuffle and repeat as the player holds them (a read of them also reports them
// to every page), and as the bar's buttons show them: "shuffle list", "in order off".
const playerMode = async () => (await player.get("playback/getmode")).body?.playbackmode;
const playerModes = async () => {
  const modes = (await player.get("playback/getmode")).body || {};
  return `${modes.shufflemode ? "shuffle" : "in order"} ${["off", "list", "track"][modes.repeatmode] ?? `repeat ${modes.repeatmode}`}`;
};
const shownModes = async (target = page) => `${await target.locator("#shuffle-button").getAttribute("aria-pressed") === "true" ? "shuffle" : "in order"} ${await target.locator("#repeat-button").getAttribute("data-repeat")}`;
const rowTitles = (selector, target = page) => target.locator(`${selector} .track-row[data-id] .t-title`).allTextContents();
async function open(hash, target = page) {
  await target.goto(`${player.base}/${hash}`);
  await target.locator(".sidebar").waitFor();
}
// Opens a page and waits until it follows the player's reports: once its first
// status poll is answered, every later poll names the last delivery it had. A
// report sent before that (the page still starting on a slow machine) never
// reaches it; the page has that state only from its own first reads.
async function openFollowing(hash, target = page) {
  const following = target.waitForResponse((response) => new URL(response.url()).pathname === "/status", { timeout: HANG_BOUND });
  await open(hash, target);
  await following;
}
async function albumId(name) {
  const reply = await player.get(`search?which=albums&searchTerm=${encodeURIComponent(name)}&index=0&count=10`);
  const album = (reply.body || []).find((a) => a.name === name);
  assert(album, `no album "${name}" in ${JSON.stringify(reply.body)}`);
  return album.id;
}
// Plays an album from its page, as a user does, and waits until its first track plays.
async function playAlbum(name) {
  await open(`#/album/${encodeURIComponent(await albumId(name))}`);
  await page.locator("#album-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
  await page.locator("#play-album").click();
  await until(`"${name}" playing`, async () => { const ps = await heartbeat(); return ps.playState === 2 && ps.currentAlbumName === name; }, HANG_BOUND);
}

// The 300-track playlist made by one journey and opened by the next.
let longWalkId = "";

const journeys = [
  // The page's own heartbeat comes late (a loaded machine): the one it asked
  // for while the sampler played is still unanswered when the Queue page opens
  // on Deep Field, and a click must still name the list the queue shows.
  ["a click on a Queue page row plays that row, however late the page's heartbeat", async () => {
    await playAlbum("Format Sampler");
    await page.locator("#np-title", { hasText: FORMATS[0].title }).waitFor({ timeout: HANG_BOUND });
    const held = [];
    let holding = true;
    await page.route("**/getHeartbeat*", (route) => (holding ? held.push(route) : route.continue()));
    try {
      await playAlbum("Deep Field");
      await until("a heartbeat of the page held back", async () => held.length > 0, HANG_BOUND);
      // Heartbeats asked for from here on are answered; the held one stays unanswered.
      holding = false;
      await open("#/queue");
      await page.locator("#queue-list .track-row[data-id]").nth(3).waitFor({ timeout: HANG_BOUND });
      const titles = await rowTitles("#queue-list");
      assert(titles.join() === DEEP_FIELD.join(), `the queue lists ${titles}`);
      const sub = await page.locator(".view-head .sub").innerText();
      assert(/Deep Field/.test(sub), `the queue's heading says "${sub}"`);
      const row = page.locator("#queue-list .track-row[data-id]").nth(2);
      await row.hover();
      await row.locator(".playbtn").click();
      const ps = await until("the clicked row playing", async () => { const s = await heartbeat(); return s.currentTrackName === DEEP_FIELD[2] && s.playState === 2 ? s : null; }, HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message}: ${JSON.stringify(await heartbeat())}`); });
      assert(ps.totalTracks === DEEP_FIELD.length, `the queue now holds ${ps.totalTracks} tracks`);
    } finally {
      holding = false;
      await page.unroute("**/getHeartbeat*");
      await Promise.all(held.map((route) => route.continue().catch(() => {})));
    }
    await page.locator("#queue-list .track-row.current", { hasText: DEEP_FIELD[2] }).waitFor({ timeout: HANG_BOUND });
    await shot("queue");
  }],

  ["an album added to a new playlist goes in by its tracks' numbers", async () => {
    await open(`#/album/${encodeURIComponent(await albumId("Deep Field"))}`);
    await page.locator("#album-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    await page.getByRole("button", { name: "Add to playlist" }).click();
    await page.locator(".menu button", { hasText: "New playlist…" }).click();
    await page.locator(".overlay input").fill("Night Sky");
    await page.locator(".overlay .btn-primary").click();
    await page.locator(".toast", { hasText: "Created" }).waitFor({ timeout: HANG_BOUND });
    const list = await until("the new playlist", async () => ((await player.get("getLibrary?id=44&index=0&count=-1&sortBy=2&reverseSort=0&etag=&filter=all")).body?.tracks || [])
      .find((p) => p.name === "Night Sky"), HANG_BOUND);
    await open(`#/playlist/${encodeURIComponent(list.id)}`);
    await page.locator("#playlist-tracks .track-row[data-id]").nth(3).waitFor({ timeout: HANG_BOUND });
    // The page is drawn again as the library's change reaches it: the order is read once it has settled.
    let titles = [];
    await until("the playlist's tracks", async () => (titles = await rowTitles("#playlist-tracks")).length === DEEP_FIELD.length, HANG_BOUND).catch(() => {});
    assert(titles.join() === DEEP_FIELD.join(), `the playlist holds ${titles.join(", ")}`);
    // The sidebar marks the list the page belongs to, not the album page before it.
    const marked = await page.locator(".nav-item.active").allTextContents();
    assert(marked.join() === "Playlists", `the sidebar marks ${marked}`);
  }],

  // A user removes a few tracks, then thinks again: each removal can still be
  // undone while the list is shown, minutes later, and each track goes back to
  // its own place. The page's clock is moved on, as the user's minutes would.
  ["every removal from a playlist can be undone while the list is shown, not only the last for a few seconds", async () => {
    const list = (await player.get(`createPlaylist?name=${encodeURIComponent("Second Thoughts")}`)).body?.[0];
    assert(list?.id, "the playlist was not created");
    assert((await player.get(`addItemToPlaylist?playlistUuid=${list.id}&itemUuid=${await albumId("Deep Field")}`)).status === 200, "the album was not added");
    const listed = async () => ((await player.get(`library/trackv2?id=${list.id}&index=-1&count=-1&sortBy=0&reverseSort=0`)).body?.tracks || []).map((t) => t.name).join(", ");
    const whole = DEEP_FIELD.join(", ");
    assert(await listed() === whole, `the playlist holds ${await listed()}`);
    const user = await context.newPage();
    try {
      await user.clock.install();
      await open(`#/playlist/${encodeURIComponent(list.id)}`, user);
      const rows = user.locator("#playlist-tracks .track-row[data-id]");
      await rows.nth(DEEP_FIELD.length - 1).waitFor({ timeout: HANG_BOUND });
      const removed = [DEEP_FIELD[1], DEEP_FIELD[3], DEEP_FIELD[0]];
      for (const title of removed) {
        const row = rows.filter({ hasText: title });
        await row.hover();
        await row.locator(".t-more").click();
        await user.locator(".menu button", { hasText: "Remove from this playlist" }).click();
        await until(`"${title}" removed`, async () => !(await listed()).includes(title) && !(await rowTitles("#playlist-tracks", user)).includes(title), HANG_BOUND);
      }
      // Minutes pass (the page's requests under way then time out, and it
      // reconnects by itself, drawing the list again).
      await user.clock.fastForward(120000);
      await user.locator("#playlist-removed").waitFor({ timeout: HANG_BOUND });
      await shot("undo-removals", user);
      const undo = (title) => user.locator("#playlist-removed .undo-item", { hasText: title }).getByRole("button", { name: /Undo/ });
      // The first removal first, then the others: each returns to its place.
      const back = [];
      for (const title of removed) {
        await undo(title).click({ timeout: HANG_BOUND });
        back.push(title);
        const expected = DEEP_FIELD.filter((t) => !removed.includes(t) || back.includes(t)).join(", ");
        await until(`"${title}" back in its place`, async () => await listed() === expected && (await rowTitles("#playlist-tracks", user)).join(", ") === expected, HANG_BOUND)
          .catch(async (error) => { throw new Error(`${error.message}: the playlist holds ${await listed()}`); });
      }
      assert(await user.locator("#playlist-removed").count() === 0, "the removals are still offered once all were undone");
    } finally {
      await user.close();
    }
  }],

  // A phone remote lists an album in the list's own order: the order its
  // files were filed in, which is the order its folder shows them.
  ["a remote that lists an album in its own order has it as its folder shows it", async () => {
    const reply = await player.get(`library/trackv2?id=${encodeURIComponent(await albumId("Format Sampler"))}&index=-1&count=-1&sortBy=0&reverseSort=0`);
    const titles = (reply.body?.tracks || []).map((t) => t.name);
    // (The AIFF carries no tags a player reads: its title is its file's name.)
    const inOrder = titles.length === FORMATS.length && FORMATS.every((f, i) => titles[i].endsWith(f.title));
    assert(inOrder, `the album's own order is ${titles.join(", ")}`);
  }],

  ["a search result plays the results as shown, and Next stays among them", async () => {
    await open("#/albums");
    await page.locator("#album-grid .card").first().waitFor({ timeout: HANG_BOUND });
    await page.locator(".search input").fill("night");
    await page.locator("#search-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    const results = await rowTitles("#search-tracks");
    assert(results.length >= 4 && results.every((t) => /night/i.test(t)), `results: ${results}`);
    const second = page.locator("#search-tracks .track-row[data-id]").nth(1);
    await second.hover();
    await second.locator(".playbtn").click();
    await until("the second result playing", async () => (await heartbeat()).currentTrackName === results[1], HANG_BOUND);
    await open("#/queue");
    await page.locator("#queue-list .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    const queued = await rowTitles("#queue-list");
    assert(queued.join() === results.join(), `the queue holds ${queued.join(", ")} instead of the results ${results.join(", ")}`);
    await page.locator("#next-button").click();
    await until("the third result playing", async () => (await heartbeat()).currentTrackName === results[2], HANG_BOUND)
      .catch(async (error) => { throw new Error(`${error.message}: now "${(await heartbeat()).currentTrackName}"`); });
    await shot("search-queue");
  }],

  ["typing a search is one history entry, and Escape returns to the page before it", async () => {
    await open("#/artists");
    await page.locator("#artist-grid .card").first().waitFor({ timeout: HANG_BOUND });
    const before = await page.evaluate(() => history.length);
    const box = page.locator(".search input");
    await box.click();
    for (const letter of "night") {
      await box.press(letter);
      // Each letter reaches the page after the one before it was searched.
      await page.waitForFunction((typed) => location.hash === `#/search/${typed}`, (await box.inputValue()), { timeout: HANG_BOUND });
    }
    await page.locator("#search-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    const added = await page.evaluate((n) => history.length - n, before);
    assert(added === 1, `typing "night" added ${added} history entries`);
    await box.press("Escape");
    await page.waitForFunction(() => location.hash === "#/artists", null, { timeout: HANG_BOUND }).catch(async () => {
      throw new Error(`Escape led to ${await hashOf()}`);
    });
    assert(await box.inputValue() === "", `the box still holds "${await box.inputValue()}"`);
  }],

  ["a change made in one page shows in another page open at the same time", async () => {
    const other = await context.newPage();
    try {
      await open("#/sound", other);
      await open("#/sound", page);
      await other.locator("#eq-enabled").waitFor({ state: "attached", timeout: HANG_BOUND });
      await page.locator("#eq-enabled").waitFor({ state: "attached", timeout: HANG_BOUND });
      const pressed = (target, id) => target.locator(id).getAttribute("aria-pressed");
      // Each change is made in the first page and looked for in the second.
      const changes = [
        ["shuffle", () => page.locator("#shuffle-button").click(), async () => await pressed(other, "#shuffle-button") === "true"],
        ["shuffle off", () => page.locator("#shuffle-button").click(), async () => await pressed(other, "#shuffle-button") === "false"],
        ["repeat", () => page.locator("#repeat-button").click(), async () => await other.locator("#repeat-button").getAttribute("data-repeat") === "list"],
        ["the equaliser", async () => {
          const now = await page.locator("#eq-enabled").isChecked();
          await page.locator("#eq-enabled").click({ force: true });
          return !now;
        }, null],
      ];
      for (const [what, make, seen] of changes) {
        const result = await make();
        const probe = seen || (async () => await other.locator("#eq-enabled").isChecked() === result);
        await until(`${what} in the other page`, probe, HANG_BOUND);
      }
      await open("#/playlists", other);
      await other.locator("#playlist-grid").waitFor({ timeout: HANG_BOUND });
      await player.get(`createPlaylist?name=${encodeURIComponent("Made Elsewhere")}`);
      await other.locator(".card", { hasText: "Made Elsewhere" }).waitFor({ timeout: HANG_BOUND });
      await shot("second-page", other);
    } finally {
      await other.close();
    }
  }],

  // A playlist deleted in one tab leaves every other page as a rename reaches
  // them: the Playlists page of another tab drops it, and pages open on it
  // (another tab, a phone's page) say it was deleted and offer nothing of it to
  // play, so nothing of the library plays in its place.
  ["a playlist deleted in one tab leaves the other tabs, and a page open on it says so", async () => {
    const list = (await player.get(`createPlaylist?name=${encodeURIComponent("Road Mix")}`)).body?.[0];
    assert(list?.id, "the playlist was not created");
    assert((await player.get(`addItemToPlaylist?playlistUuid=${list.id}&itemUuid=${await albumId("Deep Field")}`)).status === 200, "the album was not added");
    await player.get("setPlayState?state=0");
    const listHash = `#/playlist/${encodeURIComponent(list.id)}`;
    const tabs = [await context.newPage(), await context.newPage(), await context.newPage()];
    const [overview, ...openOnIt] = tabs;
    try {
      await openFollowing("#/playlists", overview);
      await overview.locator("#playlist-grid .card", { hasText: "Road Mix" }).waitFor({ timeout: HANG_BOUND });
      for (const tab of openOnIt) {
        await openFollowing(listHash, tab);
        await tab.locator("#playlist-tracks .track-row[data-id]").nth(DEEP_FIELD.length - 1).waitFor({ timeout: HANG_BOUND });
      }
      await open(listHash);
      await page.locator("#delete-playlist").click();
      await page.locator(".overlay .btn-danger", { hasText: "Delete" }).click();
      await page.waitForFunction(() => location.hash === "#/playlists", null, { timeout: HANG_BOUND });

      await until("the playlist gone from the other tab's Playlists page", async () =>
        await overview.locator("#playlist-grid .card", { hasText: "Road Mix" }).count() === 0, HANG_BOUND);
      for (const tab of openOnIt) {
        await until("the open page saying the playlist was deleted", async () =>
          /This playlist was deleted/.test(await tab.locator("#content").innerText()), HANG_BOUND)
          .catch(async (error) => { throw new Error(`${error.message}: it shows "${(await tab.locator("#content").innerText()).slice(0, 300)}"`); });
        assert(await tab.locator("#playlist-tracks .track-row, #content button", { hasText: /Play/ }).count() === 0, "the deleted playlist's page offers something to play");
      }
      await shot("playlist-deleted-elsewhere", openOnIt[0]);
      assert((await heartbeat()).playState !== 2, `something plays: ${JSON.stringify(await heartbeat())}`);
    } finally {
      for (const tab of tabs) await tab.close();
    }
  }],

  ["a lossy track shows its codec and rate, not a word length", async () => {
    for (const track of FORMATS.filter((f) => f.type)) {
      await player.get(`search?which=tracks&searchTerm=${encodeURIComponent(track.title)}&index=0&count=5`);
      await open(`#/search/${encodeURIComponent(track.title)}`);
      const row = page.locator("#search-tracks .track-row[data-id]", { hasText: track.title }).first();
      await row.waitFor({ timeout: HANG_BOUND });
      await row.hover();
      await row.locator(".playbtn").click();
      const chip = page.locator("#rate-source");
      await until(`${track.title}'s format`, async () => (await chip.count()) && (await chip.innerText()).includes(track.type), HANG_BOUND);
      const text = await chip.innerText();
      assert(!/bit/.test(text) && /kHz/.test(text), `${track.type} shows "${text}"`);
    }
  }],

  ["an album of two discs is listed and played disc by disc", async () => {
    await playAlbum("Twin Rivers");
    const listed = await rowTitles("#album-tracks");
    const inOrder = TWIN_RIVERS.map((t) => t.title).join();
    assert(listed.join() === inOrder, `the album page lists ${listed.join(", ")}`);
    await open("#/queue");
    await page.locator("#queue-list .track-row[data-id]").nth(TWIN_RIVERS.length - 1).waitFor({ timeout: HANG_BOUND });
    const queued = await rowTitles("#queue-list");
    assert(queued.join() === inOrder, `the queue holds ${queued.join(", ")}`);
    // Added whole to a playlist (a phone remote's way), it goes in disc by disc too.
    const list = (await player.get(`createPlaylist?name=${encodeURIComponent("Both Discs")}`)).body?.[0];
    assert(list?.id, "the playlist was not created");
    assert((await player.get(`addItemToPlaylist?playlistUuid=${list.id}&itemUuid=${await albumId("Twin Rivers")}`)).status === 200, "the album was not added");
    const added = ((await player.get(`library/trackv2?id=${list.id}&index=-1&count=-1&sortBy=0&reverseSort=0`)).body?.tracks || []).map((t) => t.name);
    assert(added.join() === inOrder, `the playlist holds ${added.join(", ")}`);
    // Each track's record names its disc, and the album page heads each disc.
    const records = (await player.get(`library/trackv2?id=${encodeURIComponent(await albumId("Twin Rivers"))}&index=-1&count=-1&sortBy=4&reverseSort=0`)).body?.tracks || [];
    const numbers = records.map((t) => `${t.discnumber}-${t.tracknumber}`).join();
    assert(numbers === TWIN_RIVERS.map((t) => `${t.disc}-${t.track}`).join(), `the records' disc and track numbers: ${numbers}`);
    await open(`#/album/${encodeURIComponent(await albumId("Twin Rivers"))}`);
    await page.locator("#album-tracks .track-row[data-id]").nth(TWIN_RIVERS.length - 1).waitFor({ timeout: HANG_BOUND });
    const layout = await page.locator("#album-tracks .disc-head, #album-tracks .track-row[data-id] .t-title").allTextContents();
    assert(layout.join() === ["Disc 1", "Upstream", "Ford", "Disc 2", "Delta", "Estuary"].join(), `the album page shows ${layout.join(", ")}`);
    await shot("two-discs");
  }],

  // The player lists an album, and plays it from its page, by its tracks'
  // numbers also when its tracks have several artists: in the list's own order
  // (a phone remote's), on the album page and in the queue after Play and Next.
  ["an album whose tracks have several artists is listed and played by its tracks' numbers", async () => {
    for (const { album, tracks } of SEVERAL_ARTISTS) {
      const inOrder = tracks.map((t) => t.title).join(", ");
      const id = await albumId(album);
      for (const sortBy of [0, 4]) {
        const listed = ((await player.get(`library/trackv2?id=${encodeURIComponent(id)}&index=-1&count=-1&sortBy=${sortBy}&reverseSort=0`)).body?.tracks || []);
        assert(listed.map((t) => t.name).join(", ") === inOrder, `${album} by sort ${sortBy}: ${listed.map((t) => `${t.name} (${t.tracknumber})`).join(", ")}`);
        assert(listed.map((t) => t.artistname).join() === tracks.map((t) => t.artist).join(), `${album}'s artists: ${listed.map((t) => t.artistname)}`);
      }
      await playAlbum(album);
      const shown = await rowTitles("#album-tracks");
      assert(shown.join(", ") === inOrder, `the page of ${album} lists ${shown.join(", ")}`);
      await page.locator("#next-button").click();
      await until(`${album}'s second track playing`, async () => (await heartbeat()).currentTrackName === tracks[1].title, HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message}: "${(await heartbeat()).currentTrackName}" plays`); });
      await open("#/queue");
      await page.locator("#queue-list .track-row[data-id]").nth(tracks.length - 1).waitFor({ timeout: HANG_BOUND });
      const queued = await rowTitles("#queue-list");
      assert(queued.join(", ") === inOrder, `the queue of ${album} holds ${queued.join(", ")}`);
    }
    await player.get("setPlayState?state=0");
  }],

  // Shuffle turned on once every track of the queue has played in order.
  ["Next with shuffle turned on at an album's last track plays another of its tracks", async () => {
    // Without repeat: a queue that repeats starts a new pass of its own.
    await player.get("playback/mode?mode=2");
    await playAlbum("Deep Field");
    await until("repeat off in the page", async () => await page.locator("#repeat-button").getAttribute("data-repeat") === "off", HANG_BOUND);
    const last = DEEP_FIELD[DEEP_FIELD.length - 1];
    for (let i = 1; i < DEEP_FIELD.length; i++) {
      await page.locator("#next-button").click();
      await until(`track ${i + 1} playing`, async () => { const ps = await heartbeat(); return ps.playState === 2 && ps.currentTrackName === DEEP_FIELD[i]; }, HANG_BOUND);
    }
    await page.locator("#shuffle-button").click();
    await until("shuffle on", async () => (await player.get("playback/getmode")).body?.playbackmode === 0, HANG_BOUND);
    try {
      await page.locator("#next-button").click();
      await until("another track of the album playing", async () => {
        const ps = await heartbeat();
        return ps.playState === 2 && DEEP_FIELD.includes(ps.currentTrackName) && ps.currentTrackName !== last;
      }, HANG_BOUND).catch(async (error) => { throw new Error(`${error.message}: ${JSON.stringify(await heartbeat())}`); });
    } finally {
      await page.locator("#shuffle-button").click();
      await until("shuffle off", async () => (await player.get("playback/getmode")).body?.playbackmode === 2, HANG_BOUND);
    }
  }],

  // Repeat and shuffle are two states the player keeps apart: each button sets
  // its own and leaves the other, on the player and on the page, also once the
  // player's report of the change has reached the page.
  ["repeat turned on while shuffle is on holds both, in the player and on the buttons", async () => {
    await player.get("playback/mode?mode=2");
    await openFollowing("#/queue");
    const shuffle = page.locator("#shuffle-button");
    const repeat = page.locator("#repeat-button");
    await until("the buttons showing neither", async () => await shownModes() === "in order off", HANG_BOUND);
    const steps = [[shuffle, "shuffle off"], [repeat, "shuffle list"], [repeat, "shuffle track"], [shuffle, "in order track"],
      [shuffle, "shuffle track"], [repeat, "shuffle off"], [shuffle, "in order off"]];
    for (const [button, expected] of steps) {
      let reports = 0;
      const heard = async (response) => {
        if (new URL(response.url()).pathname === "/status" && /"playbackmode"/.test(await response.text().catch(() => ""))) reports += 1;
      };
      page.on("response", heard);
      try {
        await button.click();
        await until(`the player holding ${expected}`, async () => await playerModes() === expected, HANG_BOUND)
          .catch(async (error) => { throw new Error(`${error.message}; it holds ${await playerModes()}`); });
        // A read of the modes reports them to the page too: once that report is
        // in and the page has stopped holding reports back, the buttons show it.
        await playerModes();
        await until("the player's report reaching the page", async () => reports > 0, HANG_BOUND);
        await page.waitForFunction(() => !(window.orvane.modeHoldUntil > performance.now()), null, { timeout: HANG_BOUND });
        await until(`the buttons showing ${expected}`, async () => await shownModes() === expected, HANG_BOUND)
          .catch(async (error) => { throw new Error(`${error.message}; they show ${await shownModes()}`); });
      } finally {
        page.off("response", heard);
      }
    }
  }],

  // A phone remote changes the mode while the page is open: the page hears of it
  // only from the status document, once. Whenever the change comes (the page
  // idle, just after a click of its own, or while its own change is on its way)
  // the buttons come to show the modes the player holds, and the page's next
  // click goes by them.
  ["shuffle and repeat changed by a phone show on the page's buttons, and its next click goes by them", async () => {
    const shuffle = page.locator("#shuffle-button");
    const repeat = page.locator("#repeat-button");
    const shows = (modes, when) => until(`${when}: the buttons showing ${modes}`, async () => await shownModes() === modes, HANG_BOUND)
      .catch(async (error) => { throw new Error(`${error.message}; they show "${await shownModes()}", the player holds ${await playerModes()}`); });
    // A phone sets the mode, then reads it back as phone remotes do (which also
    // reports it to every page).
    const phone = async (mode) => {
      assert((await player.get(`playback/mode?mode=${mode}`)).status === 200, `the phone could not set mode ${mode}`);
      await until(`mode ${mode} read back`, async () => await playerMode() === mode, HANG_BOUND);
    };
    const pageChange = () => page.waitForEvent("requestfinished", { predicate: (request) => request.url().includes("/playback/mode"), timeout: HANG_BOUND });
    const cases = [
      { when: "the page idle", phoneMode: 3, then: "in order track", next: [repeat, "in order off"] },
      { when: "just after a click of the page", click: shuffle, phoneMode: 2, then: "in order off", next: [shuffle, "shuffle off"] },
      // The phone's repeat (and its read of the mode) reaches the page before the
      // page's shuffle reaches the player, which then holds both. The page is
      // busy meanwhile: the status answers after the phone's wait until the page
      // has had the answer to its own change. Shuffle turned off keeps the repeat.
      { when: "while the page's own click is on its way", click: shuffle, held: true, phoneMode: 1, then: "shuffle list", next: [shuffle, "in order list"] },
    ];
    for (const { when, click, held, phoneMode, then, next } of cases) {
      // Each case on a page loaded afresh, which has made no change of its own yet.
      await page.goto("about:blank");
      await openFollowing("#/queue");
      await phone(2);
      await shows("in order off", `before a change ${when}`);
      const heldChanges = [];
      let reported = false;
      let holdingStatus = false;
      // Every status answer the page has, also that of a poll sent before the
      // route below was set (which the route never sees).
      const heard = async (response) => {
        if (new URL(response.url()).pathname !== "/status") return;
        if ((await response.text().catch(() => "")).includes(`"playbackmode":${phoneMode}`)) reported = true;
      };
      page.on("response", heard);
      await page.route("**/status*", async (route) => {
        const response = await route.fetch().catch(() => null);
        if (!response) return route.abort().catch(() => {});
        while (holdingStatus) await new Promise((resolve) => setTimeout(resolve, 50));
        return route.fulfill({ response }).catch(() => {});
      });
      try {
        if (click && held) {
          await page.route("**/playback/mode*", (route) => heldChanges.push(route));
          await click.click();
          await until("the page's change held back", async () => heldChanges.length > 0, HANG_BOUND);
        } else if (click) {
          const answered = pageChange();
          await click.click();
          await answered;
        }
        await phone(phoneMode);
        await until(`the phone's mode ${phoneMode} reaching the page`, async () => reported, HANG_BOUND);
        if (held) {
          holdingStatus = true;
          const answered = pageChange();
          await page.unroute("**/playback/mode*");
          await Promise.all(heldChanges.splice(0).map((route) => route.continue()));
          await answered;
        }
      } finally {
        holdingStatus = false;
        page.off("response", heard);
        await page.unroute("**/playback/mode*");
        await page.unroute("**/status*");
        await Promise.all(heldChanges.map((route) => route.continue().catch(() => {})));
      }
      await shows(then, `a change ${when}`);
      assert(await playerModes() === then, `after a change ${when} the page shows ${then}, the player holds ${await playerModes()}`);
      await next[0].click();
      await until(`the next click taking the player to ${next[1]}`, async () => await playerModes() === next[1], HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message} after a change ${when}: the player holds ${await playerModes()}`); });
      await shows(next[1], `the click after a change ${when}`);
    }
    await phone(2);
  }],

  ["tracks and artists without a picture of their own show an album's cover, not initials", async () => {
    await playAlbum("Deep Field");
    await open("#/queue");
    await page.locator("#queue-list .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    await until("covers in the queue and the bar", async () =>
      await page.locator("#queue-list .track-row[data-id] .art img").count() === DEEP_FIELD.length
      && await page.locator(".bar .np .art img").count() === 1, HANG_BOUND);
    await open("#/artists");
    const card = page.locator("#artist-grid .card", { hasText: "Lumen Array" });
    await card.waitFor({ timeout: HANG_BOUND });
    await until("the artist's card with a cover", async () => await card.locator(".art img").count() === 1, HANG_BOUND);
    await card.click();
    await until("the artist page with a cover", async () => await page.locator(".hero .art img").count() === 1, HANG_BOUND);
    await shot("artist");
  }],

  ["the pictures beside the music are artwork, not files turned down", async () => {
    await open("#/folders");
    const report = page.locator("#scan-report");
    await report.waitFor({ timeout: HANG_BOUND });
    const text = await report.innerText();
    assert(!/cover\.jpg|folder\.jpg/.test(text) && /2 pictures beside the music kept as artwork/.test(text), `report: ${text}`);
    await shot("folders");
  }],

  ["the player's own lists are read-only, the history has its own place, and neither is offered to add to", async () => {
    await until("a history", async () => ((await player.get("getLibrary?id=44&index=0&count=-1&sortBy=2&reverseSort=0&etag=&filter=all")).body?.tracks || [])
      .some((p) => p.name === "Recently Played" && p.trackcount > 0), HANG_BOUND);
    await open("#/history");
    await page.locator("#playlist-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    assert(await page.locator("#rename-playlist, #delete-playlist").count() === 0, "the history can be renamed or deleted");
    assert(!await page.locator("#playlist-tracks.reorderable").count(), "the history can be reordered");
    assert((await page.locator(".nav-item.active").allTextContents()).join() === "History", "the sidebar does not mark History");
    await open("#/playlists");
    await page.locator("#playlist-grid").waitFor({ timeout: HANG_BOUND });
    assert(!await page.locator("#playlist-grid .card", { hasText: "Recently Played" }).count(), "the history is listed among the playlists");
    // "Recently Added" keeps the tracks added last, and says how many.
    const recent = ((await player.get("getLibrary?id=44&index=0&count=-1&sortBy=2&reverseSort=0&etag=&filter=all")).body?.tracks || [])
      .find((p) => p.name === "Recently Added");
    assert(recent, "no Recently Added list");
    await open(`#/playlist/${encodeURIComponent(recent.id)}`);
    const limit = page.locator("#recent-limit");
    await limit.waitFor({ timeout: HANG_BOUND });
    assert(/last 199 tracks added/.test(await limit.innerText()), `the list says "${await limit.innerText()}"`);
    await open(`#/album/${encodeURIComponent(await albumId("Format Sampler"))}`);
    await page.locator("#album-tracks .track-row[data-id] .t-more").first().click({ force: true });
    await page.locator(".menu").waitFor();
    const offered = await page.locator(".menu button").allTextContents();
    assert(!offered.some((label) => /^Recently (Played|Added)$/.test(label)) && offered.includes("Night Sky"), `offered: ${offered}`);
    await page.keyboard.press("Escape");
  }],

  ["Play on an album whose folder is missing says why and what to do", async () => {
    await player.get("setPlayState?state=0");
    const moved = `${deep}-away`;
    fs.renameSync(deep, moved);
    try {
      await open(`#/album/${encodeURIComponent(await albumId("Deep Field"))}`);
      await page.locator("#album-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
      await page.locator("#play-album").click();
      const toast = page.locator(".toast.error", { hasText: "missing" });
      await toast.waitFor({ timeout: HANG_BOUND });
      const text = await toast.innerText();
      assert(text.includes("Deep Field") && /Connect the drive|add/i.test(text), `the page says "${text}"`);
      await shot("missing-folder");
    } finally {
      fs.renameSync(moved, deep);
    }
  }],

  ["the live-concert page tells a library track from its own stream", async () => {
    await playAlbum("Format Sampler");
    await page.goto(`${player.base}/pages/index.html`);
    await until("the page's state", async () => /library is playing/i.test(await page.locator("#live-state").innerText()), HANG_BOUND);
    assert(/No stream yet/.test(await page.locator("#live-title").innerText()), "the page names a stream");
    await shot("concert");
  }],

  ["a live-concert stream whose server refuses connections is said once, and neither its card nor the bar says it plays", async () => {
    // A port nothing listens on any more: connections to it are refused.
    const port = await new Promise((resolve, reject) => {
      const probe = net.createServer();
      probe.once("error", reject);
      probe.listen(0, "127.0.0.1", () => { const { port: free } = probe.address(); probe.close(() => resolve(free)); });
    });
    await openFollowing("#/albums");
    const concert = await context.newPage();
    concert.on("pageerror", (error) => pageErrors.push(error.message));
    try {
      await concert.goto(`${player.base}/pages/index.html`);
      // Every message the page shows, as it shows it.
      await concert.evaluate(() => {
        const node = document.getElementById("form-error");
        window.shownMessages = [];
        new MutationObserver(() => { if (!node.hidden && node.textContent) window.shownMessages.push(node.textContent); })
          .observe(node, { attributes: true, childList: true, characterData: true, subtree: true });
      });
      await concert.locator("#stream-url").fill(`http://127.0.0.1:${port}/show/refused-encore.flac`);
      await concert.locator("#stream-title").fill("Refused Encore");
      await concert.locator("#stream-send").click();
      const message = concert.locator("#form-error");
      await until("the page's message", async () => await message.isVisible() && /could not be played/.test(await message.innerText()), HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message}: the card says "${await concert.locator("#live-state").textContent()}"`); });
      const card = await concert.locator("#live-state").textContent();
      assert(!/playing/i.test(card), `the card says "${card}" beside the message`);
      const beat = (await player.get("playerheartbeat")).body?.playState || {};
      assert(beat.playState !== 2 && beat.streamFailed === true, `the page's heartbeat says ${JSON.stringify(beat)}`);
      assert((await heartbeat()).playState !== 2, `the player's heartbeat says ${JSON.stringify(await heartbeat())}`);
      // The bar names the stream, offers Play and says why nothing plays.
      const barSaysRefused = (target, which) => until(`the bar's words ${which}`, async () => /Refused Encore/.test(await target.locator("#np-title").innerText())
        && await target.locator("#np-sub").innerText() === "Could not be played"
        && await target.locator("#play-button").getAttribute("aria-label") === "Play"
        && /could not be reached/.test(await target.locator("#player-msg").innerText()), HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message}: "${await target.locator("#np-title").innerText()}", "${await target.locator("#np-sub").innerText()}", ${await target.locator("#play-button").getAttribute("aria-label")}, "${await target.locator("#player-msg").innerText()}"`); });
      await barSaysRefused(page, "on the page open at the failure");
      // Said once, however many heartbeats follow.
      for (let i = 0; i < 3; i++) await concert.waitForResponse((response) => /playerheartbeat/.test(response.url()), { timeout: HANG_BOUND });
      const shown = await concert.evaluate(() => window.shownMessages);
      assert(shown.length === 1, `the page showed ${shown.length} messages: ${shown.join(" | ")}`);
      assert(!/playing/i.test(await concert.locator("#live-state").textContent()), "the card went back to playing");
      await shot("concert-refused", concert);
      await shot("concert-refused-bar");
      // A page opened after the failure, and the page reloaded, show the same
      // bar: the player still stands on the stream it could not play.
      const later = await context.newPage();
      later.on("pageerror", (error) => pageErrors.push(error.message));
      try {
        await open("#/albums", later);
        await barSaysRefused(later, "on a page opened after the failure");
        await page.reload();
        await barSaysRefused(page, "on the page reloaded after the failure");
        await shot("concert-refused-bar-later", later);
      } finally {
        await later.close();
      }
    } finally {
      await concert.close();
    }
  }],

  ["on a phone one tap on a row plays it, its menu button stays there, and the bar has a volume", async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    phone.setDefaultTimeout(HANG_BOUND);
    const tab = await phone.newPage();
    tab.on("pageerror", (error) => pageErrors.push(error.message));
    try {
      await open(`#/album/${encodeURIComponent(await albumId("Deep Field"))}`, tab);
      const rows = tab.locator("#album-tracks .track-row[data-id]");
      await rows.nth(3).waitFor({ timeout: HANG_BOUND });
      await rows.nth(2).locator(".t-title").tap();
      await until("the tapped row playing", async () => { const ps = await heartbeat(); return ps.playState === 2 && ps.currentTrackName === DEEP_FIELD[2]; }, HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message}: ${JSON.stringify(await heartbeat())}`); });
      // Another row's menu button is there without a hover, and a tap on it opens the menu, not the track.
      const more = rows.nth(0).locator(".t-more");
      assert(await more.evaluate((node) => getComputedStyle(node).opacity) === "1", "the menu button of a row not tapped is hidden");
      await more.tap();
      await tab.locator(".menu").waitFor({ timeout: HANG_BOUND });
      // Row 0's own track never plays from the tap (row 2's may have ended on a slow machine).
      const after = await heartbeat();
      assert(after.currentTrackName !== DEEP_FIELD[0], `a tap on the menu button played its row: ${JSON.stringify(after)}`);
      await tab.locator(".hero h1").tap();
      await tab.locator(".menu").waitFor({ state: "detached", timeout: HANG_BOUND });
      // The bar's volume, on the first screen: a tap at a quarter of it.
      await tab.goto("about:blank");
      await open("#/albums", tab);
      const volume = tab.locator(".bar").getByRole("slider", { name: "Volume" });
      assert(await volume.isVisible(), "the phone's bar has no volume");
      const box = await volume.boundingBox();
      assert(box.y + box.height <= 844, `the bar's volume ends at ${box.y + box.height}`);
      await tab.touchscreen.tap(box.x + box.width * 0.25, box.y + box.height / 2);
      await until("the volume a quarter up", async () => Math.abs(Number((await player.get("getHeartbeat")).body?.volume?.volumeLevel) - 25) <= 6, HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message}: ${JSON.stringify((await player.get("getHeartbeat")).body?.volume)}`); });
      await shot("phone-bar-volume", tab);
      await tab.touchscreen.tap(box.x + box.width * 0.8, box.y + box.height / 2);
      await until("the volume back up", async () => Number((await player.get("getHeartbeat")).body?.volume?.volumeLevel) >= 70, HANG_BOUND);
    } finally {
      await phone.close();
    }
  }],

  ["the live-concert pages on a phone say the connection in words", async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    phone.setDefaultTimeout(HANG_BOUND);
    const tab = await phone.newPage();
    try {
      for (const name of ["index", "downloads"]) {
        await tab.goto(`${player.base}/pages/${name}.html`);
        const words = tab.locator("#live-conn span");
        await until(`the ${name} page's connection`, async () => await words.isVisible() && /Connected to the player/.test(await words.innerText()), HANG_BOUND)
          .catch(async (error) => { throw new Error(`${error.message}: shown ${await words.isVisible()}, "${await words.innerText()}"`); });
        await shot(`phone-concert-${name}`, tab);
      }
    } finally {
      await phone.close();
    }
  }],

  ["the Sound page's switches and the DSD gain box have names, and the first Tab leads to the player", async () => {
    await open("#/sound");
    await page.locator("#eq-enabled").waitFor({ state: "attached", timeout: HANG_BOUND });
    for (const name of ["Equaliser", "Up-sampling", "Bypass", "DSD over PCM", "DSD filter"]) {
      assert(await page.getByRole("switch", { name, exact: true }).count() === 1, `no switch named "${name}"`);
    }
    assert(await page.getByRole("spinbutton", { name: "DSD gain", exact: true }).count() === 1, "no box named \"DSD gain\"");
    await open("#/remotes");
    await page.getByRole("switch", { name: "Allow remotes", exact: true }).waitFor({ state: "attached", timeout: HANG_BOUND });
    // The bar comes after the sidebar and the page: the page's first stop leads to it.
    await page.goto("about:blank");
    await open("#/albums");
    await page.locator("#album-grid .card").first().waitFor({ timeout: HANG_BOUND });
    await page.keyboard.press("Tab");
    assert(await page.evaluate(() => document.activeElement?.textContent) === "Skip to the player", "the first stop does not lead to the player");
    await page.keyboard.press("Enter");
    assert(await page.evaluate(() => document.activeElement?.id) === "play-button", "Enter on the first stop does not reach the play button");
  }],

  ["a track of a 300-track playlist moves to the top from its menu, by the keyboard; its menu's keys move and leave to its button", async () => {
    makeLongAlbum(music);
    assert((await player.get("addToLibrary")).status === 200, "the folder was not added");
    await until("the scan's end", async () => {
      const reply = await player.get("scanGetProgress?which=local");
      return reply.body?.report && !reply.body.report.scanning;
    }, HANG_BOUND);
    const album = await until("the long album", async () => ((await player.get(`search?which=albums&searchTerm=${encodeURIComponent(LONG_ALBUM)}&index=0&count=10`)).body || [])
      .find((a) => a.name === LONG_ALBUM && a.trackcount === LONG_COUNT), HANG_BOUND);
    const list = (await player.get(`createPlaylist?name=${encodeURIComponent("Long Walk")}`)).body?.[0];
    assert(list?.id, "the playlist was not created");
    longWalkId = list.id;
    assert((await player.get(`addItemToPlaylist?playlistUuid=${list.id}&itemUuid=${album.id}`)).status === 200, "the album was not added");
    const listed = async () => ((await player.get(`library/trackv2?id=${list.id}&index=-1&count=-1&sortBy=0&reverseSort=0`)).body?.tracks || []).map((t) => t.name);
    const steps = Array.from({ length: LONG_COUNT }, (_, i) => stepTitle(i + 1));
    assert((await listed()).join() === steps.join(), "the playlist does not hold the album in order");

    await open(`#/playlist/${encodeURIComponent(list.id)}`);
    const lastRow = page.locator(`#playlist-tracks .track-row[data-index="${LONG_COUNT - 1}"]`);
    await lastRow.waitFor({ timeout: HANG_BOUND });
    const focused = () => page.evaluate(() => {
      const node = document.activeElement;
      return node?.classList.contains("t-more") ? `more ${node.closest(".track-row").dataset.index}` : node?.getAttribute("role") === "menuitem" ? node.textContent : node?.tagName;
    });
    // The menu's keys: down moves to the next item, Escape closes it and goes back to its button.
    await lastRow.locator(".t-more").focus();
    await page.keyboard.press("Enter");
    await page.locator(".menu").waitFor({ timeout: HANG_BOUND });
    assert(await focused() === "Play", `the menu opens on ${await focused()}`);
    const volumeBefore = Number((await player.get("getHeartbeat")).body?.volume?.volumeLevel);
    // The list drawn again while its menu is open (a change made elsewhere, or a
    // heartbeat reporting the change that made it): the menu's keys still lead
    // back to the row's new button.
    await page.evaluate((index) => { window.rowBeforeRedraw = document.querySelector(`#playlist-tracks .track-row[data-index="${index}"]`); }, LONG_COUNT - 1);
    // The view is drawn again as a change reported by the heartbeat draws it (a
    // change made through the player reaches only the first page that asks).
    await page.evaluate(() => window.orvane.refreshView({ inPlace: true }));
    await until("the list drawn again", () => page.evaluate(() => !window.rowBeforeRedraw.isConnected), HANG_BOUND);
    assert(await page.locator(".menu").count() === 1 && await focused() === "Play", `the menu was lost as the list was drawn again (focus on ${await focused()})`);
    await page.keyboard.press("ArrowDown");
    const second = await page.locator(".menu [role=menuitem]").nth(1).innerText();
    assert(await focused() === second, `down leads from Play to ${await focused()}, not ${second}`);
    await page.keyboard.press("Escape");
    await page.locator(".menu").waitFor({ state: "detached", timeout: HANG_BOUND });
    assert(await focused() === `more ${LONG_COUNT - 1}`, `Escape leaves the focus on ${await focused()}`);
    assert(Number((await player.get("getHeartbeat")).body?.volume?.volumeLevel) === volumeBefore, "the menu's arrow changed the volume");

    // The list drawn again between the press on the button and the menu's
    // opening (its list of playlists was asked for anew after the change, and
    // a loaded machine answers late): the menu still leads back to the row's
    // button, now the new one, and a move chosen in it keeps the focus there.
    let answerMenu;
    const menuHeld = new Promise((resolve) => { answerMenu = resolve; });
    let menuAsked = false;
    const holdMenu = async (route) => {
      menuAsked = true;
      await menuHeld;
      await route.continue().catch(() => {});
    };
    const playlistsAsked = (url) => url.pathname === "/getLibrary" && url.searchParams.get("id") === "44";
    await page.route(playlistsAsked, holdMenu);
    try {
      await page.evaluate((index) => {
        window.orvane.invalidate("playlists");
        window.rowBeforeRedraw = document.querySelector(`#playlist-tracks .track-row[data-index="${index}"]`);
      }, LONG_COUNT - 1);
      await page.keyboard.press("Enter");
      await until("the menu's playlists asked for", () => menuAsked, HANG_BOUND);
      await page.evaluate(() => window.orvane.refreshView({ inPlace: true }));
      await until("the list drawn again", () => page.evaluate(() => !window.rowBeforeRedraw.isConnected), HANG_BOUND);
    } finally {
      answerMenu();
      await page.unroute(playlistsAsked, holdMenu).catch(() => {});
    }
    await page.locator(".menu").waitFor({ timeout: HANG_BOUND });

    // The last row to the top: End, then up to "Move to the top".
    await page.keyboard.press("End");
    while (await focused() !== "Move to the top") {
      const was = await focused();
      await page.keyboard.press("ArrowUp");
      assert(await focused() !== was && await focused() !== "Play", `no "Move to the top" in the menu (${await page.locator(".menu").innerText()})`);
    }
    await page.keyboard.press("Enter");
    const moved = [steps[LONG_COUNT - 1], ...steps.slice(0, -1)].join();
    await until("the last track at the top", async () => (await listed()).join() === moved, HANG_BOUND)
      .catch(async (error) => { throw new Error(`${error.message}: ${(await listed()).slice(0, 3)} … ${(await listed()).slice(-2)}`); });
    await until("the page's first row", async () => (await rowTitles("#playlist-tracks"))[0] === steps[LONG_COUNT - 1], HANG_BOUND);
    await until("the focus on the moved row's menu button", async () => await focused() === "more 0", HANG_BOUND)
      .catch(async (error) => { throw new Error(`${error.message}: ${await focused()}`); });
    await shot("long-playlist-moved");

    // One place up and one place down, each from its row's menu.
    const order = moved.split(",");
    for (const [index, label, other] of [[5, "Move up", 4], [1, "Move down", 2]]) {
      const row = page.locator(`#playlist-tracks .track-row[data-index="${index}"]`);
      await until(`row ${index + 1} shown as "${order[index]}"`, async () => (await row.locator(".t-title").innerText()) === order[index], HANG_BOUND);
      await row.locator(".t-more").click();
      await page.locator(".menu [role=menuitem]", { hasText: label }).click();
      [order[index], order[other]] = [order[other], order[index]];
      await until(`"${label}" taken by the player`, async () => (await listed()).join() === order.join(), HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message}: ${(await listed()).slice(0, 7)}`); });
    }
  }],

  ["a 300-track playlist opens with each of its pictures sent once, and again with none: the page tells the player the pictures it holds", async () => {
    assert(longWalkId, "no long playlist was made");
    const answers = [], reports = [];
    const onResponse = async (response) => {
      const url = new URL(response.url());
      if (url.pathname === "/library/trackv2" && url.searchParams.get("id") === longWalkId) answers.push((await response.json().catch(() => null))?.tracks || []);
    };
    const onRequest = (request) => {
      if (new URL(request.url()).pathname === "/artwork/cachedata") reports.push(JSON.parse(request.postData() || "null"));
    };
    const pictures = (tracks) => tracks.map((t) => t.artworkdata || {});
    const openList = async (opened) => {
      await open("#/albums");
      await open(`#/playlist/${encodeURIComponent(longWalkId)}`);
      await page.locator(`#playlist-tracks .track-row[data-index="${LONG_COUNT - 1}"]`).waitFor({ timeout: HANG_BOUND });
      await until("the list's answer", async () => answers.length >= opened, HANG_BOUND);
    };
    page.on("response", onResponse);
    page.on("request", onRequest);
    try {
      // A fresh page holds no picture.
      await page.reload();
      await openList(1);
      const first = answers.flat();
      const distinct = new Set(first.map((t) => t.artwork)).size;
      const sent = pictures(first).filter((art) => art.imagedata).length;
      assert(first.length >= LONG_COUNT && pictures(first).every((art) => art.imagedata || art.sha1),
        `not every track names its picture: ${JSON.stringify(pictures(first).slice(0, 2))}`);
      assert(sent === distinct, `the pictures came ${sent} times for ${distinct} pictures`);

      // Opened again, the page says which pictures it holds and none travels.
      const before = answers.length;
      await openList(before + 1);
      const again = answers.slice(before).flat();
      assert(again.length >= LONG_COUNT && pictures(again).every((art) => art.sha1 && !art.imagedata),
        `pictures sent again: ${pictures(again).filter((art) => art.imagedata).length}`);
      const held = new Set(reports.at(-1) || []);
      assert(pictures(again).every((art) => held.has(art.sha1)), `the page asked with ${JSON.stringify([...held])}`);
      await shot("long-playlist-pictures-once");
    } finally {
      page.off("response", onResponse);
      page.off("request", onRequest);
    }
  }],

  ["the Albums grid shows the track count beside a long artist name, at both sizes", async () => {
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: width === 390 ? 844 : 800 });
      await open("#/albums");
      const card = page.locator(`#album-grid .card[data-name="${LONG_ALBUM}"]`);
      await card.waitFor({ timeout: HANG_BOUND });
      // Where the words "300 tracks" are laid out, against the box that shows them.
      const place = await card.locator(".meta").evaluate((meta, words) => {
        const walker = document.createTreeWalker(meta, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent.indexOf(words);
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + words.length);
          return { words: range.getBoundingClientRect().right, box: meta.getBoundingClientRect().right };
        }
        return null;
      }, `${LONG_COUNT} tracks`);
      assert(place && place.words <= place.box + 0.5, `at ${width} px the count is cut off: ${JSON.stringify(place)}`);
      await card.scrollIntoViewIfNeeded();
      await shot(`long-artist-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  }],

  ["Back to an album page marks the section it was opened from", async () => {
    await open("#/albums");
    await page.locator("#album-grid .card", { hasText: "Deep Field" }).click();
    await page.locator(".hero h1", { hasText: "Deep Field" }).waitFor({ timeout: HANG_BOUND });
    await page.locator(".sidebar a", { hasText: "Artists" }).click();
    await page.locator("#artist-grid .card").first().waitFor({ timeout: HANG_BOUND });
    await page.goBack();
    await page.locator(".hero h1", { hasText: "Deep Field" }).waitFor({ timeout: HANG_BOUND });
    const marked = await page.locator(".nav-item.active").allTextContents();
    assert(marked.join() === "Albums", `the sidebar marks ${marked}`);
  }],

  // A change reported by the heartbeat draws the view again between the press
  // of the mouse and its release: the card, the row's ▶ or the row pressed is
  // found again in the new copy, and opens or plays as if it had stayed; a
  // card the keyboard is on stays the one it is on.
  ["a card or a track pressed as its view is drawn again opens or plays when the press is let go", async () => {
    for (const [view, grid, name] of [["#/albums", "#album-grid", "Deep Field"], ["#/artists", "#artist-grid", ""], ["#/playlists", "#playlist-grid", ""]]) {
      await open(view);
      const card = page.locator(`${grid} .card`, { hasText: name }).first();
      await card.waitFor({ timeout: HANG_BOUND });
      const opens = await card.getAttribute("href");
      await pressWhileRedrawn(page, card);
      await until(`the card pressed on ${view} open`, async () => await hashOf() === opens, HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message}: the page is at ${await hashOf()}, not ${opens}`); });
      await page.locator(".hero h1").waitFor({ timeout: HANG_BOUND });
    }
    // A card the keyboard is on keeps it as its grid is drawn again.
    await open("#/albums");
    const focusedCard = page.locator("#album-grid .card").nth(1);
    await focusedCard.focus();
    const focusedOpens = await focusedCard.getAttribute("href");
    await focusedCard.evaluate((node) => { window.focusedBeforeRedraw = node; });
    await page.evaluate(() => window.orvane.refreshView({ inPlace: true }));
    const focusNow = await page.evaluate(() => (window.focusedBeforeRedraw.isConnected ? "the old card" : document.activeElement?.getAttribute("href") || document.activeElement?.tagName));
    assert(focusNow === focusedOpens, `after the grid was drawn again the keyboard is on ${focusNow}, not the card ${focusedOpens}`);

    // A row's ▶ and a double-click on a row of an album, and a row's ▶ on the
    // Tracks list while it asks for its rows again (they stay until the new
    // ones come): a row that is not the one playing.
    const deepField = `#/album/${encodeURIComponent(await albumId("Deep Field"))}`;
    const tracksAskedFor = (url) => url.pathname === "/getLibrary" && url.searchParams.get("id") === "40";
    for (const [where, rowsOf, how] of [[deepField, "#album-tracks", "its ▶"], [deepField, "#album-tracks", "a double-click on it"],
      ["#/tracks", "#track-list", "its ▶ while the list's rows are asked for again"]]) {
      await open(where);
      const rows = page.locator(`${rowsOf} .track-row[data-id]`);
      await rows.nth(3).waitFor({ timeout: HANG_BOUND });
      const playing = (await heartbeat()).currentTrackName;
      const titles = await rowTitles(rowsOf);
      const index = titles.findIndex((title, i) => i > 0 && title !== playing);
      const row = rows.nth(index);
      await row.hover();
      if (how === "a double-click on it") await pressWhileRedrawn(page, row.locator(".t-title"), { clickCount: 2 });
      else await pressWhileRedrawn(page, row.locator(".playbtn"), { held: where === "#/tracks" ? tracksAskedFor : null });
      await until(`"${titles[index]}" playing from ${how}`, async () => { const ps = await heartbeat(); return ps.playState === 2 && ps.currentTrackName === titles[index]; }, HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message}: ${JSON.stringify(await heartbeat())}`); });
    }
  }],

  ["Play pressed while the player is away does not claim to play", async () => {
    await playAlbum("Deep Field");
    await player.get("setPlayState?state=4");
    await until("the player paused", async () => (await heartbeat()).playState === 3, HANG_BOUND);
    await open("#/albums");
    const play = page.locator("#play-button");
    await until("the bar showing the paused track", async () => await play.getAttribute("aria-label") === "Play"
      && await page.locator("#np-title").innerText() === DEEP_FIELD[0], HANG_BOUND);
    await page.route("**/*", (route) => route.abort());
    try {
      await page.locator("#offline-banner").waitFor({ timeout: HANG_BOUND });
      await play.click();
      await page.locator(".toast.error", { hasText: "not reachable" }).first().waitFor({ timeout: HANG_BOUND });
      assert(await play.getAttribute("aria-label") === "Play", `the button says ${await play.getAttribute("aria-label")} while the player is away`);
      await shot("play-while-away");
    } finally {
      await page.unroute("**/*");
    }
    await page.locator("#offline-banner").waitFor({ state: "hidden", timeout: HANG_BOUND });
  }],

  // The page is busy between two status polls (a loaded machine) while the
  // player says why it stopped and, a moment later, that it is stopped: the
  // reason must still reach it.
  ["adding a folder while music plays says why the music stopped", async () => {
    await playAlbum("Deep Field");
    await open("#/folders");
    const held = [];
    let holding = true;
    await page.route("**/status*", (route) => (holding ? held.push(route) : route.continue()));
    try {
      await until("a status poll of the page held back", async () => held.length > 0, HANG_BOUND);
      await page.locator("#add-folder").click();
      await page.locator("#scan-done").waitFor({ timeout: 120000 });
      await until("the player stopped", async () => (await heartbeat()).playState === 0, HANG_BOUND);
    } finally {
      holding = false;
      await page.unroute("**/status*");
      await Promise.all(held.map((route) => route.continue().catch(() => {})));
    }
    const toast = page.locator(".toast", { hasText: "Playback stopped" });
    await toast.waitFor({ timeout: HANG_BOUND });
    assert(/Press Play/.test(await toast.innerText()), `the page says "${await toast.innerText()}"`);
  }],

  // Each album is its artist's name. The pages' orders are read among the
  // names this journey knows (the AIFF's artist is whatever its folder gave).
  ["names that begin with an accented letter are listed among their base letter's and found without the accent", async () => {
    for (const { artist, title, folder } of ACCENTED) {
      const where = path.join(music, folder, artist.normalize("NFD").replace(/\p{M}/gu, ""));
      fs.mkdirSync(where, { recursive: true });
      ffmpeg("-f", "lavfi", "-i", "sine=frequency=660:duration=8:sample_rate=44100", "-af", "volume=0.3", "-sample_fmt", "s16",
        "-metadata", `title=${title}`, "-metadata", `artist=${artist}`, "-metadata", `album_artist=${artist}`,
        "-metadata", `album=${artist}`, "-metadata", "track=1/1", path.join(where, "01.flac"));
    }
    assert((await player.get("addToLibrary")).status === 200, "the folder was not added");
    await until("the scan's end", async () => {
      const reply = await player.get("scanGetProgress?which=local");
      return reply.body?.report && !reply.body.report.scanning;
    }, 120000);
    await until("the new albums in the library", async () => (await player.get("search?which=albums&searchTerm=Vital&index=0&count=10")).body?.length > 0, HANG_BOUND);
    const among = (names, known) => names.filter((name) => known.includes(name));
    const inOrder = async (what, read, expected) => {
      let seen = [];
      await until(what, async () => (seen = among(await read(), expected)).join("|") === expected.join("|"), HANG_BOUND)
        .catch(() => { throw new Error(`${what}: ${seen.join(", ")}`); });
    };
    const artists = ["Cobalt Choir", "Élan Vital", "Lumen Array", "Test Signals", "Ünder Glass"];
    const cards = (grid) => () => page.locator(`${grid} .card .title`).allTextContents();
    const sortBy = async (group, label) => page.getByRole("group", { name: group }).getByRole("button", { name: label, exact: true }).click();

    await open("#/albums");
    await page.locator("#album-grid .card").first().waitFor({ timeout: HANG_BOUND });
    await sortBy("Sort albums", "Artist");
    await inOrder("the albums by artist", cards("#album-grid"), ["Twin Rivers", "Élan Vital", "Deep Field", "Format Sampler", "Ünder Glass"]);
    await sortBy("Sort albums", "Title");
    await inOrder("the albums by title", cards("#album-grid"), ["Deep Field", "Élan Vital", "Format Sampler", "Twin Rivers", "Ünder Glass"]);

    await open("#/artists");
    await page.locator("#artist-grid .card").first().waitFor({ timeout: HANG_BOUND });
    await inOrder("the artists", cards("#artist-grid"), artists);

    await open("#/tracks");
    await page.locator("#track-list .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    await sortBy("Sort tracks", "Artist");
    // Each artist's tracks together, the artists in their order.
    await inOrder("the tracks by artist", async () => [...new Set(await page.locator("#track-list .track-row[data-id] .t-sub").allTextContents())], artists);
    await sortBy("Sort tracks", "Album");
    await inOrder("the tracks by album", async () => [...new Set(await page.locator("#track-list .track-row[data-id] .t-album").allTextContents())],
      ["Deep Field", "Élan Vital", "Format Sampler", "Twin Rivers", "Ünder Glass"]);
    await sortBy("Sort tracks", "Title");
    await inOrder("the tracks by title", () => rowTitles("#track-list"), ["Delta", "Éclat", "Estuary", "Slow Tide", "Über", "Upstream"]);
    await shot("accented-tracks");

    await open("#/search/elan");
    await page.locator("#search-albums .card").first().waitFor({ timeout: HANG_BOUND }).catch(() => {});
    const found = async (section) => page.locator(`#${section} .title`).allTextContents();
    assert((await found("search-albums")).includes("Élan Vital"), `"elan" finds the albums ${await found("search-albums")}`);
    assert((await found("search-artists")).includes("Élan Vital"), `"elan" finds the artists ${await found("search-artists")}`);
    const byApi = ((await player.get("search?which=tracks&searchTerm=%C3%BCber&index=0&count=10")).body || []).map((t) => t.name);
    assert(byApi.includes("Über"), `"über" finds the tracks ${byApi}`);
    const unaccented = ((await player.get("search?which=artists&searchTerm=UNDER&index=0&count=10")).body || []).map((a) => a.name);
    assert(unaccented.includes("Ünder Glass"), `"UNDER" finds the artists ${unaccented}`);
    await shot("accented-search");
  }],

  ["at both sizes every sidebar link is reachable above the player bar", async () => {
    await open("#/albums");
    const live = page.locator(".sidebar a", { hasText: "Live concerts" });
    await live.scrollIntoViewIfNeeded();
    const box = await live.boundingBox();
    const bar = await page.locator(".bar").boundingBox();
    assert(box && bar && box.y + box.height <= bar.y, `the link ends at ${box && box.y + box.height}, the bar starts at ${bar && bar.y}`);
    await shot("albums-1280");
    await page.setViewportSize({ width: 390, height: 844 });
    for (const view of ["albums", "queue", "folders"]) {
      await open(`#/${view}`);
      await page.waitForTimeout(800);
      await shot(`${view}-390`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  }],
];

try {
  assert(await player.start(), `the program did not start:\n${player.output.slice(-2000)}`);
  assert(await player.libraryLoaded(), "the library did not load");
  // At its first start the player sends its pages to the settings, twice: the
  // journeys begin once it has (or has had every chance to).
  await until("the player's first-run question", async () => /Would you like assistance/.test(player.output), HANG_BOUND).catch(() => {});
  // Its requests to show a page go to the first page that asks: these are taken here.
  for (let i = 0; i < 3; i++) await player.get("getHeartbeat");
  assert((await player.get("addToLibrary")).status === 200, "the music folder was not added");
  await until("the scan's end", async () => {
    const reply = await player.get("scanGetProgress?which=local");
    return reply.body?.report && !reply.body.report.scanning;
  }, 120000);
  const only = process.env.ORVANE_JOURNEY ? new RegExp(process.env.ORVANE_JOURNEY, "i") : null;
  for (const [name, body] of journeys) {
    if (only && !only.test(name)) continue;
    await test(name, async () => {
      try {
        await body();
      } catch (error) {
        await shot(`failure-${name.replace(/\W+/g, "-").slice(0, 40)}`).catch(() => {});
        throw error;
      }
    });
  }
  await test("no script error in the pages", async () => assert(pageErrors.length === 0, pageErrors.join("; ")));
} catch (error) {
  tally.failed += 1;
  console.log(`FAIL    ${String(error.stack || error)}\n${player.output.slice(-2000)}`);
} finally {
  await endRun({ browser, player, home });
}
