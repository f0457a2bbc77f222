// Tidal, Qobuz and the merged library as a user meets them, against the real
// program and the fake services (build/orvane-fake-services): signing in, paging
// through the catalogues, a genre, the library merged with the favourites and
// cut down to one source (each card saying where it comes from), favourites
// made and removed from where items are shown, searching each place, and
// playing a Qobuz album.
//   node tests/streaming.test.mjs          (ORVANE_BUILD_DIR defaults to ../build)
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Player, temporaryHome, makeMusicFolder } from "./support/player.mjs";
import { buildDir, artefacts, loadChromium, launchBrowser, until, test, assert, tally, removeHome, pressWhileRedrawn, HANG_BOUND } from "./support/harness.mjs";

const chromium = await loadChromium();

// The fakes on ports of their own (another run may hold the fixed ones); they
// write the settings of this home before the player starts. A port that some
// other program on the machine holds already (another run's fakes or players)
// ends the fakes at once: they are started again at another offset.
async function startFakes(home) {
  for (let attempt = 1; ; ++attempt) {
    const offset = 100 + Math.floor(Math.random() * 800);
    const fakes = spawn(path.join(buildDir, "orvane-fake-services"), ["--port-offset", String(offset)], {
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config") }, stdio: ["pipe", "pipe", "pipe"],
    });
    let output = "";
    fakes.stdout.on("data", (chunk) => { output += chunk; });
    fakes.stderr.on("data", (chunk) => { output += chunk; });
    fakes.output = () => output;
    let taken = false;
    await until("the fake services", async () => {
      if (fakes.exitCode !== null && output.includes("could not listen") && attempt < 8) return (taken = true);
      if (fakes.exitCode !== null) throw new Error(`the fakes ended:\n${output}`);
      return output.includes("fake-services: ready");
    });
    if (!taken) return fakes;
    console.log(`the fakes' ports at offset ${offset} were taken; trying another offset`);
  }
}

const home = temporaryHome();
makeMusicFolder(home);
let fakes = await startFakes(home);
const fakeOutput = () => fakes.output();
// Changes how a fake behaves ("tidal refuse", "qobuz hold", …; see
// tests/support/FakeServicesMain.cpp) and waits until it has.
const tell = async (command) => {
  const before = (fakeOutput().match(new RegExp(`fake-services: done: ${command}\n`, "g")) || []).length;
  fakes.stdin.write(`${command}\n`);
  await until(`the fakes to ${command}`, async () => (fakeOutput().match(new RegExp(`fake-services: done: ${command}\n`, "g")) || []).length > before);
};
const player = new Player({ buildDir, home });
const browser = await launchBrowser(chromium);
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
page.setDefaultTimeout(HANG_BOUND);
const pageErrors = [];
page.on("pageerror", (error) => pageErrors.push(error.message));
// A toast that offers an action (Undo) stays until its action is taken. A user
// takes it within the toast's few seconds; the steps first tell the fakes to
// refuse, or ask the player what it lists, which on a loaded machine took
// longer than that: the toast had gone, and its Undo was waited for in vain.
// Every error toast is also kept as it is shown (window.errorsSaid): it goes
// after a few seconds, and on a loaded machine the double-click that brings
// one returned after it had gone, so that a wait begun then saw nothing.
await page.addInitScript(() => {
  window.errorsSaid = [];
  new MutationObserver((changes) => changes.forEach((change) => change.addedNodes.forEach((node) => {
    if (node.classList?.contains("toast") && node.classList.contains("error")) window.errorsSaid.push(node.textContent);
    if (!node.classList?.contains("toast") || !node.querySelector("button")) return;
    const remove = node.remove.bind(node);
    node.remove = () => { if (node.dataset.actionTaken) remove(); };
    node.addEventListener("click", (event) => { if (event.target.closest("button")) node.dataset.actionTaken = "yes"; }, true);
  }))).observe(document, { childList: true, subtree: true });
});
// How many error toasts the page has shown, and a wait for one shown after
// the first `since` that says `text`.
const errorsSaid = () => page.evaluate(() => window.errorsSaid.length);
const errorSaid = (text, since, timeout) => until(`a toast saying ${text}`, async () =>
  page.evaluate(([words, from]) => window.errorsSaid.slice(from).some((said) => said.includes(words)), [text, since]), timeout);
