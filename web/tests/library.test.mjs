// The library as a user keeps it, against the real program: what a scan adds and
// reports (REST and the Library folders page), a playlist made and renamed that
// survives a kill -9, a library folder gone missing at start-up, a folder whose
// scan a quit cut short, and a library skipped after an interrupted scan.
//   node tests/library.test.mjs          (ORVANE_BUILD_DIR defaults to ../build)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Player, temporaryHome, makeMusicFolder } from "./support/player.mjs";
import { buildDir, artefacts, loadChromium, launchBrowser, until, test, assert, tally, endRun, HANG_BOUND } from "./support/harness.mjs";

const chromium = await loadChromium();

// A DSD64 file as encoders lay it out: the DSD and fmt chunks, then blocks of
// 4096 bytes per channel of DSD silence.
function writeDsf(file, seconds) {
  const rate = 2822400, channels = 2, block = 4096;
  const bytesPerChannel = Math.ceil((rate * seconds) / 8 / block) * block;
  const data = Buffer.alloc(bytesPerChannel * channels, 0x69);
  const header = Buffer.alloc(28 + 52 + 12);
  let at = 0;
  const text = (s) => { header.write(s, at, "ascii"); at += 4; };
  const u32 = (v) => { header.writeUInt32LE(v, at); at += 4; };
  const u64 = (v) => { header.writeBigUInt64LE(BigInt(v), at); at += 8; };
  text("DSD "); u64(28); u64(header.length + data.length); u64(0);
  text("fmt "); u64(52); u32(1); u32(0); u32(2); u32(channels); u32(rate); u32(1); u64(rate * seconds); u32(block); u32(0);
  text("data"); u64(12 + data.length);
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

const ffmpeg = (...args) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);

const home = temporaryHome();
const made = makeMusicFolder(home);
const extra = path.join(made.music, "More");
fs.mkdirSync(extra, { recursive: true });
// Files users have: a WAV tagged in its RIFF INFO chunk, a plain AIFF, a DSD64
// file, a format the player does not read, and a FLAC whose name is Latin-1.
ffmpeg("-f", "lavfi", "-i", "sine=frequency=500:duration=21:sample_rate=48000", "-c:a", "pcm_s24le",
  "-metadata", "title=Harbour Bells", "-metadata", "artist=Sel Ardent", "-metadata", "album=Quayside", path.join(extra, "track01.wav"));
ffmpeg("-f", "lavfi", "-i", "sine=frequency=600:duration=21:sample_rate=44100", "-c:a", "pcm_s16be", path.join(extra, "Plain Take.aiff"));
writeDsf(path.join(extra, "One Bit.dsf"), 3);
ffmpeg("-f", "lavfi", "-i", "sine=frequency=700:duration=21:sample_rate=48000", "-c:a", "libopus", path.join(extra, "voice.opus"));
ffmpeg("-f", "lavfi", "-i", "sine=frequency=800:duration=21:sample_rate=44100", "-metadata", "title=Caf\u00e9 Noir",
  "-metadata", "artist=Old Drive", "-metadata", "album=Latin Names", path.join(extra, "latin.flac"));
fs.renameSync(path.join(extra, "latin.flac"), Buffer.concat([Buffer.from(extra + "/caf"), Buffer.from([0xe9]), Buffer.from(".flac")]));

// A pause after each batch a scan reads, so that a scan of a few thousand files
// lasts some heartbeats on any machine and can be followed from a page.
const player = new Player({ buildDir, home, env: { ORVANE_SCAN_BATCH_PAUSE_MS: "150" } });
const browser = await launchBrowser(chromium);
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
page.setDefaultTimeout(HANG_BOUND);
const pageErrors = [];
page.on("pageerror", (error) => pageErrors.push(error.message));

const findTrack = async (term) => {
  const reply = await player.get(`search?which=tracks&searchTerm=${encodeURIComponent(term)}&index=0&count=50`);
  return Array.isArray(reply.body) ? reply.body : [];
};

