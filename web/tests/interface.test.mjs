// End-to-end test of the HTML interface: Debian's Chromium, driven by
// playwright-core, against the real program started with a temporary home, the
// virtual audio output and a generated music folder.
//   node tests/interface.test.mjs          (ORVANE_BUILD_DIR defaults to ../build)
// Each step names the player commands it needs; a step whose commands the
// program's sources do not have yet is reported as pending with that reason,
// every other step must pass. Screenshots go to <build>/web-test-artifacts.
import http from "node:http";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Player, temporaryHome, makeMusicFolder, shippedEqPresetNames, shippedEqPresetBands, PORT_COUNT } from "./support/player.mjs";
import { buildDir, artefacts, loadChromium, removeHome, HANG_BOUND } from "./support/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const chromium = await loadChromium();
const browserPath = process.env.ORVANE_CHROMIUM || "/usr/bin/chromium";
if (!fs.existsSync(browserPath)) {
  console.error(`Chromium is missing at ${browserPath}: install the Debian package chromium.`);
  process.exit(1);
}
if (!fs.existsSync(path.join(buildDir, "bin", "index.html"))) {
  console.error(`${buildDir}/bin/index.html is missing: build the program first.`);
  process.exit(1);
}

// What the program's sources offer, so that a step can say why it waits.
function sourceFiles(folder) {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(cpp|h)$/.test(entry.name)) files.push({ name: full, text: fs.readFileSync(full, "utf8") });
    }
  };
  if (fs.existsSync(folder)) walk(folder);
  return files;
}
const sourceRoot = path.resolve(process.env.ORVANE_SOURCE_DIR || repo);
const files = ["remote", "library", "platform", "ui", "app"].flatMap((f) => sourceFiles(path.join(sourceRoot, f)));
const has = (pattern, fileName = /\.cpp$/) => files.some((file) => fileName.test(file.name) && pattern.test(file.text));
// A handler counts when the coordinator has it, or the listener does more than
// refuse the request (its stand-ins answer "not available").
const route = (word, handler) => ({
  what: `the "${word}" command`,
  ok: has(new RegExp(`"${word}"`)) && (!handler || has(new RegExp(`OrvaneRemoteManager::${handler}\\s*\\(`))
    || has(new RegExp(`OrvaneRemoteListener::${handler}\\s*\\([^)]*\\)\\s*\\{(?![^}]*kNotAvailable)`))),
});
const needs = {
  server: [route("getHeartbeat"), { what: "the static pages", ok: has(/"text\/css"/, /OrvaneRestService[^/]*\.cpp$/) }],
  heartbeat: [route("getHeartbeat", "onGetHeartbeat")],
  library: [route("getLibrary", "onGetLibrary"), route("trackv2", "onItemV2Requested")],
  scan: [route("addToLibrary", "chooseFolderToAdd"), { what: "a folder chooser answered by ORVANE_CHOOSER_ANSWER", ok: has(/ORVANE_CHOOSER_ANSWER/) }],
  play: [route("setPlaybackItem", "onSetPlaybackItem")],
  playState: [route("setPlayState", "onSetPlayState")],
  volume: [route("playback", "setVolume")],
  search: [route("search", "onSearchLocal")],
  playlists: [route("createPlaylist", "onCreatePlaylist"), route("addItemToPlaylist", "onAddItemToPlaylist"), route("moveItemInPlaylist", "onMoveItemInPlaylist")],
  stream: [route("playersetitem", "onPlayerSetItem"), route("playerheartbeat", "onPlayerHeartBeat")],
  remoteAccess: [route("authenticate"), { what: "the token check of other machines' requests", ok: has(/isLoopbackPeer\s*\(/, /OrvaneRestService[^/]*\.cpp$/) }],
  sound: [route("setEQ", "setPreset"), route("getOptions", "onGetOptions"), route("setOptions", "onSetOptions"), route("getDevices", "onGetDevices")],
  origin: [{ what: "the refusal of foreign origins", ok: has(/isFetchSiteAllowed\s*\(/, /OrvaneRestService[^/]*\.cpp$/) }],
  artwork: [{ what: "the library's consent to serve its pictures", ok: has(/OrvaneRemoteManager::isFileServable\s*\(/) }],
};
function missing(...names) {
  return [...new Set(names.flatMap((name) => needs[name]).filter((need) => !need.ok).map((need) => need.what))];
}

// The runner: steps in order, sharing one program.
const results = [];
async function step(name, requirements, body) {
  const absent = missing(...requirements);
  const started = Date.now();
  if (absent.length) {
    results.push({ name, outcome: "pending", detail: `not on main yet: ${absent.join(", ")}` });
    console.log(`PENDING ${name} (not on main yet: ${absent.join(", ")})`);
    return false;
  }
  try {
    await body();
    results.push({ name, outcome: "pass" });
    console.log(`PASS    ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    return true;
  } catch (error) {
    results.push({ name, outcome: "fail", detail: error.stack || String(error) });
    console.log(`FAIL    ${name}\n        ${String(error.stack || error).split("\n").join("\n        ")}`);
    await shot(`failure-${name.replace(/\W+/g, "-").slice(0, 50)}`).catch(() => {});
    return false;
  }
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

async function eventually(probe, message, timeout = HANG_BOUND) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`${message} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

const browser = await chromium.launch({
  executablePath: browserPath,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--allow-file-access-from-files"],
});
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
// Waits for work of the program or the browser end only at a hang; a bound that
// is itself the behaviour checked keeps its own figure.
context.setDefaultTimeout(HANG_BOUND);
const page = await context.newPage();
const consoleErrors = [];
page.on("pageerror", (error) => consoleErrors.push(error.message));

async function shot(name, target = page) {
  const file = path.join(artefacts, `${name}.png`);
  await target.screenshot({ path: file });
  return file;
}

const home = temporaryHome();
const player = new Player({ buildDir, home });
// The player's ports, its own (other players on the machine hold the usual
// ones): the page from disk is told to look there ("first=N").
const FIRST_PORT = await player.choosePorts();
const indexFromDisk = pathToFileURL(path.join(buildDir, "bin", "index.html")).href;
const pageFromDisk = `${indexFromDisk}?first=${FIRST_PORT}`;

// Whether an address is a player's in the range the pages probe.
const inRange = (url) => url.hostname === "127.0.0.1" && Number(url.port) >= FIRST_PORT && Number(url.port) < FIRST_PORT + PORT_COUNT;

async function firstAnsweringPort() {
  for (let port = FIRST_PORT; port < FIRST_PORT + PORT_COUNT; port++) {
    try {
      await fetch(`http://127.0.0.1:${port}/ping`, { signal: AbortSignal.timeout(HANG_BOUND) });
      return port;
    } catch { /* nothing there */ }
  }
  return 0;
}

let library = null;
let waiting = null;
const waitingAnswers = [];
// Where the page's moves went, in order.
const waitingMoves = [];

try {
  await step("a page from disk waits for a player that answers slowly, and takes it before a quicker one higher in the range", [], async () => {
    if (await firstAnsweringPort()) {
      console.log("        (another player answers on this machine: not checked)");
      return;
    }
    // Stand-ins on the first two ports: the first answers a probe after five
    // seconds, as a player on a busy machine can, the second at once. Both
    // answer the probe as the player answers a page from disk, with a refusal.
    const standIn = (id, delay) => http.createServer((request, response) => {
      const answer = () => {
        if (request.url.startsWith("/ping")) {
          response.writeHead(403);
          response.end();
        } else {
          response.writeHead(200, { "Content-Type": "text/html" });
          response.end(`<!doctype html><title>A player</title><p id=${id}>${id}</p>`);
        }
      };
      setTimeout(answer, request.url.startsWith("/ping") ? delay : 0);
    });
    const servers = [standIn("slow", 5000), standIn("quick", 0)];
    const listening = await Promise.all(servers.map((server, i) => new Promise((resolve) => {
      server.once("error", () => resolve(false));
      server.listen(FIRST_PORT + i, "127.0.0.1", () => resolve(true));
    })));
    try {
      if (!listening.every(Boolean)) {
        console.log("        (the first ports of the range are taken on this machine: not checked)");
        return;
      }
      await page.goto(pageFromDisk);
      await page.waitForURL((url) => url.protocol === "http:", { timeout: HANG_BOUND });
      assert(new URL(page.url()).port === String(FIRST_PORT), `the page went to ${page.url()}, not to the slower player on port ${FIRST_PORT}`);
      await page.locator("#slow").waitFor();
    } finally {
      await page.goto("about:blank");
      for (const server of servers) {
        server.closeAllConnections();
        server.close();
      }
    }
  });

  await step("index.html opened from disk says when no player answers, with a retry", [], async () => {
    if (await firstAnsweringPort()) {
      console.log("        (another player answers on this machine: checked with the program below)");
      return;
    }
    // Another player on this machine (a second run of these tests) may start
    // while the page looks: the page then rightly goes to it.
    const noticeOrMove = async (on) => {
      const notice = on.getByText("The player is not reachable").waitFor({ timeout: HANG_BOUND }).then(() => "notice");
      const moved = on.waitForURL((url) => url.protocol === "http:", { timeout: HANG_BOUND }).then(() => "moved");
      notice.catch(() => {});
      moved.catch(() => {});
      if (await Promise.race([notice, moved]) === "notice") return true;
      console.log(`        (another player started on this machine meanwhile, at ${on.url()}: checked with the program below)`);
      await on.goto("about:blank");
      return false;
    };
    await page.goto(pageFromDisk);
    if (!await noticeOrMove(page)) return;
    assert(await page.locator("#boot-retry").isVisible(), "no retry button");
    await shot("unreachable-from-disk");
    await page.goto("about:blank");
    // Left open while the player starts: it looks again by itself.
    waiting = await context.newPage();
    // What the player answers the page's move, for a move that ends on an error page.
    waiting.on("request", (request) => {
      if (request.isNavigationRequest() && request.frame() === waiting.mainFrame() && request.url().startsWith("http:"))
        waitingMoves.push(new URL(request.url()));
    });
    waiting.on("response", (response) => {
      if (response.request().isNavigationRequest() && response.url().startsWith("http:"))
        waitingAnswers.push(`${response.status()} ${response.statusText()} for ${response.url()}`);
    });
    await waiting.goto(pageFromDisk);
    if (!await noticeOrMove(waiting)) {
      await waiting.close();
      waiting = null;
    }
  });

  library = makeMusicFolder(home);
  // The fresh home holds no equaliser presets: the program installs the shipped ones.
  const presetNames = shippedEqPresetNames(buildDir);
  const lastPreset = presetNames[presetNames.length - 1];
  const bright = presetNames.indexOf("Bright");
  assert(presetNames.length >= 2 && bright > 0, `the build ships the presets ${JSON.stringify(presetNames)}`);
  const port = await player.start({ timeout: missing("server").length ? 8000 : HANG_BOUND });
  if (!port && !missing("server").length) throw new Error(`the program's REST server did not answer:\n${player.output.slice(-3000)}`);
  if (port) console.log(`        the program's REST server answers on port ${port}`);
  if (port && !missing("library").length) {
    // A command can be on main before what it reads: the local albums page then
    // answers with an error instead of a page.
    const reply = await player.get("getLibrary?id=42&index=0&count=1&sortBy=2&reverseSort=0&etag=&filter=all").catch((error) => ({ status: 0, body: error.message }));
    // An empty library may have no albums list yet and answer "not found".
    if (reply.status !== 200 && !(reply.status === 404 && has(/OrvaneRemoteManager::getLocalAlbumsPage\s*\(/)))
      needs.library.push({ what: `the library pages (the local albums page answers ${reply.status} ${JSON.stringify(reply.body)})`, ok: false });
  }

  await step("a page from disk left on the notice moves to the player once it answers", ["server"], async () => {
    if (!waiting) return;
    // A page that was not told a port goes to the first player answering in the
    // range: ours, unless another player on this machine stands lower in it.
    try {
      await waiting.waitForURL(inRange, { timeout: HANG_BOUND }).catch((error) => {
        // Another player (a second run of these tests) can answer the page's
        // probe lower in the range and quit before the page gets there: the
        // page went where it should, to a player that was gone on arrival.
        const last = waitingMoves[waitingMoves.length - 1];
        if (last && inRange(last) && Number(last.port) !== port) {
          console.log(`        (the page went to another player on this machine, at ${last.href}, gone on arrival: checked with the program below)`);
          return;
        }
        throw new Error(`${error.message.split("\n")[0]} (the player answered the move: ${waitingAnswers.join("; ") || "nothing"})`);
      });
    } finally {
      await waiting.close();
    }
  });

  await step("bin/index.html opened from disk finds the player and moves to the served interface", ["server"], async () => {
    const expected = await firstAnsweringPort();
    await page.goto(pageFromDisk);
    await page.waitForURL(inRange, { timeout: HANG_BOUND });
    const landed = Number(new URL(page.url()).port);
    if (landed !== expected) {
      // Another player lower in the range (a second run of these tests) answered
      // the probe above and quit before the page probed: the page then goes to
      // the first that still answers, which is never above ours.
      const stillThere = await firstAnsweringPort();
      assert(stillThere !== expected && landed <= port, `the page went to ${page.url()} where the player at ${expected} answers first`);
      console.log(`        (the player at ${expected} went before the page probed; the page went to ${landed})`);
    }
    if (landed === port) await page.locator(".sidebar").waitFor({ timeout: HANG_BOUND });
  });

  await step("bin/index.html told its program's port goes to that player, not the first that answers", ["server"], async () => {
    // Another player stands on a port of its own; the one in the range answers first.
    const other = http.createServer((request, response) => {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end("<!doctype html><title>Another player</title><p id=other>another player</p>");
    });
    await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
    const otherPort = other.address().port;
    try {
      await page.goto(`${indexFromDisk}?port=${otherPort}#/albums`);
      await page.waitForURL(`http://127.0.0.1:${otherPort}/#/albums`, { timeout: HANG_BOUND });
      await page.locator("#other").waitFor({ timeout: HANG_BOUND });
    } finally {
      await page.goto("about:blank");
      other.close();
    }
  });

  await step("the served interface shows its shell, the empty library and the now-playing bar", ["server", "heartbeat", "library"], async () => {
    await openView("albums");
    await page.locator("#play-button").waitFor();
    await page.getByText("Your library is empty").waitFor({ timeout: HANG_BOUND });
    await shot("library-empty");
  });

  await step("adding a music folder shows the scan progress up to the end", ["server", "heartbeat", "scan"], async () => {
    await openView("folders");
    await page.locator("#add-folder").click();
    await page.locator("#scan-status").waitFor({ timeout: HANG_BOUND });
    await page.locator("#scan-done").waitFor({ timeout: 120000 });
    const summary = await page.locator("#scan-done").textContent();
    const expected = `${library.found} files found, ${library.found - library.rejected - library.pictures} added, ${library.rejected} not added`;
    assert(summary.includes(expected), `the scan reports "${summary}" instead of "${expected}"`);
    assert((await page.locator("#library-location").textContent()).trim() === library.music, "the added folder is not the library folder");
    await shot("scan-done");
  });

  await step("albums appear as an artwork grid, and an album opens with its tracks", ["server", "heartbeat", "library", "scan"], async () => {
    await page.goto(`${player.base}/#/albums`);
    for (const album of library.albums) await page.locator(".card", { hasText: album.album }).waitFor({ timeout: HANG_BOUND });
    if (!missing("artwork").length) {
      for (const album of library.albums) {
        const picture = page.locator(".card", { hasText: album.album }).locator(".art img");
        await eventually(async () => (await picture.count()) === 1 && await picture.evaluate((img) => img.complete && img.naturalWidth > 0),
          `the cover of ${album.album} (${album.cover}) is not shown`);
      }
    }
    await shot("library");
    await page.locator(".card", { hasText: library.albums[1].album }).click();
    await page.locator("#album-tracks .track-row[data-id]").first().waitFor();
    assert(await page.locator("#album-tracks .track-row[data-id]").count() === library.albums[1].tracks.length, "the album does not list its tracks");
  });

  await step("playing a track moves the progress and shows the source and output rates", ["server", "heartbeat", "library", "scan", "play"], async () => {
    await page.locator("#album-tracks .track-row[data-id]").nth(1).dblclick();
    await page.locator("#np-title", { hasText: library.albums[1].tracks[1] }).waitFor({ timeout: HANG_BOUND });
    const first = await page.locator("#time-now").textContent();
    await eventually(async () => (await page.locator("#time-now").textContent()) !== first && await page.locator("#play-button").getAttribute("aria-label") === "Pause", "the progress does not move");
    await page.locator("#rate-device").waitFor();
    const source = await page.locator("#rate-source").textContent();
    assert(/96 kHz \/ 24 bit/.test(source), `the source rate and word length are shown as ${source}`);
    assert(/\d kHz/.test(await page.locator("#rate-device").textContent()), "no output rate is shown");
    await page.goto(`${player.base}/#/now`);
    await page.locator("#now-title", { hasText: library.albums[1].tracks[1] }).waitFor();
    if (!missing("artwork").length) {
      await eventually(async () => page.evaluate(() => [...document.querySelectorAll(".np .art img, .content .art img")]
        .filter((img) => img.complete && img.naturalWidth > 0).length >= 2), "the embedded cover of the playing track is not shown");
    }
    await page.waitForTimeout(800);
    await shot("now-playing");
  });

  await step("pause stops the progress and space resumes", ["server", "heartbeat", "library", "scan", "play", "playState"], async () => {
    await page.locator("#play-button").click();
    await pausedAndResumed(() => page.locator("body").press("Space"));
  });

  const quartet = library.albums[2];
  await step("every row of an album plays the track it shows, and keeps playing it", ["server", "heartbeat", "library", "scan", "play"], async () => {
    await page.goto(`${player.base}/#/album/${encodeURIComponent(await albumId(quartet.album))}`);
    const rows = page.locator("#album-tracks .track-row[data-id]");
    await eventually(async () => (await rows.count()) === quartet.tracks.length, "the album does not list its four tracks");
    // Listed by the tracks' own numbers, and numbered with them.
    assert(JSON.stringify(await rows.locator(".t-title").allTextContents()) === JSON.stringify(quartet.tracks), "the album is not listed in its tracks' order");
    const numbers = await rows.locator(".num .n").allTextContents();
    assert(numbers.every((n, i) => n === "" || n === String(i + 1)), `the rows are numbered ${numbers.join()}`);
    // Back and forth over the rows while the album plays, as a user clicks.
    for (const index of [1, 3, 0, 2, 1, 0, 3, 2]) {
      await rows.nth(index).hover();
      await rows.nth(index).locator(".playbtn").click();
      const title = quartet.tracks[index];
      await eventually(async () => { const ps = (await player.get("getHeartbeat")).body?.playState || {}; return ps.playState === 2 && ps.currentTrackName === title; },
        `clicking row ${index + 1} did not play ${title}`);
      await page.waitForTimeout(700);
      const playing = (await player.get("getHeartbeat")).body?.playState?.currentTrackName;
      assert(playing === title, `after clicking ${title} the player went back to ${playing}`);
    }
  });

  await step("Play on an album starts its first listed track, Next walks the listed order and stops after the last", ["server", "heartbeat", "library", "scan", "play", "playState"], async () => {
    const heard = async () => (await player.get("getHeartbeat")).body?.playState || {};
    await page.locator("#play-album").click();
    await eventually(async () => { const ps = await heard(); return ps.playState === 2 && ps.currentTrackName === quartet.tracks[0]; },
      `Play did not start ${quartet.tracks[0]}`);
    for (const title of quartet.tracks.slice(1)) {
      await page.locator("#next-button").click();
      await eventually(async () => { const ps = await heard(); return ps.playState === 2 && ps.currentTrackName === title; }, `Next did not go on to ${title}`);
      await page.locator("#np-title", { hasText: title }).waitFor({ timeout: HANG_BOUND });
    }
    await page.locator("#next-button").click();
    await eventually(async () => { const ps = await heard(); return ps.playState === 0 && ps.playPosition === 0; }, "Next after the last track did not stop at its start");
    await eventually(async () => await page.locator("#play-button").getAttribute("aria-label") === "Play", "the button does not offer to play");
    await page.waitForTimeout(800);
    const ps = await heard();
    assert(ps.playState === 0 && ps.currentTrackName === quartet.tracks[3], `after the end the player reports ${JSON.stringify(ps)}`);
    await shot("album-played-to-its-end");
  });

  await step("changing the volume reaches the player and the status follows", ["server", "heartbeat", "volume"], async () => {
    await page.goto(`${player.base}/#/now`);
    const slider = page.locator("#volume");
    const box = await slider.boundingBox();
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height / 2);
    await eventually(async () => {
      const hb = (await player.get("getHeartbeat")).body;
      return hb && hb.volume && Math.abs(hb.volume.volumeLevel - 50) <= 2;
    }, "the player's volume did not follow the slider");
    await page.locator("body").press("ArrowDown");
    await eventually(async () => {
      const hb = (await player.get("getHeartbeat")).body;
      return hb && hb.volume && Math.abs(hb.volume.volumeLevel - 45) <= 2;
    }, "the arrow key did not lower the volume");
    await eventually(async () => Math.abs(Number(await slider.getAttribute("data-value")) - 45) <= 2, "the slider does not show the volume");
  });

  await step("the Sound page switches the equaliser, its preset, up-sampling and the DSD options, and the player follows", ["server", "heartbeat", "sound"], async () => {
    const eqState = async () => (await player.get("getEQ")).body || {};
    const options = async () => (await player.get("getOptions")).body || {};
    await page.goto(`${player.base}/#/sound`);
    await page.locator("#eq-preset option", { hasText: lastPreset }).waitFor({ state: "attached", timeout: HANG_BOUND });
    assert(JSON.stringify(await page.locator("#eq-preset option").allTextContents()) === JSON.stringify(presetNames), "the presets are not listed in their order");
    const eqSwitch = page.locator("#eq-enabled");
    assert(!(await eqSwitch.isDisabled()), "the equaliser switch is disabled although its presets are installed");

    await eqSwitch.setChecked(true, { force: true });
    await eventually(async () => (await eqState()).enable === true, "the equaliser did not switch on");
    await page.locator("#eq-preset").selectOption({ label: "Bright" });
    await eventually(async () => { const eq = await eqState(); return eq.enable === true && eq.preset === bright; }, "the player did not take the preset");
    // The player reports the applied preset by name while it plays through the equaliser.
    await eventually(async () => /^Bright/.test((await player.get("getHeartbeat")).body?.msg || ""), "the heartbeat does not name the preset");
    await eqSwitch.setChecked(false, { force: true });
    await eventually(async () => { const eq = await eqState(); return eq.enable === false && eq.preset === bright; }, "the equaliser did not switch off");

    // The open device and the rates it takes, as the player reports them.
    const reported = (await player.get("getDevices")).body?.[0]?.[0];
    assert(reported, "the player reports no open device");
    await eventually(async () => await page.locator("#output-device").inputValue() === reported.deviceName, `the output device is not shown as ${reported.deviceName}`);
    const chips = await page.locator("#device-rates .chip").allTextContents();
    assert(chips.length === reported.availableSampleRates.length, `the rates shown (${chips.join(", ")}) are not the device's ${reported.availableSampleRates.join(", ")}`);

    await page.locator("#upsample").setChecked(true, { force: true });
    await eventually(async () => (await options()).upSample === 1 && (await player.get("getHeartbeat")).body?.upSample === 1, "up-sampling did not switch on");
    await page.locator("#dsd-filter").setChecked(true, { force: true });
    await eventually(async () => (await options()).dsdFilterEnabled === 1, "the DSD filter did not switch on");
    await page.locator("#dsd-gain").fill("-3");
    await page.locator("#dsd-gain").press("Tab");
    await eventually(async () => (await options()).dsdGain === -3, "the DSD gain did not reach the player");
    // The DSD options did not undo the up-sampling chosen before them.
    assert((await options()).upSample === 1, "saving the DSD options switched up-sampling off");
    assert(await page.locator("#dsd-dop").isDisabled(), "DSD over PCM is offered although no output takes it");
    await page.locator("#upsample").setChecked(false, { force: true });
    await eventually(async () => (await options()).upSample === 0, "up-sampling did not switch off");

    // A new visit shows the player's state.
    await page.reload();
    await page.locator("#eq-preset option", { hasText: lastPreset }).waitFor({ state: "attached", timeout: HANG_BOUND });
    assert(await page.locator("#eq-preset").inputValue() === String(bright), "the page does not show the chosen preset again");
    assert(!(await eqSwitch.isChecked()), "the page shows the equaliser on");
    assert(await page.locator("#dsd-filter").isChecked(), "the page does not show the DSD filter on");
    assert(await page.locator("#dsd-gain").inputValue() === "-3", "the page does not show the DSD gain");
    await shot("sound");
  });

  // Each change on the Sound page is followed by a read of the equaliser. The
  // read that followed a preset can come back after the switch was turned off
  // (a loaded machine): it holds the state from before, and must not turn the
  // switch back on while the player has it off.
  await step("the equaliser switch keeps a change made while the page's read from before it is on its way", ["server", "heartbeat", "sound"], async () => {
    const eqState = async () => (await player.get("getEQ")).body || {};
    await page.goto(`${player.base}/#/sound`);
    await page.locator("#eq-preset option", { hasText: lastPreset }).waitFor({ state: "attached", timeout: HANG_BOUND });
    const eqSwitch = page.locator("#eq-enabled");
    // The page's reads are answered at once by the player; while the step holds
    // them, they are handed to the page only when the step says.
    const held = [];
    let holding = false;
    let handed = 0;
    await page.route("**/getEQ*", async (route) => {
      const response = await route.fetch().catch(() => null);
      if (!response) return route.abort().catch(() => {});
      const fulfil = () => route.fulfill({ response }).then(() => { handed += 1; }).catch(() => {});
      if (holding) held.push(fulfil);
      else await fulfil();
    });
    try {
      await eqSwitch.setChecked(true, { force: true });
      await eventually(async () => (await eqState()).enable === true, "the equaliser did not switch on");
      await eventually(async () => handed >= 1, "the page did not read the equaliser after the switch");

      holding = true;
      await page.locator("#eq-preset").selectOption({ label: lastPreset });
      await eventually(async () => held.length === 1, "the page did not read the equaliser after the preset");
      await eqSwitch.setChecked(false, { force: true });
      await eventually(async () => (await eqState()).enable === false, "the equaliser did not switch off");
      await eventually(async () => held.length === 2, "the page did not read the equaliser after the switch");
      // The read after the switch first, then the one from before it.
      await held[1]();
      await held[0]();
      await eventually(async () => handed >= 3, "the reads were not handed to the page");
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 200))));
    } finally {
      holding = false;
      await page.unroute("**/getEQ*");
      for (const fulfil of held) await fulfil();
    }
    assert(!(await eqSwitch.isChecked()), "the read from before the switch turned it back on while the player has it off");
    assert((await eqState()).enable === false, "the player has the equaliser on");

    // Back as the step before left it: off, with Bright.
    await page.locator("#eq-preset").selectOption({ label: "Bright" });
    await eventually(async () => { const eq = await eqState(); return eq.enable === false && eq.preset === bright; }, "the player did not take Bright again");
  });

  await step("\"/\" focuses the search and typing finds albums and tracks", ["server", "heartbeat", "scan", "search"], async () => {
    await page.goto(`${player.base}/#/albums`);
    await page.locator("body").press("/");
    assert(await page.evaluate(() => document.activeElement?.type === "search"), "\"/\" did not focus the search");
    await page.keyboard.type("tide");
    await page.locator("#search-albums .card", { hasText: library.albums[1].album }).waitFor({ timeout: HANG_BOUND });
    await page.locator("input[type=search]").fill("coast");
    await page.locator("#search-tracks .track-row", { hasText: "Coastline" }).waitFor({ timeout: HANG_BOUND });
  });

  let playlistName = "Evening Mix";
  await step("a playlist is created, filled and reordered by drag", ["server", "heartbeat", "scan", "library", "playlists"], async () => {
    // Every list request of this step passes through here from its start, so
    // that the step knows which lists the page was given: a refresh the page
    // asked for as the three additions below reached it late (a loaded
    // machine) may be answered after the fourth addition, and the page then
    // rightly shows four tracks before the held list comes.
    const given = new Set();
    const lists = new Set();
    const held = [];
    let holding = false;
    const rows = page.locator("#playlist-tracks .track-row");
    const titles = () => page.locator("#playlist-tracks .track-row .t-title").allTextContents();
    const shown = (count) => eventually(async () => { const t = await titles(); return t.length === count && t.every(Boolean) ? t : null; },
      `the playlist does not show ${count} tracks`);
    let before = [];
    let other = [];
    await page.route("**/library/trackv2*", async (route) => {
      if (holding) { held.push(route); return; }
      const request = route.request();
      lists.add(request);
      try {
        const response = await route.fetch();
        const body = await response.json().catch(() => null);
        if (Array.isArray(body?.tracks)) given.add(JSON.stringify(body.tracks.map((t) => t.name)));
        await route.fulfill({ response });
      } catch {
        await route.abort().catch(() => {});
      } finally {
        lists.delete(request);
      }
    });
    try {
      await page.goto(`${player.base}/#/playlists`);
      await page.locator("#new-playlist").click();
      await page.locator(".dialog input").fill(playlistName);
      await page.locator(".dialog .btn-primary").click();
      await page.locator(".card", { hasText: playlistName }).waitFor({ timeout: HANG_BOUND });
      await page.goto(`${player.base}/#/album/${encodeURIComponent(await albumId(library.albums[0].album))}`);
      for (const index of [0, 1, 2]) {
        await page.locator("#album-tracks .track-row[data-id]").nth(index).locator(".t-more").click();
        await page.locator(".menu button", { hasText: playlistName }).click();
        await page.locator(".toast", { hasText: "Added" }).first().waitFor();
      }
      await page.goto(`${player.base}/#/playlists`);
      await page.locator(".card", { hasText: playlistName }).click();
      before = await shown(3);
      // Another page adds a track: this one draws the list again as the change
      // reaches it, and keeps its rows (a drag may be under way) until the new
      // ones are ready.
      const listId = decodeURIComponent((await page.evaluate(() => location.hash)).split("/")[2]);
      other = (await player.get(`library/trackv2?id=${encodeURIComponent(await albumId(library.albums[1].album))}&index=-1&count=-1&sortBy=0&reverseSort=0`)).body?.tracks || [];
      assert(other.length, "the second album lists no tracks");
      // Lists are held only once none is on its way.
      await eventually(async () => (lists.size === 0 ? (holding = true) : false),
        `the page's earlier lists did not come (${lists.size} on their way)`);
      assert((await player.get(`addItemToPlaylist?playlistUuid=${listId}&itemUuid=${other[0].id.split(":")[0]}`)).status === 200, "the track was not added");
      await eventually(async () => held.length > 0, "the page did not ask for the changed list");
      const meanwhile = await titles();
      assert(meanwhile.length && given.has(JSON.stringify(meanwhile)),
        `while the changed list is on its way the page shows ${JSON.stringify(meanwhile)}, not a list it was given (${[...given].join(" ")})`);
    } finally {
      await page.unroute("**/library/trackv2*");
      await Promise.all(held.map((route) => route.continue().catch(() => {})));
    }
    const four = await shown(4);
    assert(four.slice(0, 3).join() === before.join() && four[3] === other[0].name, `the playlist shows ${four.join(", ")}`);
    await rows.nth(3).dragTo(rows.nth(0), { targetPosition: { x: 40, y: 4 } });
    const expected = [four[3], four[0], four[1], four[2]];
    await eventually(async () => JSON.stringify(await titles()) === JSON.stringify(expected), `the order is not ${expected.join(", ")}`);
    await shot("playlists");
  });

  await step("a page from another origin cannot drive the player", ["server", "volume", "origin"], async () => {
    const before = (await player.get("getHeartbeat")).body?.volume?.volumeLevel;
    const foreign = http.createServer((request, response) => {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(`<!doctype html><img src="${player.base}/playback?volume=3">
        <script>fetch("${player.base}/playback?volume=7").then(r => document.title = "answered " + r.status, e => document.title = "refused");</script>`);
    });
    await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
    const other = await context.newPage();
    try {
      await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
      await other.waitForTimeout(2000);
      const after = (await player.get("getHeartbeat")).body?.volume?.volumeLevel;
      assert(after === before, `the foreign page changed the volume from ${before} to ${after}`);
    } finally {
      await other.close();
      foreign.close();
    }
  });

  let streams = null;
  await step("the live-concert page hands a stream to the player and follows its state", ["server", "stream"], async () => {
    const file = path.join(library.music, library.albums[1].artist, library.albums[1].album, "02 Afterglow.flac");
    const data = fs.readFileSync(file);
    streams = http.createServer((request, response) => {
      response.writeHead(200, { "Content-Type": "audio/flac", "Content-Length": data.length });
      response.end(data);
    });
    await new Promise((resolve) => streams.listen(0, "127.0.0.1", resolve));
    await page.goto(`${player.base}/pages/index.html`);
    await page.locator("#stream-url").fill(`http://127.0.0.1:${streams.address().port}/show/afterglow.flac`);
    await page.locator("#stream-title").fill("Afterglow (live)");
    await page.locator("#stream-artist").fill("Mira Quell");
    await page.locator("#stream-show").fill("Harbour Hall 2024");
    await page.locator("#stream-send").click();
    await page.locator("#live-title", { hasText: "Afterglow (live)" }).waitFor();
    await page.locator("#live-state", { hasText: "Playing" }).waitFor({ timeout: HANG_BOUND });
    await shot("live-concert");
    await page.locator("#live-pause").click();
    await page.locator("#live-state", { hasText: "Paused" }).waitFor({ timeout: HANG_BOUND });
    await page.locator("#live-play").click();
    await page.locator("#live-state", { hasText: "Playing" }).waitFor({ timeout: HANG_BOUND });
  });

  await step("the now-playing bar follows the stream: title, moving progress, output rate, pause and resume", ["server", "heartbeat", "stream", "playState"], async () => {
    await page.goto(`${player.base}/#/now`);
    await page.locator("#np-title", { hasText: "Afterglow (live)" }).waitFor({ timeout: HANG_BOUND });
    const first = await page.locator("#time-now").textContent();
    await eventually(async () => (await page.locator("#time-now").textContent()) !== first, "the progress does not move");
    await page.locator("#rate-device").waitFor();
    await page.waitForTimeout(800);
    if (missing("scan").length) await shot("now-playing");
    await page.locator("#play-button").click();
    await pausedAndResumed(() => page.locator("#play-button").click());
  });
  if (streams) streams.close();

  await step("the interface works at phone width", ["server", "heartbeat"], async () => {
    const phone = await context.newPage();
    try {
      await phone.setViewportSize({ width: 390, height: 844 });
      await phone.goto(`${player.base}/#/albums`);
      await phone.locator(".bar #play-button").waitFor();
      assert(!(await phone.locator(".sidebar").isVisible()) || (await phone.locator(".sidebar").boundingBox()).x < 0, "the sidebar covers the phone screen");
      await phone.locator(".menu-btn").click();
      await phone.locator(".sidebar .nav-item", { hasText: "Playlists" }).click();
      await phone.waitForURL(/#\/playlists/);
      // The menu slides away before the page is shown whole.
      await phone.waitForFunction(() => document.querySelector(".sidebar").getBoundingClientRect().right <= 0, null, { timeout: HANG_BOUND });
      const overflow = await phone.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
      assert(!overflow, "the page is wider than the phone");
      await shot("phone", phone);
      if (!missing("volume").length) {
        // The bar has no room for the volume on a phone: the now-playing page has it.
        await phone.goto(`${player.base}/#/now`);
        await phone.locator("#now-volume").fill("30");
        await eventually(async () => Math.abs(((await player.get("getHeartbeat")).body?.volume?.volumeLevel ?? -10) - 30) <= 2,
          "the phone's volume control does not reach the player");
        await shot("phone-now-playing", phone);
      }
    } finally {
      await phone.close();
    }
  });

  await step("a page opened from another machine asks to be paired and shows its code", ["server", "remoteAccess"], async () => {
    const address = Object.values(os.networkInterfaces()).flat().find((a) => a && a.family === "IPv4" && !a.internal)?.address;
    if (!address) {
      console.log("        (this machine has no network address besides loopback: nothing to check)");
      return;
    }
    const remote = await context.newPage();
    try {
      await remote.goto(`http://${address}:${player.port}/`);
      await remote.locator("#pairing-code").waitFor({ timeout: HANG_BOUND });
      assert(/^\d{4}$/.test((await remote.locator("#pairing-code").textContent()).trim()), "no four-digit pairing code");
      await shot("pairing-remote-browser", remote);
    } finally {
      await remote.close();
    }
  });

  await step("when the player goes away the page says so and offers a retry", ["server", "heartbeat"], async () => {
    await page.goto(`${player.base}/#/albums`);
    await page.locator(".sidebar").waitFor();
    await player.stop();
    await page.locator("#offline-banner").waitFor({ timeout: HANG_BOUND });
    assert(await page.locator("#offline-banner button", { hasText: "Retry" }).isVisible(), "no retry button");
  });

  await step("after a restart the playlist is still there", ["server", "heartbeat", "scan", "library", "playlists"], async () => {
    await player.stop();
    const again = await player.start();
    assert(again, `the program did not start again:\n${player.output.slice(-2000)}`);
    await page.goto(`${player.base}/#/playlists`);
    await page.locator(".card", { hasText: playlistName }).waitFor({ timeout: HANG_BOUND });
    await page.locator(".card", { hasText: playlistName }).click();
    await eventually(async () => (await page.locator("#playlist-tracks .track-row").count()) === 4, "the playlist lost its tracks");
  });

  await step("after a restart the Sound page's choices are kept", ["server", "sound"], async () => {
    const eq = (await player.get("getEQ")).body || {};
    assert(eq.preset === bright && eq.enable === false, `the equaliser came back as ${JSON.stringify(eq)}`);
    const options = (await player.get("getOptions")).body || {};
    assert(options.dsdGain === -3 && options.dsdFilterEnabled === 1 && options.upSample === 0,
      `the DSD and up-sampling options came back as ${JSON.stringify(options)}`);
  });

  // The phone's session, from its being let in until the Remotes page disconnects it.
  let phoneToken = null;
  const phone = "authenticate?code=4321&name=Phone%20D&version=1";
  await step("a phone let in by name is listed on the Remotes page", ["server", "remoteAccess"], async () => {
    // The phone paired in an earlier run and automatic connection is on: it is let
    // in by its name, without the pairing window.
    await player.stop();
    const settingsFile = path.join(home, ".config", "Kavelworks", "Orvane Vell.settings");
    const text = fs.readFileSync(settingsFile, "utf8");
    fs.writeFileSync(settingsFile, text.replace(/\s*<VALUE name="(remotename1|kRemoteAutoConnect)"[^>]*\/>/g, "")
      .replace("</PROPERTIES>", '  <VALUE name="remotename1" val="Phone D"/>\n  <VALUE name="kRemoteAutoConnect" val="1"/>\n</PROPERTIES>'));
    assert(await player.start(), `the program did not start again:\n${player.output.slice(-2000)}`);
    // The player lets no remote in until it has started up (the server answers
    // before the library has loaded); a phone repeats its request meanwhile.
    assert(await player.libraryLoaded(), "the library did not load after the restart");
    const auth = await eventually(async () => {
      const body = (await player.get(phone)).body;
      if (body?.authstatus !== true) throw new Error(JSON.stringify(body));
      return body;
    }, "the remembered phone was not let in");
    phoneToken = auth.token;
    assert((await player.get(`playback?volume=25&token=${phoneToken}`)).status === 200, "the phone's token does not work");

    await page.goto(`${player.base}/#/remotes`);
    await page.locator("#connected-remotes .remote-row", { hasText: "Phone D" }).waitFor({ timeout: HANG_BOUND });
    await shot("remotes-connected");
  });

  await step("a band a phone changes shows its preset edited on the Sound page, and choosing the preset again restores it", ["server", "heartbeat", "sound", "remoteAccess"], async () => {
    assert(phoneToken, "no phone is connected");
    const eqState = async () => (await player.get("getEQ")).body || {};
    const picker = page.locator("#eq-preset");
    const shown = () => picker.evaluate((select) => select.selectedOptions[0]?.textContent);
    const [name, id] = [presetNames[0], 0];
    await page.goto(`${player.base}/#/sound`);
    await page.locator("#eq-preset option", { hasText: lastPreset }).waitFor({ state: "attached", timeout: HANG_BOUND });
    await picker.selectOption({ label: name });
    await eventually(async () => { const eq = await eqState(); return eq.preset === id && eq.edited === false; }, `the player did not take ${name}`);

    // The phone lowers the first band of the preset the player holds.
    const bands = shippedEqPresetBands(buildDir, name);
    bands[0].bband -= 4.5;
    const posted = await player.post(`equalizer/setpreset?token=${phoneToken}`, { id, name, paramset: bands });
    assert(posted.status === 200, `the phone's band was refused: ${posted.status} ${posted.body}`);
    await eventually(async () => await shown() === `${name} (edited)`, `the page does not show ${name} edited (it shows "${await shown()}")`);
    assert(await picker.inputValue() !== String(id), `${name} is still shown as chosen`);
    assert(/Choose it again/.test(await page.locator("#eq-preset-note").textContent()), "the page does not say how to restore the preset");
    await shot("sound-preset-edited");

    await picker.selectOption({ label: name });
    await eventually(async () => { const eq = await eqState(); return eq.preset === id && eq.edited === false; }, `choosing ${name} again did not restore it`);
    await eventually(async () => await shown() === name && await picker.inputValue() === String(id), `the page still shows "${await shown()}"`);
    assert(await page.locator("#eq-preset-note").textContent() === "", "the page still says the bands were changed");
  });

  await step("Disconnect on the Remotes page takes a phone's control away at once", ["server", "remoteAccess"], async () => {
    assert(phoneToken, "no phone is connected");
    const token = phoneToken;
    await page.goto(`${player.base}/#/remotes`);
    const row = page.locator("#connected-remotes .remote-row", { hasText: "Phone D" });
    await row.waitFor({ timeout: HANG_BOUND });
    await row.getByRole("button", { name: /Disconnect/ }).click();
    await page.locator("#connected-remotes", { hasText: "No remote is connected." }).waitFor({ timeout: HANG_BOUND });
    for (const request of [`playback?volume=60&token=${token}`, `status?token=${token}`, `getHeartbeat?token=${token}`]) {
      const status = (await player.get(request)).status;
      assert(status === 401, `${request.split("?")[0]} still answers the disconnected phone with ${status}`);
    }
    const again = (await player.get(phone)).body;
    assert(again?.authstatus === false, "the disconnected phone was let in again without pairing");
  });

  await step("the installed live-concert page turns the live-concert feature on", [], async () => {
    await player.stop();
    const settingsFile = path.join(home, ".config", "Kavelworks", "Orvane Vell.settings");
    assert(fs.existsSync(settingsFile), `no settings file at ${settingsFile}:\n${player.output.slice(-2000)}`);
    const text = fs.readFileSync(settingsFile, "utf8");
    assert(/name="kFeatureLyvoEnabled"\s+val="1"/.test(text), `kFeatureLyvoEnabled is not on in:\n${text.slice(0, 2000)}`);
  });

  await step("no script error in the pages", [], async () => {
    assert(!consoleErrors.length, `script errors: ${consoleErrors.join("; ")}`);
  });
} finally {
  await player.stop().catch(() => {});
  await browser.close().catch(() => {});
  removeHome(home);
}

// After a pause the player reports itself paused and keeps its place; resuming
// goes on from that place.
async function pausedAndResumed(resume) {
  const state = async () => (await player.get("getHeartbeat")).body?.playState || {};
  await eventually(async () => (await state()).playState === 3, "the player did not pause");
  await page.waitForTimeout(1500);
  const pausedAt = (await state()).playPosition;
  const shown = await page.locator("#time-now").textContent();
  await page.waitForTimeout(2000);
  assert((await state()).playPosition === pausedAt, "the position moves while paused");
  assert(await page.locator("#time-now").textContent() === shown, "the progress moves while paused");
  assert(await page.locator("#play-button").getAttribute("aria-label") === "Play", "the button does not offer to play");
  await resume();
  await eventually(async () => (await state()).playState === 2, "the player did not resume");
  await page.waitForTimeout(1500);
  assert((await state()).playPosition >= pausedAt, "the player started over instead of resuming");
}

async function openView(name) {
  await player.openView(page, name);
}

async function albumId(name) {
  const reply = await player.get(`getLibrary?id=42&index=0&count=-1&sortBy=2&reverseSort=0&etag=&filter=all`);
  const album = (reply.body?.tracks || []).find((a) => a.name === name);
  assert(album, `no album named ${name}`);
  return album.id;
}

const count = (outcome) => results.filter((r) => r.outcome === outcome).length;
console.log(`\n${count("pass")} passed, ${count("pending")} pending, ${count("fail")} failed; screenshots in ${artefacts}`);
fs.writeFileSync(path.join(artefacts, "results.json"), JSON.stringify(results, null, 2));
process.exit(count("fail") ? 1 : 0);
