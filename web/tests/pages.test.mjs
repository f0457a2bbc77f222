// Tests of the pages' own logic in Chromium against the stand-in player of
// tests/support/fake-player.mjs: which commands the views send, with which
// parameters, for playing, reordering, adding, searching, seeking and the keys.
// The end-to-end test against the real program is interface.test.mjs.
import { chromium } from "playwright-core";
import { startFakePlayer, requests, control } from "./support/fake-player.mjs";
import path from "node:path";
import { launchBrowser, test, assert, tally, artefacts, HANG_BOUND } from "./support/harness.mjs";

const server = await startFakePlayer();
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await launchBrowser(chromium);
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
page.setDefaultTimeout(HANG_BOUND);
const errors = [];
page.on("pageerror", (error) => errors.push(error.message));

async function sent(name, match = () => true, timeout = HANG_BOUND) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const found = requests.find((r) => r.name === name && match(r.query));
    if (found) return found.query;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`no "${name}" request${match.toString() === "() => true" ? "" : ` matching ${match}`}; sent: ${requests.slice(-8).map((r) => r.name).join(", ")}`);
}
const clear = () => requests.splice(0);
const titles = () => page.locator("#playlist-tracks .t-title").allTextContents();

try {
  await test("an album row plays that track from its album, with every parameter the player reads", async () => {
    await page.goto(`${base}/#/albums`);
    await page.locator("#album-grid .card").first().waitFor();
    assert(await page.locator("#album-grid .card").count() === 10, "the grid does not show the ten albums");
    await page.locator("#album-grid .card", { hasText: "Low Tide Sessions" }).click();
    await page.locator("#album-tracks .track-row[data-id]").nth(7).waitFor();
    // The page lists the album by disc and track numbers, and the queue follows that order.
    assert((await sent("library/trackv2", (q) => q.id === "al2")).sortBy === "4", "the album is not listed by its numbers");
    clear();
    await page.locator("#album-tracks .track-row[data-id]").nth(2).dblclick();
    const query = await sent("setPlaybackItem");
    // A double-click plays; it does not also mark the word under the pointer.
    const selected = await page.evaluate(() => String(window.getSelection()));
    assert(selected === "", `the double-click selected "${selected}"`);
    assert(query.uuid === "tr2-2" && query.parentuuid === "al2" && query.play === "1", `sent ${JSON.stringify(query)}`);
    assert(Object.keys(query).join() === "uuid,play,sortBy,reverseSort,parentuuid", `parameters in the order ${Object.keys(query).join()}`);
    assert(query.sortBy === "4" && query.reverseSort === "0", `the album plays in the order ${query.sortBy}/${query.reverseSort}`);
  });

  await test("the Play buttons of albums and playlists start their first listed track in the listed order", async () => {
    const cases = [
      { where: "#/album/al9", button: "#play-album", uuid: "tr9-0", parent: "al9", sortBy: "4" },
      { where: "#/playlist/pl0", button: ".hero .btn-primary", uuid: "tr0-3", parent: "pl0", sortBy: "0" },
      { where: "#/albums", button: '.card[data-id="al4"] .play-fab', uuid: "al4", parent: "al4", sortBy: "4" },
    ];
    for (const c of cases) {
      await page.goto(`${base}/${c.where}`);
      await page.locator(c.button).first().waitFor();
      await page.waitForTimeout(300);
      clear();
      await page.locator(c.button).first().click({ force: true });
      const query = await sent("setPlaybackItem");
      assert(query.uuid === c.uuid && query.parentuuid === c.parent && query.sortBy === c.sortBy, `${c.where} sent ${JSON.stringify(query)}`);
    }
  });

  await test("an album page numbers its tracks with their own numbers", async () => {
    await page.goto(`${base}/#/album/al9`);
    await page.locator(".hero h1", { hasText: "Seventeen Rooms" }).waitFor();
    await page.locator("#album-tracks .track-row[data-id]").nth(7).waitFor();
    // The row of the track playing (the previous test started this album) shows
    // the playing bars in place of its number.
    const numbers = () => page.locator("#album-tracks .track-row[data-id]").evaluateAll((rows) =>
      rows.map((row) => (row.classList.contains("current") ? "playing" : row.querySelector(".num .n").textContent)).join());
    const expected = ["10", "11", "12", "13", "14", "15", "16", "17"];
    const shown = await numbers();
    assert(shown.split(",").every((n, i) => n === expected[i] || n === "playing"), `the rows are numbered ${shown}`);

    // Another track starts while the page is shown: the rows keep their numbers.
    await fetch(`${base}/setPlaybackItem?uuid=tr9-3&play=1&sortBy=4&reverseSort=0&parentuuid=al9`);
    await page.locator('#album-tracks .track-row.current[data-id="tr9-3"]').waitFor({ timeout: HANG_BOUND });
    const after = await numbers();
    assert(after === expected.map((n, i) => (i === 3 ? "playing" : n)).join(), `after a track change the rows are numbered ${after}`);
  });

  await test("a row of the queue plays that track of the player's own list", async () => {
    await page.goto(`${base}/#/queue`);
    await page.locator("#queue-list .track-row[data-id]").nth(3).waitFor();
    const row = page.locator("#queue-list .track-row[data-id]").nth(3);
    const trackId = await row.getAttribute("data-id");
    // The row names the list the player holds, whatever the page's last heartbeat said.
    const listUuid = (await (await fetch(`${base}/getHeartbeat`)).json()).playState.currentPlaylistUuid;
    clear();
    await row.dblclick();
    const query = await sent("playback/play");
    assert(query.item === "0" && query.itemid === `${trackId}:${listUuid}`, `sent ${JSON.stringify(query)}`);
    assert(!requests.some((r) => r.name === "setPlaybackItem"), "the queue was handed to the player again");
  });

  await test("dragging a playlist track up and down sends the player's positions and shows the new order; undo restores it", async () => {
    await page.goto(`${base}/#/playlist/pl0`);
    await page.locator("#playlist-tracks .track-row").nth(3).waitFor();
    const before = await titles();
    clear();
    const rows = page.locator("#playlist-tracks .track-row");
    await rows.nth(3).dragTo(rows.nth(0), { targetPosition: { x: 60, y: 3 } });
    let query = await sent("moveItemInPlaylist");
    assert(query.itemUuid === "tr5-0" && query.toPosition === "1", `moving the last track to the top sent ${JSON.stringify(query)}`);
    await page.waitForFunction((expected) => [...document.querySelectorAll("#playlist-tracks .t-title")].map((n) => n.textContent).join("|") === expected,
      [before[3], before[0], before[1], before[2]].join("|"), { timeout: HANG_BOUND });
    clear();
    await page.locator(".toast", { hasText: "Moved" }).last().locator("button", { hasText: "Undo" }).click();
    query = await sent("moveItemInPlaylist");
    assert(query.toPosition === "3", `undo sent ${JSON.stringify(query)}`);
    await page.waitForFunction((expected) => [...document.querySelectorAll("#playlist-tracks .t-title")].map((n) => n.textContent).join("|") === expected,
      before.join("|"), { timeout: HANG_BOUND });
    clear();
    await rows.nth(0).dragTo(rows.nth(2), { targetPosition: { x: 60, y: 30 } });
    query = await sent("moveItemInPlaylist");
    assert(query.toPosition === "2", `moving the first track below the third sent ${JSON.stringify(query)}`);
    await page.waitForFunction((expected) => [...document.querySelectorAll("#playlist-tracks .t-title")].map((n) => n.textContent).join("|") === expected,
      [before[1], before[2], before[0], before[3]].join("|"), { timeout: HANG_BOUND });
  });

  await test("a track's menu adds it to a playlist by its own uuid, and a new playlist is created with it", async () => {
    await page.goto(`${base}/#/album/al4`);
    await page.locator("#album-tracks .track-row[data-id]").first().waitFor();
    clear();
    await page.locator("#album-tracks .track-row[data-id]").nth(1).locator(".t-more").click();
    await page.locator(".menu button", { hasText: "Running" }).click();
    const query = await sent("addItemToPlaylist");
    assert(query.playlistUuid === "pl1" && query.itemUuid === "tr4-1", `sent ${JSON.stringify(query)}`);
    await page.locator("#album-tracks .track-row[data-id]").nth(0).locator(".t-more").click();
    await page.locator(".menu button", { hasText: "New playlist" }).click();
    await page.locator(".dialog input").fill("Road Trip");
    await page.locator(".dialog input").press("Enter");
    const created = await sent("createPlaylist");
    assert(created.name === "Road Trip", `created ${JSON.stringify(created)}`);
    await sent("addItemToPlaylist", (q) => q.itemUuid === "tr4-0");
  });

  await test("the album page's \"Add to playlist\" menu opens beside its button, inside the window, at both sizes", async () => {
    for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
      await page.setViewportSize(viewport);
      await page.goto(`${base}/#/album/al4`);
      const button = page.locator(".hero .actions button", { hasText: "Add to playlist" });
      await button.waitFor();
      const before = errors.length;
      await button.click();
      const menu = page.locator(".menu");
      await menu.locator("button", { hasText: "Running" }).waitFor({ timeout: HANG_BOUND });
      const box = await menu.boundingBox(), anchor = await button.boundingBox();
      assert(!errors.slice(before).length, `${viewport.width}px: ${errors.slice(before).join("; ")}`);
      assert(box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height,
        `${viewport.width}px: the menu sits at ${JSON.stringify(box)}`);
      const besideButton = Math.abs(box.y - (anchor.y + anchor.height)) < 12 || Math.abs(box.y + box.height - anchor.y) < 12;
      assert(besideButton, `${viewport.width}px: the menu at ${JSON.stringify(box)} is not beside its button at ${JSON.stringify(anchor)}`);
      clear();
      await menu.locator("button", { hasText: "Running" }).click();
      const query = await sent("addItemToPlaylist");
      assert(query.playlistUuid === "pl1", `${viewport.width}px: sent ${JSON.stringify(query)}`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await test("the player's states are not shown as its message; the Sound page names the output in words", async () => {
    // The stand-in's heartbeat says "Warm/Upsample": the equaliser preset and a mode, not a message.
    await page.goto(`${base}/#/sound`);
    await page.locator("#output-device").waitFor();
    // Once a heartbeat has arrived (the page shows its rate), and one more.
    await page.getByText(/Playing at \d/).waitFor({ timeout: HANG_BOUND });
    await page.waitForTimeout(1200);
    assert(await page.locator("#player-msg").textContent() === "", `the bar shows "${await page.locator("#player-msg").textContent()}"`);
    const options = await page.locator("#output-device option").allTextContents();
    assert(options.join() === "Virtual Output", `the output is listed as ${JSON.stringify(options)}`);
    assert(await page.locator("#output-device").inputValue() === "Virtual Output-Virtual Output", "the output is no longer chosen by the player's label");
  });

  await test("deleting a playlist asks first and sends nothing when cancelled", async () => {
    await page.goto(`${base}/#/playlist/pl1`);
    await page.locator("#delete-playlist").click();
    clear();
    await page.locator(".dialog .btn-ghost").click();
    await page.waitForTimeout(300);
    assert(!requests.some((r) => r.name === "deletePlaylist"), "the playlist was deleted without confirmation");
  });

  await test("\"/\" focuses the search, typing searches the four kinds with the paging the player reads", async () => {
    await page.goto(`${base}/#/albums`);
    await page.locator("#album-grid .card").first().waitFor();
    clear();
    await page.keyboard.press("/");
    await page.keyboard.type("light");
    await page.waitForURL(/#\/search\/light$/);
    // Typed slowly (a loaded machine), the word goes out a letter at a time:
    // the search for the whole word is the one looked at.
    for (const which of ["artists", "albums", "tracks", "playlists"]) {
      const query = await sent("search", (q) => q.which === which && q.searchTerm === "light");
      assert(query.index === "0" && Number(query.count) > 0, `sent ${JSON.stringify(query)}`);
    }
    await page.locator("#search-albums .card", { hasText: "Northern Lights" }).waitFor();
  });

  await test("a letter typed while the search for the ones before it opens stays in the box", async () => {
    // Typed from another page: the first letters open the search a moment later,
    // and the next letter lands between the page's move to the search and its
    // showing it (as on a busy page, or in the program's window at typing pace).
    // The move to the search is told first by "popstate", at once, then by
    // "hashchange", which the page shows the search on: the letter lands between.
    await page.goto("about:blank");
    await page.goto(`${base}/#/albums`);
    await page.locator("#album-grid .card").first().waitFor();
    await page.evaluate(() => window.addEventListener("popstate", () => {
      const box = document.querySelector(".search input");
      box.value += "i";
      box.dispatchEvent(new Event("input"));
      window.letterLanded = true;
    }, { capture: true, once: true }));
    await page.locator(".search input").click();
    await page.keyboard.type("m");
    await page.waitForURL(/#\/search\/m/);
    // The keys a busy page is sent go before its other work: the next letters
    // are typed once the one that landed in between is in the box.
    await page.waitForFunction(() => window.letterLanded === true, null, { timeout: HANG_BOUND });
    await page.keyboard.type("ra");
    await page.waitForURL(/#\/search\/mira$/, { timeout: HANG_BOUND });
    const typed = await page.locator(".search input").inputValue();
    assert(typed === "mira", `the box holds "${typed}"`);
  });

  await test("letters typed after a click into the search box that the busy page takes after them go into the box", async () => {
    // The window's engine hands a busy page a click once the page has taken the
    // events before it, but keys at once: a letter typed just after the click
    // reaches the page before the click does. Each event keeps the moment it was
    // made; the letter typed before the click stays on the page it was typed on.
    const cdp = await page.context().newCDPSession(page);
    const key = (type, at) => cdp.send("Input.dispatchKeyEvent", { type, key: "m", code: "KeyM", windowsVirtualKeyCode: 77, ...(type === "keyDown" ? { text: "m" } : {}), timestamp: at });
    const cases = [
      { typed: "after the click", afterClick: 0.1, holds: "mira" },
      { typed: "before the click", afterClick: -0.1, holds: "ira" },
    ];
    for (const c of cases) {
      await page.goto("about:blank");
      await page.goto(`${base}/#/albums`);
      await page.locator("#album-grid .card").first().waitFor();
      await page.locator('.nav-item[data-route="playlists"]').click();
      await page.locator('#content[data-view="playlists"]').waitFor();
      const box = await page.locator(".search input").boundingBox();
      const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      const click = Date.now() / 1000;
      await key("keyDown", click + c.afterClick);
      await key("keyUp", click + c.afterClick + 0.01);
      for (const type of ["mousePressed", "mouseReleased"])
        await cdp.send("Input.dispatchMouseEvent", { type, ...at, button: "left", clickCount: 1, timestamp: click });
      await page.keyboard.type("ira");
      await page.waitForURL(/#\/search\/m?ira$/, { timeout: HANG_BOUND });
      const typed = await page.locator(".search input").inputValue();
      assert(typed === c.holds, `"m" typed ${c.typed}: the box holds "${typed}"`);
    }
    await cdp.detach();
  });

  await test("the Artists page counts the cards it shows, each saying where its artist comes from, whatever total the player reports", async () => {
    // The player's total adds each service's own count of favourites, which can
    // name more artists than the service lists (one it no longer offers).
    const listed = [
      { id: "ar0", name: "Aurora Fields", albumcount: 2, artwork: "" },
      { id: "ar1", name: "Mira Quell", albumcount: 2, artwork: "" },
      { id: "t:7", name: "Mira Quell", albumcount: 1, artwork: "", libraryLocation: "tidal" },
      { id: "q:9", name: "Oslo Drift", albumcount: 1, artwork: "", libraryLocation: "qobuz" },
    ];
    for (const reported of [5, 3]) {
      const shown = listed.slice(0, reported - 1);
      control.replies.getLibrary = { status: 200, body: { tracks: shown, itemCount: shown.length, totalCount: reported, etag: `a${reported}` } };
      await page.goto("about:blank");
      await page.goto(`${base}/#/artists`);
      await page.locator("#artist-grid .card").first().waitFor({ timeout: HANG_BOUND });
      const count = (await page.locator(".view-head .sub").innerText()).trim();
      const cards = await page.locator("#artist-grid .card").evaluateAll((nodes) => nodes.map((card) =>
        `${card.querySelector(".title")?.textContent.trim()} [${card.querySelector(".source-tag")?.textContent.trim() || "no source"}]`));
      assert(count === `${shown.length} artists` && cards.length === shown.length, `"${count}" above ${cards.length} cards`);
      assert(cards.every((card) => !card.endsWith("[no source]")), `the cards say ${cards.join(", ")}`);
    }
    delete control.replies.getLibrary;
  });

  await test("the Remotes page tells of a phone asking to pair until one pairs, and says whether a paired phone needs its code again", async () => {
    const remotes = [];
    control.replies.remotes = { status: 200, body: { remotes } };
    for (const autoConnect of [0, 1]) {
      control.replies.getOptions = { status: 200, body: { remoteEnabled: 1, remoteAutoConnect: autoConnect } };
      await page.goto("about:blank");
      await page.goto(`${base}/#/albums`);
      await page.locator("#album-grid .card").first().waitFor();
      if (autoConnect) await page.goto(`${base}/#/remotes`);
      else {
        control.navigations.push("pairing");
        await page.waitForURL(/#\/remotes$/, { timeout: HANG_BOUND });
      }
      const hint = await page.locator(".field", { hasText: "Pair a phone" }).textContent();
      assert(autoConnect ? /recognised by its name/.test(hint) : /shows a new code/.test(hint) && !/recognised/.test(hint), `the page says "${hint}"`);
    }
    // Asked to pair: the notice stays until the phone is in.
    control.replies.getOptions = { status: 200, body: { remoteEnabled: 1, remoteAutoConnect: 0 } };
    await page.goto("about:blank");
    await page.goto(`${base}/#/albums`);
    await page.locator("#album-grid .card").first().waitFor();
    control.navigations.push("pairing");
    await page.locator("#pairing-request").waitFor({ timeout: HANG_BOUND });
    await page.waitForTimeout(1500);
    assert(await page.locator("#pairing-request").count() === 1, "the notice went while the phone still waits");
    remotes.push({ code: 4711, name: "Phone" });
    await page.locator("#connected-remotes .remote-row", { hasText: "Phone" }).waitFor({ timeout: HANG_BOUND });
    await page.locator("#pairing-request").waitFor({ state: "detached", timeout: HANG_BOUND });
    delete control.replies.remotes;
    delete control.replies.getOptions;
  });

  await test("the Remotes page opened with the player's pairing window says no phone asks; a phone that asks then is told there", async () => {
    control.replies.remotes = { status: 200, body: { remotes: [] } };
    control.replies.getOptions = { status: 200, body: { remoteEnabled: 1, remoteAutoConnect: 0 } };
    await page.goto("about:blank");
    await page.goto(`${base}/#/albums`);
    await page.locator("#album-grid .card").first().waitFor();
    // The window's menu (or its Pairing button) opens the pairing window: the
    // page goes to the Remotes page, where nobody asks to pair.
    control.navigations.push({ page: "pairing", id: "window" });
    await page.waitForURL(/#\/remotes$/, { timeout: HANG_BOUND });
    await page.locator(".field", { hasText: "Pair a phone" }).waitFor({ timeout: HANG_BOUND });
    assert(await page.locator("#pairing-request").count() === 0, "the page says a phone asks to pair");
    // A phone asks a moment later, while the page shows the Remotes page.
    control.navigations.push("pairing");
    await page.locator("#pairing-request").waitFor({ timeout: HANG_BOUND });
    delete control.replies.remotes;
    delete control.replies.getOptions;
  });

  await test("keys: space pauses, arrows change the volume and seek", async () => {
    await page.goto(`${base}/#/now`);
    await page.locator("#now-title").waitFor();
    await page.waitForFunction(() => document.querySelector("#play-button")?.dataset.state === "2");
    clear();
    await page.locator("#now-title").click();
    await page.keyboard.press("Space");
    assert((await sent("setPlayState")).state === "4", "space did not ask for a pause");
    const volume = Number(await page.locator("#volume").getAttribute("data-value"));
    await page.keyboard.press("ArrowUp");
    await sent("playback", (q) => Number(q.volume) === Math.min(100, volume + 5));
    await page.keyboard.press("ArrowRight");
    const seek = await sent("playback/move");
    assert(Object.keys(seek).length >= 3 && Number(seek.position) >= 10, `seek sent ${JSON.stringify(seek)}`);
  });

  await test("space after a row's play button pauses instead of starting the track again", async () => {
    await page.goto(`${base}/#/album/al3`);
    await page.locator("#album-tracks .track-row[data-id]").nth(2).waitFor();
    await page.locator("#album-tracks .track-row[data-id]").nth(2).hover();
    await page.locator("#album-tracks .track-row[data-id]").nth(2).locator(".playbtn").click();
    await sent("setPlaybackItem", (q) => q.uuid === "tr3-2");
    await page.waitForFunction(() => document.querySelector("#play-button")?.dataset.state === "2");
    clear();
    assert(await page.evaluate(() => document.activeElement?.classList.contains("playbtn")), "the row's button does not keep the focus");
    await page.keyboard.press("Space");
    assert((await sent("setPlayState")).state === "4", "space did not ask for a pause");
    await page.waitForTimeout(300);
    assert(!requests.some((r) => r.name === "setPlaybackItem"), "space started the track again");
  });

  await test("a word length the player does not know is left out of the rates", async () => {
    await page.goto(`${base}/#/now`);
    await page.locator("#spec-source b").waitFor();
    await page.waitForFunction(() => /kHz/.test(document.querySelector("#spec-source b")?.textContent || ""));
    for (const where of ["#spec-source b", "#rate-source"]) {
      const text = await page.locator(where).textContent();
      assert(!/bit/.test(text), `${where} shows ${text}`);
    }
  });

  await test("dragging the progress bar seeks to that place of the track", async () => {
    clear();
    const bar = page.locator("#progress");
    const box = await bar.boundingBox();
    await page.mouse.move(box.x + box.width * 0.75, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    const query = await sent("playback/move");
    const [minutes, seconds] = (await page.locator("#time-end").textContent()).split(":").map(Number);
    const length = minutes * 60 + seconds;
    assert(Math.abs(Number(query.position) - length * 0.5) <= 3, `seek to ${query.position} s of ${length}`);
    const current = await page.evaluate(() => window.orvane.trackUuid);
    assert(query.trackid === current, `seek names ${query.trackid}, not the current ${current}`);
  });

  await test("repeat cycles list, track and off; shuffle switches on", async () => {
    clear();
    await page.locator("#repeat-button").click();
    await sent("playback/mode", (q) => q.mode === "1");
    await page.locator("#repeat-button").click();
    await sent("playback/mode", (q) => q.mode === "3");
    await page.locator("#repeat-button").click();
    await sent("playback/mode", (q) => q.mode === "2");
    await page.locator("#shuffle-button").click();
    await sent("playback/mode", (q) => q.mode === "0");
    // The button follows the player's answer, which a loaded machine may take a while to give.
    await page.waitForFunction(() => document.querySelector("#shuffle-button").getAttribute("aria-pressed") === "true", null, { timeout: HANG_BOUND })
      .catch(() => { throw new Error("shuffle does not show as on"); });
  });

  // The page hears of the mode only from the status document, once: a change a
  // phone makes just after a click of the page (while the buttons keep the
  // click's mode) must still reach them.
  await test("a mode a phone sets just after a click of the page shows on the buttons", async () => {
    clear();
    await page.locator("#shuffle-button").click();
    await sent("playback/mode", (q) => q.mode === "2");
    assert((await fetch(`${base}/playback/mode?mode=3`)).ok, "the phone's change was refused");
    await page.waitForFunction(() => document.querySelector("#repeat-button").dataset.repeat === "track", null, { timeout: HANG_BOUND })
      .catch(async () => { throw new Error(`the buttons show repeat ${await page.locator("#repeat-button").getAttribute("data-repeat")}, shuffle ${await page.locator("#shuffle-button").getAttribute("aria-pressed")}`); });
  });

  await test("the downloads page says whether the account or the service failed a sign-in", async () => {
    // The player's answers for a refused account, a service that does not answer,
    // one that answers late and one whose answer could not be read, with what
    // the page must say.
    const cases = [
      { status: 401, body: "login FAILED", says: /user name or the password is wrong/ },
      { status: 503, body: "login FAILED", says: /not answering right now/ },
      { status: 504, body: "The service did not answer in time", says: /not answering right now/ },
      { status: 502, body: "The service's answer could not be read.", says: /answer could not be read/ },
    ];
    for (const c of cases) {
      control.replies.login = { status: c.status, body: c.body };
      await page.goto(`${base}/pages/downloads.html`);
      await page.locator("#login-user").fill("listener");
      await page.locator("#login-password").fill("secret");
      await page.locator("#login-form button[type=submit]").click();
      const error = page.locator("#account-error");
      await error.waitFor({ state: "visible", timeout: HANG_BOUND });
      const text = await error.innerText();
      assert(c.says.test(text), `a ${c.status} shows "${text}"`);
    }
    delete control.replies.login;
  });

  await test("adding a folder while the player still starts asks again until it is ready", async () => {
    await page.goto(`${base}/#/folders`);
    control.addRefusals = 2;
    clear();
    await page.locator("#add-folder").click();
    await page.locator("#scan-title", { hasText: "still starting" }).waitFor({ timeout: HANG_BOUND });
    await page.locator("#scan-done").waitFor({ timeout: HANG_BOUND });
    assert(requests.filter((r) => r.name === "addToLibrary").length === 3, `sent ${requests.filter((r) => r.name === "addToLibrary").length} requests`);
    assert((await page.locator("#library-location").textContent()) === "/home/listener/Music/Added", "the added folder is not shown");
    assert(!(await page.locator(".toast.error").count()), "an error was shown");
  });

  await test("the player's page requests are followed, a repeat of the one just followed is not", async () => {
    await page.goto(`${base}/#/albums`);
    await page.locator("#album-grid .card").first().waitFor();
    control.navigations.push("settings");
    await page.waitForURL(/#\/sound$/, { timeout: HANG_BOUND });
    await page.locator(".nav-item", { hasText: "Library folders" }).click();
    await page.waitForURL(/#\/folders$/);
    control.navigations.push("settings");
    for (let waited = 0; control.navigations.length && waited < HANG_BOUND; waited += 50) await page.waitForTimeout(50);
    await page.waitForTimeout(1500);
    assert(page.url().endsWith("#/folders"), `sent back to ${page.url()}`);
    control.navigations.push("nowPlaying");
    await page.waitForURL(/#\/now$/, { timeout: HANG_BOUND });
  });

  await test("the downloads page names each show, says Paused, Resuming and Cancelled, and offers what each can do", async () => {
    // The service's own purchases list: one record names its show its own way,
    // the others name nothing but their id, venue and date.
    const track = (itemName, itemState, itemPercentComplete = 0) => ({ itemName, itemFilename: `${itemName}.flac`, itemState, itemPercentComplete });
    const media = (mediaId, state, tracks, extra = {}) => ({ mediaId, state, tracks, percentComplete: 40, hasBeenDownloaded: false, ...extra });
    control.downloads = {
      stash: { Response: { stash: [
        { sku: 7001, venueName: "The Old Mill", showDate: "2024-06-21", imageUrl: "" },
        { sku: 7002, showTitle: "Winter Hall", artist: { name: "Glass Choir" } },
        { sku: 7003, showDate: "2023-11-09" },
        { sku: 7004 },
      ] } },
      queues: { 7003: [{ showOrAlbumTitleNoArtist: "Town Hall", artistName: "Copper Kettle", title: "Intro" }] },
      status: [
        // Paused: one file paused, one waiting paused, one done.
        media("7001", 3, [track("Intro", 4, 100), track("Second", 3, 40), track("Third", 3)], { showOrAlbumTitleNoArtist: "Live at the Old Mill", artistName: "Night Ferry" }),
        media("7002", 5, [track("Opening", 5)]),
        // Cut off by the last end of the player: it goes on by itself.
        media("7004", 0, [track("One", 4, 100), track("Two", 0)], { resuming: true, showOrAlbumTitleNoArtist: "Warehouse", artistName: "Static Garden" }),
      ],
    };
    await page.goto(`${base}/pages/downloads.html`);
    const row = (list, sku) => page.locator(`#${list} [data-sku="${sku}"]`);
    await row("downloads", "7004").waitFor({ timeout: HANG_BOUND });
    await page.waitForFunction(() => /Town Hall/.test(document.getElementById("stash")?.innerText || ""), null, { timeout: HANG_BOUND });
    const stash = await page.locator("#stash .show-title").allInnerTexts();
    assert(JSON.stringify(stash) === JSON.stringify(["Live at the Old Mill", "Winter Hall", "Town Hall", "Warehouse"]), `the shows bought: ${stash.join(", ")}`);
    const stashText = await page.locator("#stash").innerText();
    for (const shown of ["Night Ferry", "The Old Mill", "2024-06-21", "Glass Choir", "Copper Kettle"]) assert(stashText.includes(shown), `"${shown}" missing from:\n${stashText}`);

    const states = { 7001: ["Paused", ["Resume", "Cancel"]], 7002: ["Cancelled", ["Start"]], 7004: ["Resuming", ["Cancel"]] };
    for (const [sku, [word, buttons]] of Object.entries(states)) {
      const shown = row("downloads", sku);
      const title = await shown.locator(".show-title").innerText();
      assert(!/^\d+$/.test(title), `show ${sku} is listed by its id`);
      const sub = await shown.locator(".show-sub").innerText();
      assert(sub.includes(word) && !/Not started|Waiting/.test(sub), `show ${sku} says "${sub}" instead of ${word}`);
      const offered = await shown.locator(".show-buttons button").allInnerTexts();
      assert(JSON.stringify(offered) === JSON.stringify(buttons), `show ${sku} offers ${offered.join(", ")} instead of ${buttons.join(", ")}`);
    }
    await page.screenshot({ path: path.join(artefacts, "pages-downloads.png") });

    clear();
    await row("downloads", "7001").locator("button", { hasText: "Resume" }).click();
    assert((await sent("resumeDownload")).sku === "7001", "Resume did not ask to resume the show");
    control.downloads = null;
  });

  await test("no script error in the pages", async () => {
    assert(!errors.length, errors.join("; "));
  });
} finally {
  await browser.close();
  server.close();
}
process.exit(tally.failed ? 1 : 0);