try {
  assert(await player.start(), `the program did not start:\n${player.output.slice(-2000)}`);

  await test("A scan counts every file it meets and names each one it did not add, with its reason", async () => {
    const added = await player.get("addToLibrary");
    assert(added.status === 200, `addToLibrary answered ${added.status}`);
    const report = await until("the scan report", async () => {
      const reply = await player.get("scanGetProgress?which=local");
      return reply.body?.report && !reply.body.report.scanning ? reply.body.report : null;
    });
    const byName = new Map(report.notAdded.map((file) => [path.basename(file.file), file.reason]));
    const expected = { "voice.opus": "unsupported format", "notes.txt": "unsupported format", "cover.jpg": "unsupported format",
      "damaged.flac": "damaged", "voice memo.flac": "below 44.1 kHz" };
    for (const [name, reason] of Object.entries(expected)) {
      assert(byName.get(name) === reason, `${name}: "${byName.get(name)}" instead of "${reason}" in ${JSON.stringify(report.notAdded)}`);
    }
    // The generated folder's own files not added, and the opus file of "More".
    const notAdded = made.rejected + made.pictures + 1, found = made.found + 5, addedCount = found - notAdded;
    assert(report.notAdded.length === notAdded && byName.size === Object.keys(expected).length,
      `not added: ${report.notAdded.map((file) => path.basename(file.file)).join(", ")}`);
    assert(report.filesFound === found, `filesFound ${report.filesFound} instead of ${found}`);
    assert(report.added === addedCount, `added ${report.added} instead of ${addedCount}`);
    const beat = (await player.get("getHeartbeat")).body;
    // The pictures beside the music are its artwork: not among the files not added.
    assert(beat.localScanFilesFound === found && beat.localScanFilesRejected === notAdded - made.pictures, `heartbeat ${beat.localScanFilesFound}/${beat.localScanFilesRejected}`);
  });

  await test("Tags and labels: RIFF INFO tags, a plain AIFF, the DSD rate and a name that is not UTF-8", async () => {
    const wav = await findTrack("Harbour Bells");
    assert(wav.length === 1 && wav[0].artistname === "Sel Ardent" && wav[0].albumname === "Quayside", `WAV: ${JSON.stringify(wav)}`);
    const aiff = await findTrack("Plain Take");
    assert(aiff.length === 1 && aiff[0].fileType === "AIFF", `AIFF: ${JSON.stringify(aiff[0])}`);
    const dsf = await findTrack("One Bit");
    assert(dsf.length === 1 && dsf[0].fileType === "DSD64", `DSF: ${JSON.stringify(dsf[0])}`);
    const latin = await findTrack("Caf\u00e9 Noir");
    assert(latin.length === 1 && latin[0].artistname === "Old Drive", `the Latin-1 name: ${JSON.stringify(latin)}`);

    // What the album page shows for them (both lie in the folder "More", which
    // names the album of the untagged files).
    await page.goto(`${player.base}/#/album/${encodeURIComponent(dsf[0].albumid)}`);
    await page.getByText("One Bit").first().waitFor({ timeout: HANG_BOUND });
    const text = await page.locator("#content, main, body").first().innerText();
    assert(/DSD64 · 2\.8224 MHz/.test(text), `no "DSD64 · 2.8224 MHz" on the album page:\n${text}`);
    assert(!/88\.2 kHz · DSF/.test(text), "the DSF still shows as 88.2 kHz");
    await page.screenshot({ path: path.join(artefacts, "library-dsd-album.png") });
  });

  await test("The Library folders page lists each file the last scan did not add, with its reason", async () => {
    await page.goto(`${player.base}/#/folders`);
    const list = page.locator("#scan-not-added");
    await list.waitFor({ timeout: HANG_BOUND });
    const text = await list.innerText();
    for (const line of ["voice.opus", "unsupported format", "damaged.flac", "damaged", "voice memo.flac", "below 44.1 kHz"]) {
      assert(text.includes(line), `"${line}" missing from the page's list:\n${text}`);
    }
    const summary = await page.locator("#scan-summary").innerText();
    // The covers beside the albums are artwork: counted apart, not listed as turned down.
    const found = made.found + 5, notAdded = made.rejected + 1;
    assert(summary.includes(`${found} files found, ${found - notAdded - made.pictures} added, ${notAdded} not added (${made.pictures} pictures beside the music kept as artwork)`), `summary: ${summary}`);
    assert(!/cover\.jpg/.test(text), `a cover is listed as not added:\n${text}`);
    await page.screenshot({ path: path.join(artefacts, "library-folders-report.png") });
  });

  const recentlyAdded = async () => {
    const lists = (await player.get("getLibrary?id=44&index=0&count=100&sortBy=0&reverseSort=0")).body;
    const list = (Array.isArray(lists?.tracks) ? lists.tracks : []).find((item) => item.name === "Recently Added");
    return list ? Number(list.trackcount) : 0;
  };
  // Runs a scan from the Library folders page by its button and gives the notice it ends with.
  const scanFromPage = async (button) => {
    await page.goto("about:blank");
    await page.goto(`${player.base}/#/folders`);
    await page.locator(button).click();
    const notice = page.locator("#scan-done");
    await notice.waitFor({ state: "visible", timeout: HANG_BOUND });
    return notice.innerText();
  };

  await test("Adding a folder again, or scanning it as the library folder, adds nothing to Recently Added and says its music is there already", async () => {
    const before = await recentlyAdded();
    assert(before > 0, "nothing in Recently Added after the first scan");
    for (const button of ["#add-folder", "#rescan-folder"]) {
      const notice = await scanFromPage(button);
      assert(/already in your library/.test(notice) && !/Choose a folder with music/.test(notice), `${button}: the page said "${notice}"`);
      const after = await recentlyAdded();
      assert(after === before, `${button}: Recently Added went from ${before} to ${after}`);
    }
    await page.screenshot({ path: path.join(artefacts, "library-folder-again.png") });
  });

  await test("An iTunes library imported from the Library folders page names its missing file; a second import adds nothing recent", async () => {
    const config = (await player.get("getAppConfig")).body;
    assert(JSON.stringify(config).includes('"featureiTunesEnabled":1'), `getAppConfig: ${JSON.stringify(config)}`);
    // Music of its own, outside the folder already scanned, and one file gone.
    const media = path.join(home, "iTunes Media", "Lanterns", "Harbour Lights");
    fs.mkdirSync(media, { recursive: true });
    const files = ["Tide", "Beacon", "Fog"].map((title, t) => {
      const file = path.join(media, `0${t + 1} ${title}.flac`);
      ffmpeg("-f", "lavfi", "-i", `sine=frequency=${300 + t * 50}:duration=21:sample_rate=44100`, "-metadata", `title=${title}`,
        "-metadata", "artist=The Lanterns", "-metadata", "album=Harbour Lights", "-metadata", `track=${t + 1}`, file);
      return file;
    });
    const gone = path.join(media, "04 Gone.flac");
    const address = (file) => `file://localhost${file.split("/").map(encodeURIComponent).join("/")}`;
    const entry = (id, file, name) => `<key>${id}</key><dict><key>Track ID</key><integer>${id}</integer><key>Name</key><string>${name}</string>`
      + `<key>Kind</key><string>FLAC audio file</string><key>Location</key><string>${address(file)}</string></dict>`;
    const plist = `<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n`
      + `<plist version="1.0"><dict><key>Major Version</key><integer>1</integer><key>Tracks</key><dict>`
      + [...files, gone].map((file, i) => entry(i + 1, file, path.basename(file, ".flac"))).join("")
      + `</dict><key>Playlists</key><array><dict><key>Name</key><string>Harbour Mix</string><key>Playlist Items</key><array>`
      + `<dict><key>Track ID</key><integer>3</integer></dict><dict><key>Track ID</key><integer>1</integer></dict></array></dict></array></dict></plist>\n`;
    // The chooser of the program under test answers the music folder: the library file is found in it.
    const libraryFile = path.join(made.music, "iTunes Music Library.xml");
    fs.writeFileSync(libraryFile, plist);
    try {
      const before = await recentlyAdded();
      for (const round of [{ added: 3, recent: before + 3 }, { added: 0, recent: before + 3 }]) {
        await page.goto("about:blank");
        await page.goto(`${player.base}/#/folders`);
        await page.locator("#import-itunes").click();
        await until("the import's report", async () => /not added/.test(await page.locator("#itunes-status").innerText()), HANG_BOUND);
        const status = await page.locator("#itunes-status").innerText();
        assert(status.includes(`${round.added} added`), `the import says "${status}" instead of ${round.added} added`);
        const list = await page.locator("#itunes-not-added").innerText();
        assert(list.includes(gone) && /file not found/.test(list), `the missing file is not named:\n${list}`);
        const report = (await player.get("scanGetProgress?which=itunes")).body?.report;
        assert(report && report.notAdded.length === 1 && report.notAdded[0].file === gone, `the import's report: ${JSON.stringify(report)}`);
        const recent = await recentlyAdded();
        assert(recent === round.recent, `Recently Added holds ${recent} instead of ${round.recent}`);
      }
      await page.screenshot({ path: path.join(artefacts, "library-itunes-import.png") });
    } finally {
      fs.rmSync(libraryFile, { force: true });
    }
  });

  await test("A scan followed on the Library folders page shows one figure there and on the sidebar's badge, never going back, and counts no picture as not added", async () => {
    // Albums of many tracks, each with its cover and a booklet page beside them:
    // a scan of several batches, long enough to be followed.
    const many = path.join(made.music, "Many");
    const source = path.join(home, "short.flac");
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-metadata", "artist=Tide Pool", source);
    for (let a = 1; a <= 40; a++) {
      const album = path.join(many, `Album ${a}`);
      fs.mkdirSync(album, { recursive: true });
      for (let t = 1; t <= 80; t++) fs.copyFileSync(source, path.join(album, `${String(t).padStart(2, "0")} Take.flac`));
      for (const picture of ["cover.jpg", "Booklet 1.png"]) fs.copyFileSync(path.join(made.music, made.albums.find((x) => x.cover === "beside").artist,
        made.albums.find((x) => x.cover === "beside").album, "cover.jpg"), path.join(album, picture));
    }
    // Three scans of the folder, in the orders of answers that made the panel go
    // back on loaded machines:
    // - as the answers come;
    // - "end held": the heartbeat saying the scan has ended is held a while, so
    //   that the page asks for the progress in between (its answer: no scan, 0%)
    //   and gets that answer only after the heartbeat;
    // - "gap": while the addition has not answered, a heartbeat says no scan runs
    //   and the next says one runs at 0% (the player between two stages of the
    //   addition); the addition's answer comes after both;
    // - "save after": once the addition has answered, a heartbeat says no scan
    //   runs and the next says local work runs at 0% (the save that follows).
    const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const parsed = (text) => { try { return JSON.parse(text); } catch { return {}; } };
    for (const round of [{ order: "as they come" }, { order: "end held" }, { order: "gap" }, { order: "save after" }]) {
      const order = { beatsUnderWay: 0, answered: false, scanning: null, endHeld: false, endDelivered: false, answersAfterTheEnd: 0, gapSent: false, zeroSent: false };
      await page.goto("about:blank");
      if (round.order !== "as they come") {
        await page.route(/\/getHeartbeat/, async (route) => {
          order.beatsUnderWay += 1;
          try {
            await answerBeat(route);
          } finally {
            order.beatsUnderWay -= 1;
          }
        });
        const answerBeat = async (route) => {
          const response = await route.fetch();
          const text = await response.text();
          const body = parsed(text);
          const news = !body.notModified && Object.keys(body).length > 0;
          // The two heartbeats the page waits for once the addition has answered,
          // whatever the player says then.
          if (round.order === "save after" && order.answered && !order.zeroSent && order.scanning) {
            const last = parsed(order.scanning);
            if (order.gapSent) {
              await route.fulfill({ response, body: JSON.stringify({ ...last, scanningLocalPercentComplete: 0 }) });
              order.zeroSent = true;
            } else {
              const { isScanningLocal, scanningLocalPercentComplete, ...noScan } = last;
              await route.fulfill({ response, body: JSON.stringify(noScan) });
              order.gapSent = true;
            }
            return;
          }
          if (body.isScanningLocal) order.scanning = text;
          else if (round.order === "end held" && order.scanning && news && !order.endHeld) {
            order.endHeld = true;
            await later(1500);
            await route.fulfill({ response, body: text });
            order.endDelivered = true;
            return;
          } else if (round.order === "gap" && order.scanning && order.gapSent && !order.zeroSent) {
            await route.fulfill({ response, body: JSON.stringify({ ...parsed(order.scanning), scanningLocalPercentComplete: 0 }) });
            order.zeroSent = true;
            return;
          } else if (round.order === "gap" && order.scanning && news) order.gapSent = true;
          await route.fulfill({ response, body: text });
        };
        await page.route(/\/scanGetProgress/, async (route) => {
          const response = await route.fetch();
          const text = await response.text();
          if (order.endHeld && !order.endDelivered) {
            await until("the held heartbeat to be delivered", () => order.endDelivered, HANG_BOUND);
            await later(200);
            order.answersAfterTheEnd += 1;
          }
          await route.fulfill({ response, body: text });
        });
        await page.route(/\/addToLibrary/, async (route) => {
          const response = await route.fetch({ timeout: 0 });
          const text = await response.text();
          if (round.order === "gap") {
            await until("the heartbeats of the gap to be delivered", () => order.zeroSent, HANG_BOUND);
            await later(1500);
          }
          // Every heartbeat answered after this one is one of those the page
          // waits for: none is under way as it goes.
          await until("the heartbeats under way", () => order.beatsUnderWay === 0, HANG_BOUND);
          order.answered = true;
          await route.fulfill({ response, body: text });
        });
      }
      // The answers as the page got them, beside what it showed: said when the panel goes back.
      const answers = [];
      const started = Date.now();
      const noteAnswer = async (response) => {
        const url = response.url();
        if (!/\/(getHeartbeat|scanGetProgress|addToLibrary)/.test(url)) return;
        const body = parsed(await response.text().catch(() => ""));
        const what = /getHeartbeat/.test(url) ? `beat ${body.isScanningLocal ? `scanning ${body.scanningLocalPercentComplete}` : Object.keys(body).length ? "no scan" : "nothing new"}`
          : /scanGetProgress/.test(url) ? `progress ${body.percentComplete} scanning=${body.report?.scanning}` : "addition answered";
        answers.push(`${Date.now() - started} ms ${what}`);
      };
      page.on("response", noteAnswer);
      await page.goto(`${player.base}/#/folders`);
      await page.locator("#add-folder").waitFor();
      // Every change of the panel and the badge, as the user saw them.
      await page.evaluate((at) => {
        window.scanSeen = [];
        const read = () => {
          const status = document.getElementById("scan-status");
          if (!status || status.hidden || document.getElementById("scan-title")?.textContent !== "Scanning your music…") return;
          window.scanSeen.push({ at: Date.now() - at, panel: document.getElementById("scan-percent")?.textContent || "",
            badge: document.getElementById("scan-badge")?.textContent || "", counts: document.getElementById("scan-counts")?.textContent || "" });
        };
        new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      }, started);
      await page.locator("#add-folder").click();
      await page.locator("#scan-done").waitFor({ state: "visible", timeout: HANG_BOUND });
      const seen = await page.evaluate(() => window.scanSeen);
      await page.unrouteAll({ behavior: "wait" });
      page.off("response", noteAnswer);
      const which = `answers ${round.order}`;
      assert(seen.length > 0, `the scan was never seen running on the page (${which})`);
      if (round.order === "end held") assert(order.answersAfterTheEnd > 0, "no progress answer came after the heartbeat that ended the scan");
      if (round.order === "gap" || round.order === "save after") assert(order.zeroSent, `the heartbeats of the ${round.order === "gap" ? "gap" : "save"} were not sent`);
      let highest = 0;
      // The music turned down: the damaged file, the one below 44.1 kHz, the text and the opus file.
      const turnedDown = made.rejected + 1;
      for (const { panel, badge, counts } of seen) {
        const figure = Number(panel.replace("%", ""));
        assert(!badge.endsWith("%") || badge === panel, `${which}, the panel says ${panel} beside a badge of ${badge}: ${JSON.stringify(seen.slice(-6))}`);
        assert(figure >= highest, `${which}, the panel went from ${highest}% back to ${panel}: ${JSON.stringify(seen.map((s) => s.panel))}\n`
          + `the panel and the answers:\n${[...seen.map((s) => `${s.at} ms panel ${s.panel} badge ${s.badge}`), ...answers].sort((a, b) => parseInt(a) - parseInt(b)).slice(-40).join("\n")}`);
        highest = figure;
        const notAdded = Number((counts.match(/(\d+) not added/) || [0, 0])[1]);
        assert(notAdded <= turnedDown, `while it ran the panel said "${counts}" (only ${turnedDown} files are not music it could add)`);
      }
      console.log(`        ${which}, the panel showed ${[...new Set(seen.map((s) => s.panel))].join(" ")}`);
    }
    await page.screenshot({ path: path.join(artefacts, "library-scan-followed.png") });

    // Local work that is no scan (the save after an edit) is reported at 0%: the
    // badge says nothing of it. A scan another client started shows its figure.
    let figure = 0;
    let beats = 0;
    await page.goto("about:blank");
    await page.route(/\/getHeartbeat/, async (route) => {
      // A request the page gave up as it left is dropped.
      try {
        const response = await route.fetch();
        const body = { ...parsed(await response.text()), isScanningLocal: 1, scanningLocalPercentComplete: figure };
        await route.fulfill({ response, body: JSON.stringify(body) });
        beats += 1;
      } catch {
        await route.abort().catch(() => {});
      }
    });
    try {
      await page.goto(`${player.base}/#/albums`);
      const badge = page.locator("#scan-badge");
      const badgeSeen = [];
      const enough = beats + 4;
      await until("four heartbeats of local work", async () => { badgeSeen.push(await badge.textContent()); return beats >= enough; }, HANG_BOUND);
      assert(badgeSeen.every((text) => text === ""), `local work at 0% showed the badge ${JSON.stringify([...new Set(badgeSeen)])}`);
      figure = 37.5;
      await until("a scan's figure on the badge", async () => await badge.textContent() === "37%", HANG_BOUND);
    } finally {
      await page.unrouteAll({ behavior: "wait" });
    }
  });

  await test("A playlist made, filled and renamed survives a kill -9", async () => {
    const created = await player.get(`createPlaylist?name=${encodeURIComponent("Road Trip")}`);
    const id = created.body?.[0]?.id;
    assert(id, `createPlaylist: ${JSON.stringify(created.body)}`);
    const track = (await findTrack("Harbour Bells"))[0];
    assert((await player.get(`addItemToPlaylist?playlistUuid=${id}&itemUuid=${track.id}`)).status === 200, "addItemToPlaylist");
    const renamed = await player.get(`library/setPlaylistInfo?id=${id}&info=&name=${encodeURIComponent("Night Drive")}&artwork=&artist=`);
    assert(renamed.status === 200, `rename answered ${renamed.status}`);
    const info = await player.get(`library/playlistInfo?id=${id}`);
    assert(info.body?.[0]?.name === "Night Drive", `after the rename: ${JSON.stringify(info.body)}`);
    const tracksBefore = (await findTrack("")).length;

    // Nobody quits: the program is killed once its own background save has
    // written the rename, without an orderly quit ever saving anything. How soon
    // that is depends on the machine (under the thread sanitizer a save takes
    // seconds), so the test waits for the file rather than for a fixed time.
    const libraryFolder = path.join(home, ".config", "Kavelworks", "Orvane Vell");
    const renameText = Buffer.from("Night Drive", "utf16le");
    const saved = () => fs.readdirSync(libraryFolder).filter((name) => /^Orvane.*Playlists\.xml$/.test(name))
      .some((name) => fs.readFileSync(path.join(libraryFolder, name)).includes(renameText));
    const changedAt = Date.now();
    await until("the background save to write the rename", saved, HANG_BOUND);
    console.log(`    the rename was on disk ${Date.now() - changedAt} ms after it was made`);
    await player.kill();
    assert(await player.start(), `no restart after the kill:\n${player.output.slice(-2000)}`);
    assert(await player.libraryLoaded(), `the library did not load after the kill:\n${player.output.slice(-2000)}`);

    const after = await player.get(`library/playlistInfo?id=${id}`);
    assert(after.body?.[0]?.name === "Night Drive" && after.body[0].trackcount === 1, `after the kill: ${JSON.stringify(after.body)}`);
    const tracksAfter = (await findTrack("")).length;
    assert(tracksAfter === tracksBefore && tracksAfter > 0, `tracks ${tracksBefore} before, ${tracksAfter} after`);
  });

  await test("A library folder gone at start-up: the library still loads and the page says the folder is missing", async () => {
    await player.stop();
    const moved = `${made.music}-unplugged`;
    fs.renameSync(made.music, moved);
    try {
      assert(await player.start(), `no start without the folder:\n${player.output.slice(-2000)}`);
      assert(await player.libraryLoaded(), `the library did not load without its folder:\n${player.output.slice(-2000)}`);
      const library = await player.get("getLibrary?id=40&index=0&count=50&sortBy=0&reverseSort=0");
      assert(library.status === 200, `getLibrary answered ${library.status}`);
      const beat = (await player.get("getHeartbeat")).body;
      const where = (await player.get("getLocalDownloadLocation")).body;
      assert(beat.isLibraryLoaded === true && beat.libraryFolderMissing === true,
        `heartbeat: ${JSON.stringify({ loaded: beat.isLibraryLoaded, missing: beat.libraryFolderMissing, where })}`);
      assert((await findTrack("Harbour Bells")).length === 1, "the tracks of the missing folder are listed");

      // A fresh page of the restarted player, not the one left open before.
      await page.goto("about:blank");
      await page.goto(`${player.base}/#/folders`);
      const notice = page.locator("#library-missing");
      await notice.waitFor({ timeout: HANG_BOUND });
      assert(/cannot be found/.test(await notice.innerText()), `notice: ${await notice.innerText()}`);
      await page.screenshot({ path: path.join(artefacts, "library-folder-missing.png") });
    } finally {
      await player.stop();
      fs.renameSync(moved, made.music);
    }
  });

  await test("After a quit during a scan the Library folders page says the folder's last scan did not finish, until a scan of it ends", async () => {
    await player.stop();
    // What a quit during a scan of the music folder leaves in the settings.
    const settingsFile = path.join(home, ".config", "Kavelworks", "Orvane Vell.settings");
    const settings = fs.readFileSync(settingsFile, "utf8");
    fs.writeFileSync(settingsFile, settings.replace("</PROPERTIES>", `  <VALUE name="interruptedScanFolder" val="${made.music}"/>\n</PROPERTIES>`));
    try {
      assert(await player.start(), `no start after the quit during a scan:\n${player.output.slice(-2000)}`);
      assert(await player.libraryLoaded(), `the library did not load:\n${player.output.slice(-2000)}`);
      await page.goto("about:blank");
      await page.goto(`${player.base}/#/folders`);
      const notice = page.locator("#scan-interrupted");
      await notice.waitFor({ state: "visible", timeout: HANG_BOUND });
      const text = await notice.innerText();
      assert(/The last scan of this folder did not finish/.test(text) && /closed during it/.test(text)
        && /may not be in your library yet/.test(text), `the notice says:\n${text}`);
      assert(await page.locator("#scan-report").isHidden(), "a report of counts nobody knows is shown");
      await page.screenshot({ path: path.join(artefacts, "library-scan-interrupted.png") });

      // Scanned again from the notice (the chooser answers the music folder): the notice goes, the report comes.
      await notice.getByRole("button", { name: "Scan it again…" }).click();
      await page.locator("#scan-done").waitFor({ state: "visible", timeout: HANG_BOUND });
      assert(await notice.isHidden(), `the notice stays after the scan: ${await notice.innerText()}`);
      const summary = await page.locator("#scan-summary").innerText();
      assert(summary.includes(`in ${made.music}`), `summary: ${summary}`);
      const report = (await player.get("scanGetProgress?which=local")).body?.report;
      assert(report && report.interrupted === false && report.folder === made.music, `the report: ${JSON.stringify(report)}`);
      await page.screenshot({ path: path.join(artefacts, "library-scan-interrupted-rescanned.png") });
    } finally {
      await player.stop();
    }
  });

  await test("No to the question after an interrupted scan: the page says the library was not loaded and how to load it", async () => {
    await player.stop();
    // The marker a scan cut short leaves behind; the run answers every box No.
    const settingsFile = path.join(home, ".config", "Kavelworks", "Orvane Vell.settings");
    const settings = fs.readFileSync(settingsFile, "utf8").replace(/\s*<VALUE name="kAppLaunched"[^>]*\/>/, "");
    fs.writeFileSync(settingsFile, settings.replace("</PROPERTIES>", '  <VALUE name="kAppLaunched" val="-3"/>\n</PROPERTIES>'));
    try {
      assert(await player.start(), `no start after the interrupted scan:\n${player.output.slice(-2000)}`);
      assert(/Skip loading Music Library/.test(player.output), `the library was not skipped:\n${player.output.slice(-2000)}`);
      await page.goto("about:blank");
      await page.goto(`${player.base}/#/albums`);
      const title = page.locator(".state h2");
      await title.waitFor({ timeout: HANG_BOUND });
      const text = await page.locator(".state").innerText();
      assert(/Your music library is not loaded/.test(text), `the page says:\n${text}`);
      assert(/you chose to skip it/.test(text) && /quit Orvane Vell and start it again/.test(text), `the page says:\n${text}`);
      assert(!/Try again|Service unavailable/.test(text), `the page offers what cannot help:\n${text}`);
      await page.screenshot({ path: path.join(artefacts, "library-skipped.png") });
    } finally {
      await player.stop();
    }
  });

  assert(pageErrors.length === 0, `errors in the page: ${pageErrors.join("; ")}`);
} catch (error) {
  tally.failed += 1;
  console.log(`FAIL    ${String(error.stack || error)}`);
} finally {
  await endRun({ browser, player, home });
}