const hashOf = () => page.evaluate(() => location.hash);
const cardNames = (selector) => page.locator(`${selector} .card .title`).allInnerTexts();
// The labels of a track row's menu, once it has opened (it opens after the
// player has said which playlists there are).
const menuOf = async (row) => {
  await row.hover();
  await row.locator(".t-more").click();
  await page.locator(".menu button").first().waitFor({ timeout: HANG_BOUND });
  return page.locator(".menu button").allInnerTexts();
};
// The Qobuz album "Quiet Harbour" (its last track withheld), found by a search.
const openQuietHarbour = async () => {
  await page.goto(`${player.base}/#/albums`);
  await page.fill(".search input", "harbour");
  await page.waitForURL(/#\/search\/harbour$/);
  await page.locator("#search-sources button", { hasText: "Qobuz" }).click();
  await page.locator("#search-albums .card", { hasText: "Quiet Harbour" }).click();
};
// What the downloads page and the player show of a show, for a failure to name
// its cause: the show's row (state and text), its button, the line at the top,
// the player's download status and its log of downloads.
const downloadPicture = async (row, show) => {
  const text = async (locator) => (await locator.count()) ? (await locator.innerText()).replace(/\s+/g, " ") : "(none)";
  const button = show.locator("button");
  const status = await player.get("getDownloadStatus").catch((error) => ({ body: error.message }));
  const log = player.output.split("\n").filter((line) => /Download|lyvo/i.test(line)).slice(-12).join("\n  ") || "(nothing)";
  return [`the row (data-state ${await row.getAttribute("data-state").catch(() => "none")}) reads: ${await text(row)}`,
    `the show's button reads "${await text(button)}"${(await button.count()) && await button.isDisabled() ? " (disabled)" : ""}`,
    `the page's line: ${await page.locator("#account-error").isVisible() ? await text(page.locator("#account-error")) : "(hidden)"}`,
    `the player's getDownloadStatus (${status.status}): ${JSON.stringify(status.body)}`,
    `the player's log of downloads:\n  ${log}`,
    `the fakes' last count: ${fakeOutput().split("\n").filter((line) => / lyvo /.test(line)).pop()}`].join("\n");
};
const shot = (name) => page.screenshot({ path: path.join(artefacts, `streaming-${name}.png`) });
// A step that fails leaves a screenshot of what the page showed, and says
// what the page and the bar read, the toasts shown and the end of the
// player's log (a run's screenshots may not be kept).
const step = (name, body) => test(name, async () => {
  try {
    await body();
  } catch (error) {
    await page.screenshot({ path: path.join(artefacts, `streaming-failed-${name.slice(0, 40).replace(/\W+/g, "-")}.png`) }).catch(() => {});
    const shown = await page.evaluate(() => ({
      view: document.getElementById("content")?.innerText.replace(/\s+/g, " ").slice(0, 1500) ?? "(none)",
      bar: document.getElementById("player-msg")?.innerText ?? "(none)",
      toasts: [...document.querySelectorAll(".toast")].map((toast) => toast.innerText.replace(/\s+/g, " ")).join(" | ") || "(none)",
    })).catch((reading) => ({ view: `(not read: ${reading.message})`, bar: "", toasts: "" }));
    const picture = `the page at ${page.url()} reads: ${shown.view}\nthe bar says: ${shown.bar}\nthe toasts say: ${shown.toasts}\n` +
      `the player's log ends:\n${player.output.slice(-2500)}`;
    throw new Error(`${String(error.stack || error).replace(/^Error: /, "")}\n${picture}`);
  }
});

try {
  assert(await player.start(), `the program did not start:\n${player.output.slice(-2000)}`);
  const added = await player.get("addToLibrary");
  assert(added.status === 200, `addToLibrary answered ${added.status}`);
  // The folder is added once the player's message thread takes the request's
  // chooser, which a loaded machine may hold up past the request's own answer.
  let progress = null;
  await until("the scan", async () => {
    progress = await player.get("scanGetProgress?which=local");
    return progress.body?.report && !progress.body.report.scanning && progress.body.report.added > 0;
  }, HANG_BOUND).catch((error) => {
    throw new Error(`${error.message}; addToLibrary answered ${JSON.stringify(added.body)}, the last progress ` +
      `${JSON.stringify(progress?.body)}; the player's log:\n${player.output.slice(-3000)}`);
  });

  await step("Qobuz pages through its featured albums as the list scrolls, by genre, and its playlists and purchases", async () => {
    await player.openView(page, "qobuz");
    const grid = page.locator("#service-list");
    await grid.locator(".card").first().waitFor({ timeout: HANG_BOUND });
    assert(await page.locator("[data-route=qobuz]").isVisible(), "no Qobuz entry in the sidebar");
    const first = await grid.locator(".card").count();
    assert(first === 40, `${first} albums on the first page`);
    assert(/240 albums/.test(await page.locator(".list-count").innerText()), await page.locator(".list-count").innerText());
    await grid.locator(".card").last().scrollIntoViewIfNeeded();
    await until("a second page", async () => (await grid.locator(".card").count()) >= 80);
    const names = await cardNames("#service-list");
    assert(names[0] === "Featured Album 1" && names[40] === "Featured Album 41" && new Set(names).size === names.length,
      `pages out of order: ${names.slice(0, 3).join(", ")} … ${names.slice(39, 42).join(", ")}`);
    await shot("qobuz-new-releases");

    await page.locator(".genre-chips .chip", { hasText: "Jazz" }).click();
    await page.locator(".genre-chips .chip.on", { hasText: "Jazz" }).waitFor();
    await grid.locator(".card").first().waitFor();

    await page.locator(".list-tabs .chip", { hasText: "Playlists" }).click();
    await page.locator("#service-list .card .title", { hasText: "Featured Playlist 1" }).first().waitFor({ timeout: HANG_BOUND });
    assert(/130 playlists/.test(await page.locator(".list-count").innerText()), await page.locator(".list-count").innerText());

    await page.locator(".list-tabs .chip", { hasText: "Purchased tracks" }).click();
    await page.locator("#service-list .track-row .t-title", { hasText: "Tidewater" }).waitFor({ timeout: HANG_BOUND });
    await shot("qobuz-purchased-tracks");
  });

  await step("A Qobuz album opens with its tracks and plays", async () => {
    await page.goto(`${player.base}/#/qobuz/64`);
    await page.locator("#service-list .card").first().click();
    await page.locator("#album-tracks .track-row").first().waitFor({ timeout: HANG_BOUND });
    const titles = await page.locator("#album-tracks .t-title").allInnerTexts();
    assert(titles.includes("Aurora Overture"), `album tracks: ${titles.join(", ")}`);
    const marked = await page.locator(".nav-item.active").evaluateAll((items) => items.map((item) => item.dataset.route));
    assert(marked.length === 1 && marked[0] === "qobuz", `the sidebar marks ${marked.join(", ")} on a Qobuz album`);
    await page.locator("#play-album").click();
    await until("the player playing the album", async () => {
      const state = (await player.get("getHeartbeat")).body?.playState;
      return state && state.playState === 2 && state.currentTrackName === "Aurora Overture" && state.playPosition > 1 ? state : null;
    }, HANG_BOUND);
    await shot("qobuz-album-playing");
  });

  await step("A Qobuz track the catalogue calls 24/96 but the service delivers as CD shows 44.1 kHz / 16 bit in the bar and on Now playing", async () => {
    const shown = async (selector) => page.locator(selector).innerText().catch(() => "");
    await until("the delivered format in the bar", async () => /^44\.1 kHz \/ 16 bit · FLAC/.test(await shown("#rate-source")), HANG_BOUND)
      .catch(async () => { throw new Error(`the bar says "${await shown("#rate-source")}"`); });
    await page.goto(`${player.base}/#/now`);
    await until("the delivered format on Now playing", async () => /^44\.1 kHz \/ 16 bit · FLAC$/.test(await shown("#spec-source b")), HANG_BOUND)
      .catch(async () => { throw new Error(`Now playing says "${await shown("#spec-source b")}"`); });
    await shot("qobuz-now-playing");
  });

  await step("A Qobuz track the service withholds is skipped with a message and History lists only what was heard", async () => {
    await openQuietHarbour();
    const withheld = page.locator("#album-tracks .track-row[data-id]", { hasText: "Withheld Song" });
    await withheld.waitFor({ timeout: 30000 });
    const before = await errorsSaid();
    await withheld.dblclick();
    await errorSaid("\"Withheld Song\" cannot be played: Qobuz did not deliver it", before, 30000);
    await shot("qobuz-withheld-skipped");
    // The bar stays on the track the player stopped on, saying it failed, with
    // nothing loaded (it showed the track at 0:00 as if it were ready).
    await until("the bar to say the track failed", async () =>
      /cannot be played/.test(await page.locator("#player-msg").innerText().catch(() => "")), 30000);
    const loadedWidth = await page.locator("#progress .loaded").evaluate((node) => node.style.width);
    assert(loadedWidth === "0%", `the bar shows ${loadedWidth} loaded after the failed stream`);

    // The withheld track is the album's last: the player stopped on it. Play
    // pressed in the bar tries it again and says again why it cannot play (it
    // was passed over without a word).
    await page.evaluate(() => document.querySelectorAll(".toast").forEach((toast) => toast.remove()));
    const beforePlay = await errorsSaid();
    await page.locator("#play-button[aria-label='Play']").click({ timeout: HANG_BOUND });
    await errorSaid("\"Withheld Song\" cannot be played: Qobuz did not deliver it", beforePlay, 30000);

    await page.goto(`${player.base}/#/history`);
    await page.locator("#playlist-tracks .track-row[data-id]").first().waitFor({ timeout: 30000 });
    const listed = await page.locator("#playlist-tracks .track-row[data-id] .t-title").allInnerTexts();
    assert(listed.includes("Aurora Overture") && !listed.includes("Withheld Song"), `History lists ${listed.join(", ")}`);
  });

  await step("Tidal asks for a sign-in, takes it, and pages its lists", async () => {
    await page.goto(`${player.base}/#/tidal`);
    await page.locator("#signin-user").waitFor({ timeout: HANG_BOUND });
    await shot("tidal-sign-in");
    // Signed out, the service's page leaves no account behind: an album opened
    // next in the same page still opens.
    await page.goto(`${player.base}/#/albums`);
    await page.locator("#album-grid .card", { hasText: "Four Winds" }).click();
    await page.locator("#album-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    await page.goto(`${player.base}/#/tidal`);
    await page.locator("#signin-user").waitFor({ timeout: HANG_BOUND });
    await page.fill("#signin-user", "listener@example.com");
    // An answer of Tidal's that cannot be read is said so, not taken for a
    // wrong password (it read "did not accept this user name and password").
    await tell("tidal signin html");
    await page.fill("#signin-password", "secret");
    await page.click("#signin");
    await page.locator(".signin-error").waitFor({ state: "visible", timeout: HANG_BOUND });
    const unreadSaid = await page.locator(".signin-error").innerText();
    assert(/answer could not be read/.test(unreadSaid) && !/did not accept/.test(unreadSaid), `an unreadable sign-in answer reads: ${unreadSaid}`);
    await shot("tidal-sign-in-unreadable");
    await tell("tidal signin answer");
    // Tidal not answering at all (nothing listens at its address) is said so
    // too: it read "did not accept this user name and password".
    await tell("tidal refuse");
    try {
      await page.click("#signin");
      await page.locator(".signin-error", { hasText: "did not answer" }).waitFor({ state: "visible", timeout: HANG_BOUND })
        .catch(async () => { throw new Error(`a sign-in Tidal did not answer reads: ${await page.locator(".signin-error").innerText()}`); });
      const unansweredSaid = await page.locator(".signin-error").innerText();
      assert(/try again once Tidal is back/i.test(unansweredSaid) && !/did not accept/.test(unansweredSaid), `a sign-in Tidal did not answer reads: ${unansweredSaid}`);
      await shot("tidal-sign-in-unanswered");
    } finally {
      await tell("tidal answer");
    }
    await page.fill("#signin-password", "wrong");
    await page.click("#signin");
    await page.locator(".signin-error", { hasText: "did not accept" }).waitFor({ state: "visible", timeout: HANG_BOUND });
    await page.fill("#signin-password", "secret");
    await page.click("#signin");
    await page.locator("#service-list .card").first().waitFor({ timeout: HANG_BOUND });
    const albums = await cardNames("#service-list");
    assert(albums.length === 10 && albums.every((name) => /^Album \d+ of /.test(name)), `Tidal new albums: ${albums.join(", ")}`);
    await shot("tidal-new-albums");

    await page.locator(".list-tabs .chip", { hasText: "Top tracks" }).click();
    await page.locator("#service-list .track-row:not(.head)").first().waitFor({ timeout: HANG_BOUND });
    assert((await page.locator("#service-list .track-row:not(.head)").count()) === 20, "Tidal top tracks");
  });

  await step("A Tidal lossless track that plays shows its format, FLAC 16 bit, in the bar and on Now playing", async () => {
    await page.goto(`${player.base}/#/tidal`);
    await page.locator("#service-list .card").first().click();
    await page.locator("#album-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    await page.locator("#play-album").click();
    const shown = async (selector) => page.locator(selector).innerText().catch(() => "");
    await until("the track playing", async () => (await player.get("getHeartbeat")).body?.playState?.playState === 2, HANG_BOUND);
    await until("the format in the bar", async () => /44\.1 kHz \/ 16 bit · FLAC/.test(await shown("#rate-source")), HANG_BOUND)
      .catch(async () => { throw new Error(`the bar says "${await shown("#rate-source")}"`); });
    await page.goto(`${player.base}/#/now`);
    await until("the format on Now playing", async () => /16 bit · FLAC/.test(await shown("#spec-source")), HANG_BOUND)
      .catch(async () => { throw new Error(`Now playing says "${await shown("#spec-source")}"`); });
    await shot("tidal-now-playing");
    await player.get("setPlayState?state=0");
  });

  await step("Each service's stream quality is picked on its page and kept by the player", async () => {
    const stored = async () => (await player.get("getOptions")).body || {};
    const before = await stored();
    const cases = [
      { service: "tidal", name: "Tidal", option: "tidalQuality", pick: "HIGH" },
      { service: "qobuz", name: "Qobuz", option: "qobuzQuality", pick: "CD_441" },
    ];
    try {
      for (const { service, name, option, pick } of cases) {
        await page.goto(`${player.base}/#/${service}`);
        const quality = page.getByRole("combobox", { name: `${name} stream quality` });
        await quality.waitFor({ timeout: HANG_BOUND });
        assert(await quality.inputValue() === before[option], `${name}'s page shows ${await quality.inputValue()}, the player holds ${before[option]}`);
        await quality.selectOption(pick);
        await until(`${name}'s quality kept`, async () => (await stored())[option] === pick, HANG_BOUND);
        await page.locator(".toast", { hasText: `${name} stream quality` }).waitFor({ timeout: HANG_BOUND });
        await shot(`${service}-quality`);
        await page.reload();
        await quality.waitFor({ timeout: HANG_BOUND });
        assert(await quality.inputValue() === pick, `${name}'s page opens again on ${await quality.inputValue()}`);
      }
      const other = await stored();
      assert(other.upSample === before.upSample && other.remoteEnabled === before.remoteEnabled && other.dsdGain === before.dsdGain,
        `the other options changed: ${JSON.stringify(before)} -> ${JSON.stringify(other)}`);
    } finally {
      // The steps after this one stream at the qualities the services gave.
      await page.evaluate(async (qualities) => (await import("/js/api.js")).changeOptions(qualities),
        { tidalQuality: before.tidalQuality, qobuzQuality: before.qobuzQuality });
    }
  });

  await step("Right after signing in, what a Tidal search finds says whether it is a favourite: the track's menu, the artist's and the album's pages", async () => {
    await page.goto(`${player.base}/#/search/mara`);
    await page.locator("#search-sources button", { hasText: "Tidal" }).click();
    const favouriteTrack = page.locator("#search-tracks .track-row", { hasText: "Song 1 (Album 2 of Mara Velde)" });
    await favouriteTrack.waitFor({ timeout: HANG_BOUND });
    const offered = await menuOf(favouriteTrack);
    assert(offered.includes("Remove from favourites"), `the menu of a favourite track offers ${offered.join(", ")}`);
    await page.keyboard.press("Escape");
    // Each page opened from the results, and what its heart says.
    const hearts = [["#search-artists", "Mara Velde", "#favourite-artist", "true"],
      ["#search-albums", "Album 2 of Mara Velde", "#favourite-album", "true"],
      ["#search-albums", "Album 7 of Mara Velde", "#favourite-album", "false"]];
    for (const [section, name, heart, pressed] of hearts) {
      await page.goto(`${player.base}/#/search/mara`);
      await page.locator(`${section} .card`, { hasText: name }).click();
      await page.locator(heart).waitFor({ timeout: HANG_BOUND });
      const said = await page.locator(heart).getAttribute("aria-pressed");
      assert(said === pressed, `the page of "${name}" shows the heart ${said === "true" ? "on" : "off"}`);
    }
    await shot("tidal-search-favourite");
  });

  await step("Tidal's playlists hold the favourite ones; a track added to a playlist never opened joins its tracks, and its removal reaches the service", async () => {
    await page.goto(`${player.base}/#/playlists`);
    await page.locator("#playlist-grid .card", { hasText: "Piano Focus" }).waitFor({ timeout: HANG_BOUND });
    await page.locator("#playlist-grid .card", { hasText: "My Road Trip" }).waitFor();
    await shot("tidal-playlists");

    // The track's menu offers the user's own Tidal playlist (not a favourite one
    // of someone else's); the toast's Undo takes the track out at the service.
    await page.goto(`${player.base}/#/tidal`);
    await page.locator("#service-list .card").first().click();
    const rows = page.locator("#album-tracks .track-row[data-id]");
    await rows.nth(5).waitFor({ timeout: HANG_BOUND });
    const titleOf = async (index) => rows.nth(index).locator(".t-title").innerText();
    const undone = await titleOf(4), kept = await titleOf(5);
    const addFromMenu = async (index) => {
      await rows.nth(index).hover();
      await rows.nth(index).locator(".t-more").click();
      // The menu opens once the player has said which playlists there are.
      await page.locator(".menu button[role=menuitem]", { hasText: "New playlist" }).waitFor({ timeout: HANG_BOUND });
      const offered = await page.locator(".menu button[role=menuitem]").allInnerTexts();
      assert(offered.includes("My Road Trip") && !offered.includes("Piano Focus"),
        `the menu offers ${offered.join(", ")}`);
      await page.locator(".menu button[role=menuitem]", { hasText: "My Road Trip" }).click();
    };
    const playlistTitles = async () => {
      await page.goto(`${player.base}/#/playlists`);
      await page.locator("#playlist-grid .card", { hasText: "My Road Trip" }).click();
      await page.locator("#playlist-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
      return page.locator("#playlist-tracks .track-row[data-id] .t-title").allInnerTexts();
    };

    await addFromMenu(4);
    // Each add's own toast, by its track: an earlier one may still be shown.
    const addedToastOf = (title) => page.locator(".toasts > *", { hasText: `Added “${title}” to My Road Trip` }).last();
    const toastBox = addedToastOf(undone);
    await toastBox.waitFor({ timeout: HANG_BOUND });
    assert(!/FAILED|handle[A-Z]/.test(await toastBox.innerText()), `the toast says ${await toastBox.innerText()}`);
    await toastBox.getByRole("button", { name: "Undo" }).click();
    let titles = [];
    await until("the undone track out of the playlist", async () => {
      titles = await playlistTitles();
      return titles.length === 3 && !titles.includes(undone);
    });

    await page.goto(`${player.base}/#/tidal`);
    await page.locator("#service-list .card").first().click();
    await rows.nth(5).waitFor({ timeout: HANG_BOUND });
    await addFromMenu(5);
    await addedToastOf(kept).waitFor({ timeout: HANG_BOUND });
    await until("the added track beside the playlist's others", async () => {
      titles = await playlistTitles();
      return titles.length === 4 && titles[3] === kept;
    });
    await shot("tidal-playlist-added");

    // An undo that Tidal does not take says that Tidal refused it (not the
    // player), and that the track is still in the playlist, as it is.
    await page.goto(`${player.base}/#/tidal`);
    await page.locator("#service-list .card").first().click();
    await rows.nth(6).waitFor({ timeout: HANG_BOUND });
    const refused = await titleOf(6);
    await addFromMenu(6);
    const addedToast = addedToastOf(refused);
    await addedToast.waitFor({ timeout: HANG_BOUND });
    await tell("tidal refuse");
    try {
      await addedToast.getByRole("button", { name: "Undo" }).click();
      const said = page.locator(".toasts > *", { hasText: `“${refused}” is still in My Road Trip` }).last();
      await said.waitFor({ timeout: HANG_BOUND });
      const text = await said.innerText();
      assert(/Tidal refused/.test(text) && text.includes(refused), `the undo's refusal says ${text}`);
    } finally {
      await tell("tidal answer");
    }
    await until("the track whose removal Tidal refused still in the playlist", async () => {
      titles = await playlistTitles();
      return titles.length === 5 && titles[4] === refused;
    });
  });

  // A change reported by the heartbeat (the playlist's track just added) draws
  // the Playlists grid again, and a Tidal page draws its list again as its
  // answer arrives: a card pressed just before and let go just after opens all
  // the same, in the merged library and on Tidal's own page, also while the
  // page still waits for its new list.
  await step("A Tidal playlist card pressed as its grid is drawn again opens when the press is let go", async () => {
    const tidalPlaylists = (url) => url.pathname === "/getLibrary" && url.searchParams.get("id") === "3";
    for (const [where, grid, name, held] of [["#/playlists", "#playlist-grid", "My Road Trip"], ["#/tidal/3", "#service-list", ""],
      ["#/tidal/3", "#service-list", "", tidalPlaylists]]) {
      await page.goto(`${player.base}/${where}`);
      const card = page.locator(`${grid} .card`, { hasText: name }).first();
      await card.waitFor({ timeout: HANG_BOUND });
      const opens = await card.getAttribute("href");
      await pressWhileRedrawn(page, card, { held });
      const how = `on ${where}${held ? " with its new list not yet come" : ""}`;
      await until(`the playlist of the card pressed ${how} open`, async () => await hashOf() === opens, HANG_BOUND)
        .catch(async (error) => { throw new Error(`${error.message}: the page is at ${await hashOf()}, not ${opens}`); });
      await page.locator("#playlist-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    }
  });

  await step("A Tidal playlist made from a Tidal track's menu is deleted at Tidal by the toast's Undo, or the undo says why not", async () => {
    // Makes a playlist from the menu of a Tidal album's track and waits for
    // the toast that offers to undo it.
    const makeFromMenu = async (name) => {
      await page.goto(`${player.base}/#/tidal`);
      await page.locator("#service-list .card").first().click();
      const row = page.locator("#album-tracks .track-row[data-id]").nth(2);
      await row.waitFor({ timeout: HANG_BOUND });
      await row.hover();
      await row.locator(".t-more").click();
      await page.locator(".menu button[role=menuitem]", { hasText: "New playlist" }).click({ timeout: HANG_BOUND });
      await page.locator(".overlay input").fill(name);
      await page.locator(".overlay .btn-primary", { hasText: "Create" }).click();
      const made = page.locator(".toasts > *", { hasText: `Created “${name}”` }).last();
      await made.waitFor({ timeout: HANG_BOUND });
      return made;
    };
    // Whether the player lists a Tidal playlist of that name.
    const listed = async (name) => {
      const reply = await player.get("getLibrary?id=44&index=0&count=-1&sortBy=2&reverseSort=0&etag=&filter=all");
      return (reply.body?.tracks || []).some((list) => list.name === name && list.libraryLocation === "tidal");
    };

    const made = await makeFromMenu("Night Run");
    assert(await listed("Night Run"), "the new Tidal playlist is not listed");
    await made.getByRole("button", { name: "Undo" }).click();
    const undone = page.locator(".toasts > *", { hasText: "Night Run" }).last();
    await until("the undo's word", async () => /Deleted|Could not/.test(await undone.innerText().catch(() => "")), HANG_BOUND);
    const said = await undone.innerText();
    assert(/Deleted “Night Run” from your Tidal playlists/.test(said), `the undo says ${said}`);
    await until("the playlist gone from the Playlists page", async () => !(await listed("Night Run")), HANG_BOUND);
    await shot("tidal-created-playlist-undone");

    // Tidal refusing the deletion: the undo says so, and not that an item was not found.
    const refusedMade = await makeFromMenu("Night Run Again");
    await tell("tidal refuse");
    try {
      await refusedMade.getByRole("button", { name: "Undo" }).click();
      // This playlist's own word: the last step's refused undo may still be shown.
      const refusal = page.locator(".toasts > *", { hasText: "Could not undo" }).filter({ hasText: "Night Run Again" }).last();
      await refusal.waitFor({ timeout: HANG_BOUND });
      const text = await refusal.innerText();
      assert(/Tidal refused it or did not answer/.test(text) && /Night Run Again/.test(text) && !/not found/i.test(text), `the undo says ${text}`);
    } finally {
      await tell("tidal answer");
    }
  });

  await step("Tracks Tidal gives no stream for are each said once, the last saying that playback stopped", async () => {
    await page.goto("about:blank");
    await page.goto(`${player.base}/#/tidal`);
    await page.locator("#service-list .card").first().click();
    const rows = page.locator("#album-tracks .track-row[data-id]");
    await rows.nth(4).waitFor({ timeout: HANG_BOUND });
    const count = await rows.count();
    const failing = await Promise.all([4, 3, 2, 1].map((back) => rows.nth(count - back).locator(".t-title").innerText()));
    // Every toast the page shows from here on, kept to be read at the end.
    await page.evaluate(() => {
      window.toastsShown = [];
      new MutationObserver((changes) => changes.forEach((change) => change.addedNodes.forEach((node) => {
        if (node.classList?.contains("toast")) window.toastsShown.push(node);
      }))).observe(document.body, { childList: true, subtree: true });
    });
    await tell("tidal refuse");
    try {
      await rows.nth(count - 4).dblclick();
      const said = async () => page.evaluate(() => window.toastsShown.map((node) => node.textContent).join("\n"));
      const last = failing[failing.length - 1];
      await until("the message of the last track", async () => (await said()).includes(`"${last}" cannot be played`), HANG_BOUND);
      await until("the player stopped", async () => (await player.get("getHeartbeat")).body?.playState?.playState !== 2, HANG_BOUND);
      await page.waitForTimeout(1500);
      const text = await said();
      for (const title of failing) {
        const times = text.split(`"${title}" cannot be played`).length - 1;
        assert(times === 1, `"${title}" was said ${times} times in: ${text}`);
      }
      // What the message of a track says the player did: the first ending after its name.
      const ending = (title) => {
        const from = text.indexOf(`"${title}" cannot be played`);
        const ends = ["It was skipped.", "Playback stopped."].map((words) => [text.indexOf(words, from), words]).filter(([at]) => at >= 0);
        return ends.sort((a, b) => a[0] - b[0])[0]?.[1].slice(0, -1);
      };
      assert(failing.slice(0, -1).every((title) => ending(title) === "It was skipped") && ending(last) === "Playback stopped",
        `the messages: ${text}`);
      await shot("tidal-streams-refused");
    } finally {
      await tell("tidal answer");
    }
  });

  await step("A favourite Tidal artist's page shows its biography and top tracks", async () => {
    await page.goto(`${player.base}/#/artists`);
    await page.locator(".card", { hasText: "Mara Velde" }).first().click();
    await page.locator("#artist-bio").waitFor({ timeout: HANG_BOUND });
    assert(/A band from nowhere\./.test(await page.locator("#artist-bio").innerText()), await page.locator("#artist-bio").innerText());
    await page.locator("#artist-top-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    await shot("tidal-artist");
  });

  await step("The albums merge this computer's with the Tidal and Qobuz favourites, and one source can be picked", async () => {
    await page.goto(`${player.base}/#/albums`);
    await page.locator("#album-grid .card").first().waitFor({ timeout: HANG_BOUND });
    const all = await cardNames("#album-grid");
    for (const name of ["Northern Lights", "Four Winds", "Album 2 of Mara Velde", "Album 5 of Ivo & Co"]) {
      assert(all.includes(name), `"${name}" missing from the merged albums: ${all.join(", ")}`);
    }
    // The same album from two places shows as two cards, each saying where it comes from.
    const tags = async (name) => page.locator("#album-grid .card", { has: page.locator(".title", { hasText: name }) }).locator(".source-tag").allInnerTexts();
    // The grid is drawn again when the library changes (a track played goes
    // into the history): the marks are read until one drawing shows them all.
    let marks = "";
    await until("every card marked with its source", async () => {
      const northern = (await tags("Northern Lights")).sort().join(",");
      const tidal = (await tags("Album 2 of Mara Velde")).join(",");
      const unmarked = (await page.locator("#album-grid .card").count()) - (await page.locator("#album-grid .card .source-tag").count());
      marks = `"Northern Lights" cards say ${northern || "nothing"}, the Tidal favourite says ${tidal || "nothing"}, ${unmarked} cards unmarked`;
      return northern === "Qobuz,This computer" && tidal === "Tidal" && unmarked === 0;
    }).catch(() => { throw new Error(marks); });
    await shot("albums-merged");
    await page.locator("#album-sources button", { hasText: "Tidal" }).click();
    await until("the Tidal favourites alone", async () => {
      const names = await cardNames("#album-grid");
      return names.length === 2 && names.every((name) => / of /.test(name));
    });
    await page.locator("#album-sources button", { hasText: "This computer" }).click();
    await until("this computer's albums alone", async () => (await cardNames("#album-grid")).length === 3);
    await page.locator("#album-sources button", { hasText: "All" }).click();
  });

  // The Artists page as drawn: its count, and each card's name and source tag.
  const artistsShown = async () => {
    await page.goto("about:blank");
    await page.goto(`${player.base}/#/artists`);
    await page.locator("#artist-grid .card").first().waitFor({ timeout: HANG_BOUND });
    const count = (await page.locator(".view-head .sub").innerText()).trim();
    const cards = await page.locator("#artist-grid .card").evaluateAll((nodes) => nodes.map((card) =>
      `${card.querySelector(".title")?.textContent.trim()} [${card.querySelector(".source-tag")?.textContent.trim() || "no source"}]`));
    return { count, cards };
  };
  const countsItsCards = ({ count, cards }) => count === `${cards.length} artist${cards.length === 1 ? "" : "s"}`;

  await step("The artists merge this computer's with the Tidal and Qobuz favourites, each card saying where it comes from, under the number of cards", async () => {
    const shown = await artistsShown();
    const sources = new Set(shown.cards.map((card) => card.replace(/^.* \[(.*)\]$/, "$1")));
    assert(countsItsCards(shown), `"${shown.count}" above ${shown.cards.length} cards: ${shown.cards.join(", ")}`);
    assert(!sources.has("no source") && sources.has("This computer") && sources.size > 1,
      `the cards say ${shown.cards.join(", ")}`);
    await shot("artists-merged");
  });

  await step("Tidal and Qobuz items become favourites and stop being ones from where they are shown, and a refused removal says so", async () => {
    const toastSaying = (text) => page.locator(".toast", { hasText: text }).first().waitFor({ timeout: HANG_BOUND });
    const trackMenu = async (title) => {
      await page.locator("#album-tracks .track-row", { hasText: title }).locator(".t-more").click();
      // The menu opens once the playlists it offers are known.
      await page.locator(".menu button").first().waitFor({ timeout: HANG_BOUND });
      return page.locator(".menu");
    };
    const tidalAlbums = async () => {
      await page.goto("about:blank");
      await page.goto(`${player.base}/#/albums`);
      await page.locator("#album-sources button", { hasText: "Tidal" }).click();
      await page.locator("#album-grid .card").first().waitFor({ timeout: HANG_BOUND });
      return cardNames("#album-grid");
    };

    // An album of Tidal's new albums, opened from its card.
    await page.goto(`${player.base}/#/tidal/2`);
    const card = page.locator("#service-list .card").first();
    await card.waitFor({ timeout: HANG_BOUND });
    const albumName = (await card.locator(".title").innerText()).trim();
    await card.click();
    await page.locator("#album-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    const albumUrl = page.url();
    const title = (await page.locator("#album-tracks .track-row[data-id] .t-title").first().innerText()).trim();

    // A track of the album page: added, then removed from the same page.
    await (await trackMenu(title)).locator("button", { hasText: "Add to favourites" }).click();
    await toastSaying(`Added “${title}” to your Tidal favourites`);
    await page.reload();
    await page.locator("#album-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    await (await trackMenu(title)).locator("button", { hasText: "Remove from favourites" }).click();
    await toastSaying(`Removed “${title}” from your Tidal favourites`);
    await page.reload();
    await page.locator("#album-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    assert(await (await trackMenu(title)).locator("button", { hasText: "Add to favourites" }).count() === 1, "the removed track is still shown as a favourite");
    await page.keyboard.press("Escape");

    // The album itself, with the button of its page; the Tidal favourites follow.
    const before = await tidalAlbums();
    assert(!before.includes(albumName), `"${albumName}" is a favourite already`);
    await page.goto("about:blank");
    await page.goto(albumUrl);
    await page.locator("#favourite-album").waitFor({ timeout: HANG_BOUND });
    assert((await page.locator("#favourite-album").getAttribute("aria-pressed")) === "false", "the album shows as a favourite");
    await page.locator("#favourite-album").click();
    await page.locator('#favourite-album[aria-pressed="true"]').waitFor({ timeout: HANG_BOUND });
    await shot("favourite-album");
    await until("the album among the Tidal favourites", async () => (await tidalAlbums()).includes(albumName), HANG_BOUND);
    // Opened from the favourites, the album leaves the library with them.
    await page.locator("#album-grid .card", { hasText: albumName }).click();
    await page.locator('#favourite-album[aria-pressed="true"]').waitFor({ timeout: HANG_BOUND });
    await page.locator("#favourite-album").click();
    await toastSaying(`Removed “${albumName}” from your Tidal favourites`);
    await page.locator(".state h2", { hasText: "This album is not in your library any more" }).waitFor({ timeout: HANG_BOUND });
    await until("the album gone from the Tidal favourites", async () => !(await tidalAlbums()).includes(albumName), HANG_BOUND);

    // A removal the service refuses (another device removed the favourite
    // first) fails with a message in words, not a success.
    await page.goto("about:blank");
    await page.goto(albumUrl);
    await page.locator("#album-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    await (await trackMenu(title)).locator("button", { hasText: "Add to favourites" }).click();
    await toastSaying(`Added “${title}” to your Tidal favourites`);
    await page.reload();
    await page.locator("#album-tracks .track-row[data-id]").first().waitFor({ timeout: HANG_BOUND });
    const trackId = (await page.locator("#album-tracks .track-row", { hasText: title }).getAttribute("data-id")).split(":")[0];
    const menuOpen = await trackMenu(title);
    const elsewhere = await page.evaluate(async (id) => (await fetch(`/deleteItem?uuid=29&id=${id}&removeFromComputer=false`)).status, trackId);
    assert(elsewhere === 200, `removing the favourite elsewhere answered ${elsewhere}`);
    await menuOpen.locator("button", { hasText: "Remove from favourites" }).click();
    const refused = page.locator(".toast.error").first();
    await refused.waitFor({ timeout: HANG_BOUND });
    const said = await refused.innerText();
    assert(/Could not remove .* from your Tidal favourites/.test(said) && !/handle|FAILED/i.test(said), `the refusal said "${said}"`);
    await shot("favourite-refused");

    // An artist and a playlist found by a Tidal search and an artist found at
    // Qobuz: the heart of each page adds the item and takes it away again, and
    // the page opened anew says so.
    const hearts = [["Tidal", "ostinato", "#search-artists", "Ostinato Trio", "#favourite-artist"],
      ["Tidal", "jazz", "#search-playlists", "Late Night Jazz", "#favourite-playlist"],
      ["Qobuz", "brekke", "#search-artists", "Jonas Brekke", "#favourite-artist"]];
    for (const [source, term, section, name, heart] of hearts) {
      const open = async () => {
        await page.goto("about:blank");
        await page.goto(`${player.base}/#/search/${term}`);
        await page.locator("#search-sources button", { hasText: source }).click();
        await page.locator(`${section} .card`, { hasText: name }).click();
        await page.locator(heart).waitFor({ timeout: HANG_BOUND }).catch(() => { throw new Error(`the page of "${name}" has no heart`); });
        return page.locator(heart).getAttribute("aria-pressed");
      };
      const first = await open();
      for (const pressed of first === "true" ? ["false", "true"] : ["true", "false"]) {
        await page.locator(heart).click();
        await toastSaying(pressed === "true" ? `Added “${name}”` : `Removed “${name}”`);
        const said = await open();
        assert(said === pressed, `"${name}" opened anew shows the heart ${said === "true" ? "on" : "off"}`);
      }
    }

    // Qobuz: a favourite track of a featured album shows as one, stops being
    // one and becomes one again, and the favourite album is removed from its page.
    await page.goto(`${player.base}/#/qobuz/64`);
    await page.locator("#service-list .card").first().click();
    await page.locator("#album-tracks .track-row", { hasText: "Aurora Overture" }).waitFor({ timeout: HANG_BOUND });
    await (await trackMenu("Aurora Overture")).locator("button", { hasText: "Remove from favourites" }).click();
    await toastSaying("Removed “Aurora Overture” from your Qobuz favourites");
    await page.reload();
    await page.locator("#album-tracks .track-row", { hasText: "Aurora Overture" }).waitFor({ timeout: HANG_BOUND });
    await (await trackMenu("Aurora Overture")).locator("button", { hasText: "Add to favourites" }).click();
    await toastSaying("Added “Aurora Overture” to your Qobuz favourites");
    await page.goto(`${player.base}/#/albums`);
    await page.locator("#album-sources button", { hasText: "Qobuz" }).click();
    await page.locator("#album-grid .card", { hasText: "Northern Lights" }).click();
    await page.locator('#favourite-album[aria-pressed="true"]').waitFor({ timeout: HANG_BOUND });
    await page.locator("#favourite-album").click();
    await toastSaying("Removed “Northern Lights” from your Qobuz favourites");
    await page.locator(".state h2", { hasText: "This album is not in your library any more" }).waitFor({ timeout: HANG_BOUND });
  });

  await step("Search looks in the library, in Tidal and in Qobuz", async () => {
    await page.goto(`${player.base}/#/albums`);
    await page.fill(".search input", "harbour");
    await page.waitForURL(/#\/search\/harbour$/);
    await page.locator("#search-sources").waitFor({ timeout: HANG_BOUND });
    await page.locator("#search-sources button", { hasText: "Qobuz" }).click();
    await page.locator("#search-albums .card .title", { hasText: "Quiet Harbour" }).waitFor({ timeout: HANG_BOUND });
    await shot("search-qobuz");

    await page.fill(".search input", "mara");
    await page.waitForURL(/#\/search\/mara$/);
    await page.locator("#search-sources button", { hasText: "Tidal" }).click();
    await page.locator("#search-artists .card", { hasText: "Mara Velde" }).waitFor({ timeout: HANG_BOUND });
    await page.locator("#search-albums .card").first().waitFor();
    await shot("search-tidal");

    // A Qobuz track found offers the heart in its menu.
    await page.locator("#search-sources button", { hasText: "Qobuz" }).click();
    await page.fill(".search input", "aurora");
    await page.waitForURL(/#\/search\/aurora$/);
    const found = page.locator("#search-tracks .track-row", { hasText: "Aurora Overture" });
    await found.waitFor({ timeout: HANG_BOUND });
    const offered = await menuOf(found);
    assert(offered.some((label) => /favourites/.test(label)), `the menu of a Qobuz track found offers ${offered.join(", ")}`);
    await page.keyboard.press("Escape");

    // A Tidal favourite album found in the library opens with its tracks.
    await page.locator("#search-sources button", { hasText: "Library" }).click();
    await page.fill(".search input", "mara");
    await page.waitForURL(/#\/search\/mara$/);
    await page.locator("#search-albums .card", { hasText: "Album 2 of Mara Velde" }).click();
    await page.locator("#album-tracks .track-row[data-id], .state h2").first().waitFor({ timeout: HANG_BOUND });
    assert(await page.locator("#album-tracks .track-row[data-id]").count() === 10,
      `the favourite album found in the library shows ${await page.locator(".state h2, #album-tracks").first().innerText()}`);

    await page.goto(`${player.base}/#/albums`);
    await page.fill(".search input", "coastline");
    await page.waitForURL(/#\/search\/coastline$/);
    await page.locator("#search-tracks .t-title", { hasText: "Coastline" }).waitFor({ timeout: HANG_BOUND });

    // A search page opened anew offers every source, also when the player
    // names its services after the page began to search.
    let searched = null;
    const searchAsked = new Promise((resolve) => { searched = resolve; });
    const onRequest = (request) => { if (/\/search\?/.test(request.url())) searched(); };
    page.on("request", onRequest);
    await page.route("**/getAppConfig", async (route) => {
      await Promise.race([searchAsked, new Promise((resolve) => setTimeout(resolve, 3000))]);
      await route.continue();
    });
    await page.goto("about:blank");
    await page.goto(`${player.base}/#/search/harbour`);
    await page.locator("#search-artists, #search-albums, #search-tracks, #search-playlists, .state h2").first().waitFor({ timeout: HANG_BOUND });
    const sources = await page.locator("#search-sources button").allInnerTexts();
    await page.unroute("**/getAppConfig");
    page.off("request", onRequest);
    assert(sources.join(",") === "Library,Tidal,Qobuz", `a search opened anew offers ${sources.join(", ") || "no sources"}`);
  });

  await step("A sign-in, a browse of every list and the searches signed in once to each service", async () => {
    const counts = [...fakeOutput().matchAll(/logins tidal (\d+) qobuz (\d+)/g)].pop();
    assert(counts, "the fakes reported no logins");
    // Tidal: the one answered with a page, the refused password and the good
    // one; Qobuz: the stored account.
    assert(counts[1] === "3" && counts[2] === "1", `logins: Tidal ${counts[1]}, Qobuz ${counts[2]}`);
  });

  // What a merged view lists, and the notice above it, once the view is drawn.
  const listed = async (view) => {
    await page.goto("about:blank");
    await page.goto(`${player.base}/#/${view}`);
    const items = { tracks: "#track-list .track-row .t-title", artists: "#artist-grid .card .title", playlists: "#playlist-grid .card .title" }[view];
    await page.locator(items).first().waitFor({ timeout: HANG_BOUND });
    const names = (await page.locator(items).allInnerTexts()).map((name) => name.trim()).sort();
    const notice = await page.locator("#partial-notice").count() ? (await page.locator("#partial-notice").innerText()).trim() : "";
    return { names, notice };
  };
  const mergedViews = ["tracks", "artists", "playlists"];

  await step("With one service refusing connections, the merged views keep the other's and what the library held, and name it", async () => {
    const before = {};
    for (const view of mergedViews) {
      before[view] = await listed(view);
      assert(!before[view].notice, `${view} says "${before[view].notice}" with both services answering`);
    }
    for (const down of ["tidal", "qobuz"]) {
      const name = down === "tidal" ? "Tidal" : "Qobuz";
      await tell(`${down} refuse`);
      for (const view of mergedViews) {
        const now = await listed(view);
        assert(now.names.join("|") === before[view].names.join("|"),
          `with ${name} refusing, ${view} lists ${now.names.join(", ")} instead of ${before[view].names.join(", ")}`);
        assert(now.notice.startsWith(`${name} did not answer`), `with ${name} refusing, ${view} says "${now.notice}"`);
      }
      await shot(`${down}-refusing`);
      await tell(`${down} answer`);
    }
  });

  await step("A Qobuz playlist whose tracks were never fetched, opened while Qobuz refuses, says Qobuz did not answer", async () => {
    await page.goto(`${player.base}/#/qobuz/65`);
    await page.locator("#service-list .card").nth(6).waitFor({ timeout: HANG_BOUND });
    await tell("qobuz refuse");
    try {
      await page.locator("#service-list .card").nth(6).click();
      await page.locator(".state h2", { hasText: "Qobuz did not answer" }).waitFor({ timeout: HANG_BOUND });
      await shot("qobuz-album-unanswered");
    } finally {
      await tell("qobuz answer");
    }
  });

  await step("A Tidal search while Tidal refuses says Tidal did not answer, not to sign in", async () => {
    await tell("tidal refuse");
    try {
      await page.goto("about:blank");
      await page.goto(`${player.base}/#/search/harbour`);
      await page.locator("#search-sources button", { hasText: "Tidal" }).click();
      const said = page.locator(".state h2").first();
      await said.waitFor({ timeout: HANG_BOUND });
      const text = (await page.locator(".state").first().innerText()).trim();
      assert(/Tidal did not answer/.test(text) && !/Sign in/i.test(text), `the search says: ${text}`);
    } finally {
      await tell("tidal answer");
      await page.locator("#search-sources button", { hasText: "Library" }).click().catch(() => {});
    }
  });

  await step("A Tidal album never opened, opened while Tidal refuses, says Tidal did not answer", async () => {
    await page.goto("about:blank");
    await page.goto(`${player.base}/#/tidal/50`);
    await page.locator("#service-list .card").nth(3).waitFor({ timeout: HANG_BOUND });
    await tell("tidal refuse");
    try {
      await page.locator("#service-list .card").nth(3).click();
      await page.locator(".state h2", { hasText: "Tidal did not answer" }).waitFor({ timeout: HANG_BOUND })
        .catch(async () => { throw new Error(`the album page reads: ${await page.locator(".hero h1, .state h2, .state p").allInnerTexts()}`); });
      await shot("tidal-album-unanswered");
    } finally {
      await tell("tidal answer");
    }
  });

  await step("A slow service holds up no page of the other: it shows its items while the slow one has not answered", async () => {
    const other = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    other.on("pageerror", (error) => pageErrors.push(error.message));
    try {
      // Lists neither page has fetched before, so that each asks its service.
      for (const [slow, slowList, quick, quickList] of [["tidal", 6, "qobuz", 67], ["qobuz", 68, "tidal", 3]]) {
        await tell(`${slow} hold`);
        try {
          await page.goto("about:blank");
          await page.goto(`${player.base}/#/${slow}/${slowList}`);
          await other.goto(`${player.base}/#/${quick}/${quickList}`);
          await other.locator("#service-list .card").first().waitFor({ timeout: HANG_BOUND });
          const slowCards = await page.locator("#service-list .card").count();
          assert(slowCards === 0, `the ${slow} page showed ${slowCards} cards while its service held its answers`);
        } finally {
          await tell(`${slow} release`);
        }
        await page.locator("#service-list .card").first().waitFor({ timeout: HANG_BOUND });
      }
    } finally {
      await other.close();
    }
  });

  await step("A favourite playlist and artist removed on their own pages say they are not in the library any more", async () => {
    const items = [["playlists", "#playlist-grid", "Piano Focus", "#favourite-playlist", "playlist"],
      ["artists", "#artist-grid", "Glass Harbour", "#favourite-artist", "artist"]];
    for (const [view, grid, name, heart, what] of items) {
      await page.goto("about:blank");
      await page.goto(`${player.base}/#/${view}`);
      await page.locator(`${grid} .card`, { hasText: name }).click();
      await page.locator(`${heart}[aria-pressed="true"]`).waitFor({ timeout: HANG_BOUND });
      await page.locator(heart).click();
      await page.locator(".toast", { hasText: `Removed “${name}”` }).first().waitFor({ timeout: HANG_BOUND });
      await page.locator(".state h2", { hasText: `This ${what} is not in your library any more` }).waitFor({ timeout: HANG_BOUND })
        .catch(async () => { throw new Error(`the page of the removed ${what} reads: ${await page.locator(".hero h1, .state h2, .state p").allInnerTexts()}`); });
      await shot(`removed-${what}`);
    }
    // The artist page left: the Artists page counts the cards it shows, without the removed one.
    const shown = await artistsShown();
    assert(countsItsCards(shown) && !shown.cards.some((card) => card.startsWith("Glass Harbour [")),
      `after the removal, "${shown.count}" above ${shown.cards.length} cards: ${shown.cards.join(", ")}`);
  });

  await step("A bought concert downloads into the library, and its show no longer offers a download", async () => {
    await page.goto(`${player.base}/pages/downloads.html`);
    await page.locator("#login-form").waitFor({ state: "visible", timeout: HANG_BOUND });
    await page.fill("#login-user", "listener@example.com");
    // Sign-in answers that cannot be read (cut short, a web page) are said so,
    // not taken for a wrong password.
    for (const kind of ["cut", "html"]) {
      await tell(`lyvo signin ${kind}`);
      await page.fill("#login-password", "correct horse & battery");
      await page.click("#login-send");
      await page.locator("#account-error").waitFor({ state: "visible", timeout: HANG_BOUND });
      const said = await page.locator("#account-error").innerText();
      assert(/answer could not be read/.test(said) && !/wrong/.test(said), `a sign-in answered "${kind}" reads: ${said}`);
    }
    await shot("downloads-sign-in-unreadable");
    await tell("lyvo signin answer");
    await page.fill("#login-password", "correct horse & battery");
    await page.click("#login-send");
    const show = page.locator("#stash .show", { hasText: "Spring Session" });
    await show.waitFor({ timeout: HANG_BOUND });
    assert((await page.locator("#stash .show").count()) === 5, "the shows bought are not all listed");
    // Each show with its own venue and date.
    for (const [title, venue, date] of [["Spring Session", "St Brigid's Chapel, Riverside", "2024-04-02"], ["Town Hall", "Town Hall, Millbrook", "2023-11-09"]]) {
      const text = await page.locator("#stash .show", { hasText: title }).innerText();
      assert(text.includes(venue) && text.includes(date), `the show "${title}" reads: ${text}`);
    }
    await shot("downloads-signed-in");

    await show.locator("button").click();
    const row = page.locator('#downloads .download[data-sku="lv-1002"]');
    await row.waitFor({ timeout: HANG_BOUND });
    await until("the show downloaded and filed", async () =>
      (await row.getAttribute("data-state")) === "4" && /in your library/.test(await row.innerText()), 120000);
    const button = show.locator("button");
    assert((await button.innerText()) === "Downloaded" && await button.isDisabled(), `the downloaded show offers "${await button.innerText()}"`);
    assert((await row.locator(".track").count()) === 2, "the show's tracks are not listed");
    await shot("downloads-done");

    // Every call to the service asked for a fresh token first.
    const lyvo = [...fakeOutput().matchAll(/ lyvo (\d+) \(lyvo other calls (\d+)\)/g)].pop();
    assert(lyvo && Number(lyvo[1]) >= Number(lyvo[2]) && Number(lyvo[2]) > 0,
      `the player asked the live-concert service for ${lyvo?.[1]} tokens against ${lyvo?.[2]} other calls`);
  });

  await step("When the concert service's session ends, the shows bought stay listed", async () => {
    await tell("lyvo expire");
    await page.reload();
    await page.locator("#stash .show", { hasText: "Spring Session" }).waitFor({ timeout: HANG_BOUND })
      .catch(async () => { throw new Error(`after the session ended the page reads: ${await page.locator("#stash-panel").innerText()}`); });
    assert((await page.locator("#stash .show").count()) === 5, "the shows bought are not all listed");
    assert(await page.locator("#stash-empty").isHidden(), "the page says no shows were bought");
  });

  await step("A signed-in user whose concert service stops answering is told it did not answer, not asked to sign in, and Try again shows the shows once it is back", async () => {
    // The service gone (nothing listens), closing each sign-in without a word,
    // or answering what cannot be read: the page read "Signed in as" with no
    // account checked (getLogin answered 200).
    const account = page.locator("#account .state");
    const unanswered = ["The concert service could not be reached",
      /The concert service did not answer, so your account was not checked\. Try again once the concert service is back\./, 503];
    const unread = ["The concert service's answer could not be read",
      /answer could not be read, so your account was not checked\. Try again in a few minutes\./, 502];
    for (const [down, back, [title, words, status]] of [["lyvo refuse", "lyvo answer", unanswered],
      ["lyvo signin none", "lyvo signin answer", unanswered], ["lyvo signin html", "lyvo signin answer", unread]]) {
      await tell(down);
      try {
        await page.goto(`${player.base}/pages/downloads.html`);
        await account.locator("h2", { hasText: title }).waitFor({ timeout: HANG_BOUND })
          .catch(async () => { throw new Error(`while "${down}", the account reads: ${await page.locator("#account").innerText()}`); });
        const said = await account.innerText();
        assert(words.test(said), `while "${down}", the account reads: ${said}`);
        assert(await page.locator("#login-form").isHidden(), `while "${down}", the page asks to sign in`);
        assert(await page.locator("#stash-panel").isHidden(), `while "${down}", the page lists shows it could not fetch`);
        const asked = await player.get("getLogin?which=");
        assert(asked.status === status, `while "${down}", getLogin answered ${asked.status}: ${JSON.stringify(asked.body)}`);
        if (down === "lyvo refuse") await shot("downloads-service-unanswered");
      } finally {
        await tell(back);
      }
      await account.locator("button", { hasText: "Try again" }).click();
      await page.locator("#stash .show", { hasText: "Spring Session" }).waitFor({ timeout: HANG_BOUND })
        .catch(async () => { throw new Error(`after Try again the page reads: ${await page.locator("#account, #stash-panel").allInnerTexts()}`); });
      assert((await page.locator("#signed-in-user").innerText()) === "listener@example.com", "Try again did not show the account signed in");
      assert(!(await account.count()) || await account.isHidden(), "the notice stays after the service answered");
    }
  });

  await step("A show whose list of files gets no answer says why it has no name, and is named once the list answers", async () => {
    // The service's purchases list names no show: the page asks each show's
    // list of files for its name. Unanswered, that read as a refused session
    // (401) and the show as "A show you bought", with no word why.
    const show = page.locator('#stash .show[data-sku="lv-1001"]');
    await tell("lyvo queue none");
    try {
      await page.reload();
      await show.locator(".show-name-error", { hasText: "not answering" }).waitFor({ timeout: HANG_BOUND })
        .catch(async () => { throw new Error(`the show reads: ${await show.innerText()}`); });
      assert((await show.locator(".show-title").innerText()) === "A show you bought", `the show is called ${await show.locator(".show-title").innerText()}`);
      await shot("downloads-queue-unanswered");
    } finally {
      await tell("lyvo queue answer");
      await page.reload();
    }
    await show.locator(".show-title", { hasText: "Live at the Harbour" }).waitFor({ timeout: HANG_BOUND });
    assert(await show.locator(".show-name-error").count() === 0 || await show.locator(".show-name-error").isHidden(), `the named show reads: ${await show.innerText()}`);
  });

  await step("A show whose folder was deleted by hand can be downloaded again", async () => {
    const row = page.locator('#downloads .download[data-sku="lv-1002"]');
    const names = await row.locator(".track-name").allInnerTexts();
    // The show's album folder, wherever the library filed it.
    const filed = fs.readdirSync(home, { recursive: true }).map((entry) => path.join(home, entry))
      .filter((file) => /\.flac$/.test(file) && /^Spring Session/.test(path.basename(path.dirname(file))));
    assert(filed.length === 2, `the show's files: ${filed.join(", ")} (tracks ${names.join(", ")})`);
    fs.rmSync(path.dirname(filed[0]), { recursive: true, force: true });

    const show = page.locator("#stash .show", { hasText: "Spring Session" });
    await until("the show to offer a download again", async () =>
      (await show.locator("button").innerText()) === "Download" && !(await show.locator("button").isDisabled()), HANG_BOUND)
      .catch(async () => { throw new Error(`the show offers "${await show.locator("button").innerText()}" and its download reads: ${await row.innerText()}`); });
    assert(!/in your library/.test(await row.innerText()), `the deleted show reads: ${await row.innerText()}`);
    await show.locator("button").click();
    await until("the show downloaded and filed again", async () =>
      (await row.getAttribute("data-state")) === "4" && /in your library/.test(await row.innerText()), 120000)
      .catch(async (error) => { throw new Error(`${error.message}; ${await downloadPicture(row, show)}`); });
    // The player, checking the show's files anew, finds them where it filed
    // them: a show filed twice pointed at its removed download folder and
    // read as deleted again.
    const status = await player.get("getDownloadStatus");
    const again = (Array.isArray(status.body) ? status.body : []).find((media) => media.mediaId === "lv-1002");
    assert(again?.state === 4 && again.hasBeenDownloaded, `the player's download status reads ${JSON.stringify(again ?? status.body)}`);
    assert(filed.every((file) => fs.existsSync(file)), "the show's files are not back in the library");
    assert(await page.locator("#account-error").isHidden(), `the page says: ${await page.locator("#account-error").innerText()}`);
  });

  await step("A show whose files arrive cut without a length fails, says why, and files nothing", async () => {
    const show = page.locator("#stash .show", { hasText: "Riverside Sessions" });
    await show.locator("button").click();
    const row = page.locator('#downloads .download[data-sku="lv-1005"]');
    await row.waitFor({ timeout: HANG_BOUND });
    await until("the show to fail", async () => (await row.getAttribute("data-state")) === "6", HANG_BOUND);
    const said = await row.locator(".show-error").innerText();
    assert(/did not arrive whole/.test(said) && /checksum/.test(said), `the failed show says: ${said}`);
    assert(/did not arrive whole/.test(await row.locator(".track .track-error").first().innerText()), "the failed file does not say why");
    assert(!/in your library/.test(await row.innerText()), "a show whose file failed reads as in the library");
    assert((await row.locator("button", { hasText: "Try again" }).count()) === 1, "the failed show offers no new try");
    await page.screenshot({ path: path.join(artefacts, "streaming-downloads-failed.png"), fullPage: true });

    // Tried again while the service's list of the show's files cannot be read:
    // the page says so in words, on the show too, and a later try that goes
    // through clears it (it read "StartDownload FAILED" and kept it).
    await tell("lyvo queue cut");
    await row.locator("button", { hasText: "Try again" }).click();
    await page.locator("#account-error").waitFor({ state: "visible", timeout: HANG_BOUND });
    const topLine = await page.locator("#account-error").innerText();
    assert(/answer could not be read/.test(topLine) && !/FAILED/.test(topLine), `the page says: ${topLine}`);
    await row.locator(".show-request-error", { hasText: "could not be read" }).waitFor({ timeout: HANG_BOUND });
    assert(!/no reason was given/.test(await row.innerText()), `the show reads: ${await row.innerText()}`);
    await shot("downloads-queue-unreadable");
    await tell("lyvo queue answer");
    await row.locator("button", { hasText: "Try again" }).click();
    await until("the line to go", async () => page.locator("#account-error").isHidden(), HANG_BOUND);
    await until("the show's line to go", async () => (await row.locator(".show-request-error").count()) === 0, HANG_BOUND);
    await until("the show to fail again", async () => (await row.getAttribute("data-state")) === "6", HANG_BOUND);

    await page.goto(`${player.base}/#/albums`);
    await page.locator("#album-sources button", { hasText: "This computer" }).click();
    await page.locator("#album-grid .card", { hasText: "Spring Session" }).waitFor({ timeout: HANG_BOUND });
    const names = await cardNames("#album-grid");
    assert(!names.some((name) => /Riverside Sessions/.test(name)), `a show cut short was filed: ${names.join(", ")}`);
    await page.locator("#album-sources button", { hasText: "All" }).click();
  });

  await step("A Qobuz track's menu offers only the playlists it can go to", async () => {
    await openQuietHarbour();
    const row = page.locator("#album-tracks .track-row[data-id]").first();
    await row.waitFor({ timeout: 30000 });
    const labels = await menuOf(row);
    await page.keyboard.press("Escape");
    // The Tidal account's own playlist takes no Qobuz track.
    assert(!labels.includes("My Road Trip") && labels.includes("New playlist…"), `the menu offers ${labels.join(", ")}`);
  });

  await step("When the services do not answer, the library shows this computer's music and what it held of theirs, and says so", async () => {
    fakes.kill("SIGTERM");
    await until("the fakes to stop", async () => fakes.exitCode !== null || fakes.signalCode !== null);
    for (const view of ["albums", "tracks"]) {
      await page.goto("about:blank");
      await page.goto(`${player.base}/#/${view}`);
      await page.locator("#partial-notice", { hasText: "Tidal and Qobuz did not answer" }).waitFor({ timeout: HANG_BOUND });
    }
    await shot("services-unreachable");
    await page.goto(`${player.base}/#/albums`);
    await page.locator("#album-grid .card").first().waitFor({ timeout: HANG_BOUND });
    const names = await cardNames("#album-grid");
    const sources = await page.locator("#album-grid .card").evaluateAll((cards) => cards.map((card) => card.dataset.source));
    assert(names.includes("Four Winds") && names.some((name) => /Spring Session/.test(name)) && sources.includes("tidal"),
      `albums without the services: ${names.join(", ")} (from ${[...new Set(sources)].join(", ")})`);

    // A Tidal track of the queue whose stream address was never fetched: the
    // player says Tidal did not answer (it opened the track's web page as
    // audio and said the track may not be available for streaming).
    await page.goto(`${player.base}/#/queue`);
    const queued = page.locator("#queue-list .track-row[data-id]").nth(6);
    await queued.waitFor({ timeout: HANG_BOUND });
    const title = await queued.locator(".t-title").innerText();
    await page.evaluate(() => document.querySelectorAll(".toast").forEach((toast) => toast.remove()));
    const before = await errorsSaid();
    await queued.dblclick();
    await errorSaid(`"${title}" cannot be played: Tidal did not answer`, before, 60000);
    await shot("tidal-down-track");
  });

  await step("A show that failed still says why after the player restarts", async () => {
    // It read "the player did not keep the reason". The player quits, the
    // services answer again (the stored account signs in at the start, which
    // brings back the download list), and the player starts again.
    await player.stop();
    fakes = await startFakes(home);
    assert(await player.start(), `the program did not start again:\n${player.output.slice(-2000)}`);
    await page.goto(`${player.base}/pages/downloads.html`);
    const row = page.locator('#downloads .download[data-sku="lv-1005"]');
    await row.waitFor({ timeout: HANG_BOUND });
    const said = await row.locator(".show-error").first().innerText();
    assert(/did not arrive whole/.test(said) && !/did not keep the reason|no reason/.test(said), `after a restart the failed show says: ${said}`);
    assert(/did not arrive whole/.test(await row.locator(".track .track-error").first().innerText()), "after a restart the failed file does not say why");
    await shot("downloads-failed-after-restart");
  });

  assert(pageErrors.length === 0, `errors in the page: ${pageErrors.join("; ")}`);
} catch (error) {
  tally.failed += 1;
  console.log(`FAIL    ${String(error.stack || error)}`);
} finally {
  await browser.close();
  await player.stop();
  fakes.kill("SIGTERM");
  removeHome(home);
}

console.log(tally.failed ? `${tally.failed} failed` : "all passed");
process.exit(tally.failed ? 1 : 0);
