// The concert downloads page: signs in (login, getLogin, logout), lists the shows
// bought (getStash), queues and starts one (addDownload, startDownload), and
// follows every download (getDownloadStatus) with pause, resume and cancel.
import { showConnection } from "./connection.js";

const $ = (id) => document.getElementById(id);
const stateNames = { 0: "Not started", 1: "Waiting", 2: "Downloading", 3: "Paused", 4: "Done", 5: "Cancelled", 6: "Failed" };
let signedIn = false;
let known = {}; // show records of the stash by sku, for the download list's titles
let downloads = {}; // the download list's shows by sku, for the stash's buttons

async function command(word, params = {}) {
  // encodeURIComponent, not URLSearchParams: the player reads "+" as a plus sign.
  const query = Object.entries(params).map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(value)}`).join("&");
  const response = await fetch(`/${word}${query ? `?${query}` : ""}`, { cache: "no-store" });
  const text = await response.text();
  let body = null;
  try { body = text ? JSON.parse(text) : null; } catch { body = text; }
  if (!response.ok) {
    const error = new Error(typeof body === "string" && body ? body : `The player answered ${response.status}`);
    error.status = response.status;
    throw error;
  }
  return body;
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function showError(text) {
  $("account-error").textContent = text;
  $("account-error").hidden = !text;
}

function showSignedIn(user) {
  signedIn = Boolean(user);
  $("login-form").hidden = signedIn;
  $("signed-in").hidden = !signedIn;
  $("signed-in-user").textContent = user || "";
  $("stash-panel").hidden = !signedIn;
  if (signedIn) loadStash();
}

// The shows of the purchases list, whatever the list's outer layout.
function showsOf(stash) {
  const list = stash?.Response?.stash ?? stash?.stash ?? (Array.isArray(stash) ? stash : []);
  return Array.isArray(list) ? list.filter((show) => show && show.sku !== undefined) : [];
}

// A show's field under the first of `names` it carries (any letter case; an
// object gives its name), "" when it has none: the service's purchases list
// names its fields its own way.
function pick(show, names) {
  if (!show || typeof show !== "object") return "";
  const keys = Object.keys(show);
  for (const name of names) {
    const key = keys.find((k) => k.toLowerCase() === name.toLowerCase());
    const value = key === undefined ? undefined : show[key];
    const text = value && typeof value === "object" ? value.name ?? value.title ?? "" : value;
    if (text !== undefined && text !== null && String(text).trim()) return String(text).trim();
  }
  return "";
}
const titleFields = ["showOrAlbumTitleNoArtist", "showTitle", "title", "albumTitle", "showName", "name"];
const artistFields = ["artistName", "artist", "bandName", "performer", "performerName"];
const venueFields = ["venue", "venueName", "location", "city"];
const dateFields = ["performanceDate", "showDate", "date", "eventDate", "perfDate", "playedOn"];

// What a show is called: its purchases-list record's own title and artist, else
// those of its download queue (from the download list, or asked for once).
const queueNames = {};
function namesOf(sku) {
  const show = known[sku];
  const media = downloads[sku];
  const queued = queueNames[sku] || {};
  return {
    title: pick(show, titleFields) || pick(media, ["showOrAlbumTitleNoArtist"]) || queued.title || "",
    artist: pick(show, artistFields) || pick(media, ["artistName"]) || queued.artist || "",
    venue: pick(show, venueFields),
    date: pick(show, dateFields),
  };
}
function displayTitle(sku) {
  const names = namesOf(sku);
  return names.title || (names.artist ? `${names.artist} live` : "A show you bought");
}
async function askQueueNames(skus, named) {
  for (const sku of skus) {
    if (queueNames[sku]) continue;
    queueNames[sku] = {};
    try {
      const queue = await command("getItemsForSkuId", { sku });
      const first = (Array.isArray(queue?.items) ? queue.items : []).find((item) => item && typeof item === "object") || {};
      queueNames[sku] = { title: pick(first, ["showOrAlbumTitleNoArtist"]), artist: pick(first, ["artistName"]) };
      named();
    } catch {
      delete queueNames[sku];
    }
  }
}

async function loadStash() {
  try {
    const shows = showsOf(await command("getStash"));
    known = Object.fromEntries(shows.map((show) => [String(show.sku), show]));
    const list = $("stash");
    list.replaceChildren(...shows.map((show) => {
      const row = element("li", "show");
      row.dataset.sku = show.sku;
      const text = element("div", "show-text");
      text.append(element("div", "show-title"), element("div", "show-sub"));
      const button = element("button", "btn btn-primary", "Download");
      button.dataset.sku = show.sku;
      button.addEventListener("click", () => download(String(show.sku), button));
      row.append(text, button);
      return row;
    }));
    $("stash-empty").hidden = shows.length > 0;
    nameStashRows();
    updateStashButtons();
    // Shows whose record names nothing are named by their download queue, one by one.
    const unnamed = shows.map((show) => String(show.sku)).filter((sku) => !pick(known[sku], titleFields) && !downloads[sku]?.showOrAlbumTitleNoArtist);
    askQueueNames(unnamed, nameStashRows);
  } catch (error) {
    showError(`Your shows could not be read: ${error.message}`);
  }
}

// The names of the shows bought, again whenever the download list may know more.
function nameStashRows() {
  for (const row of $("stash").querySelectorAll("li[data-sku]")) {
    const sku = row.dataset.sku;
    const names = namesOf(sku);
    row.querySelector(".show-title").textContent = displayTitle(sku);
    row.querySelector(".show-sub").textContent = [names.title ? names.artist : "", names.venue, names.date].filter(Boolean).join(" · ");
  }
}

// A show offers "Download" only when it is not in the download list, or its
// download was cancelled or failed: one that is queued, running, paused or done
// says so instead.
function updateStashButtons() {
  for (const button of $("stash").querySelectorAll("button[data-sku]")) {
    if (button.dataset.busy) continue;
    const state = Number(downloads[button.dataset.sku]?.state);
    const label = state === 4 ? "Downloaded" : state >= 0 && state <= 3 ? "In downloads" : "Download";
    button.textContent = label;
    button.disabled = label !== "Download";
  }
}

async function download(sku, button) {
  button.disabled = true;
  button.dataset.busy = "1";
  try {
    await command("addDownload", { sku });
    await command("startDownload", { sku });
  } catch (error) {
    showError(`The show could not be downloaded: ${error.message}`);
  } finally {
    delete button.dataset.busy;
  }
  await refresh();
}

async function act(word, sku) {
  try {
    await command(word, { sku });
  } catch (error) {
    showError(error.message);
  }
  refresh();
}

function downloadRow(media) {
  const sku = String(media.mediaId);
  const row = element("li", "show download");
  row.dataset.sku = sku;
  row.dataset.state = media.state;
  const text = element("div", "show-text");
  const percent = Math.round(Number(media.percentComplete) || 0);
  // A show cut off by the last end of the player goes on by itself.
  const resuming = media.resuming && (media.state === 0 || media.state === 1);
  const stateText = resuming ? "Resuming" : stateNames[media.state] ?? media.state;
  const artist = namesOf(sku).artist;
  text.append(element("div", "show-title", displayTitle(sku)),
              element("div", "show-sub", `${namesOf(sku).title && artist ? `${artist} · ` : ""}${stateText}${media.state === 2 || media.state === 3 ? ` · ${percent}%` : ""}${media.hasBeenDownloaded ? " · in your library" : ""}`));
  const bar = element("div", "dl-bar");
  const fill = element("div", "dl-bar-fill");
  fill.style.width = `${Math.min(100, percent)}%`;
  bar.append(fill);
  text.append(bar);

  const tracks = element("ol", "tracks");
  for (const track of media.tracks || []) {
    const item = element("li", `track state-${track.itemState}`);
    // A file that waits to be tried again, or failed, says what went wrong.
    const retrying = track.itemState === 1 && track.itemError;
    const trackState = track.itemState === 2 ? `${track.itemPercentComplete}%` : retrying ? "Trying again" : (stateNames[track.itemState] ?? "");
    item.append(element("span", "track-name", track.itemName || track.itemFilename), element("span", "track-state", trackState));
    if (track.itemError && (track.itemState === 6 || retrying)) {
      item.append(element("span", "track-error", `${retrying ? "Last try: " : ""}${track.itemError}`));
      item.title = track.itemError;
    }
    tracks.append(item);
  }
  text.append(tracks);

  // Why the show failed, in words, under its title.
  const reasons = [...new Set((media.tracks || []).filter((track) => track.itemState === 6 && track.itemError).map((track) => track.itemError))];
  if (media.state === 6) {
    const failed = (media.tracks || []).filter((track) => track.itemState === 6).length;
    const files = `${failed} of ${(media.tracks || []).length} file${(media.tracks || []).length === 1 ? "" : "s"}`;
    const said = reasons.length === 1 ? reasons[0] : reasons.length ? "see each file below" : "no reason was given";
    const ended = /[.?!)]$/.test(said) ? "" : ".";
    text.insertBefore(element("p", "show-error", `${files} could not be downloaded: ${said}${ended}`), bar);
  }

  const buttons = element("div", "show-buttons");
  const add = (label, word) => {
    const button = element("button", "btn", label);
    button.dataset.action = word;
    button.addEventListener("click", () => act(word, sku));
    buttons.append(button);
  };
  if (media.state === 1 || media.state === 2) add("Pause", "pauseDownload");
  if (media.state === 3) add("Resume", "resumeDownload");
  if ((media.state === 0 && !resuming) || media.state === 5 || media.state === 6) add(media.state === 6 ? "Try again" : "Start", "startDownload");
  if (media.state !== 4 && media.state !== 5) add("Cancel", "cancelDownload");
  row.append(text, buttons);
  return row;
}

async function refresh() {
  try {
    const status = await command("getDownloadStatus");
    const list = Array.isArray(status) ? status : [];
    downloads = Object.fromEntries(list.map((media) => [String(media.mediaId), media]));
    nameStashRows();
    updateStashButtons();
    $("downloads").replaceChildren(...list.map(downloadRow));
    $("downloads-empty").hidden = list.length > 0;
    showConnection(true);
  } catch {
    showConnection(false);
  }
}

// Only the service's refusal means the account is wrong: a service or player
// that does not answer says so, and what to do.
function signInFailure(error) {
  if (error.status === 401 && /failed/i.test(error.message)) return "The user name or the password is wrong.";
  if (error.status === 503 || error.status === 502 || error.status === 504) {
    return "The concert service is not answering right now, so your account could not be checked. Check this computer's internet connection and try again in a few minutes.";
  }
  if (!error.status) return "The player is not reachable: make sure Orvane Vell is running, then try again.";
  return `Signing in did not work: ${error.message}`;
}

$("login-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  showError("");
  const username = $("login-user").value.trim();
  try {
    await command("login", { username, password: $("login-password").value, which: "lyvo" });
    $("login-password").value = "";
    showSignedIn(username);
    refresh();
  } catch (error) {
    showError(signInFailure(error));
  }
});

$("logout").addEventListener("click", async () => {
  try { await command("logout", { which: "lyvo" }); } catch (error) { showError(error.message); }
  showSignedIn("");
});

(async () => {
  try {
    const login = await command("getLogin", { which: "" });
    showSignedIn(login && login.userToken !== undefined && login.username ? login.username : "");
  } catch {
    showSignedIn("");
  }
  refresh();
  setInterval(refresh, 1000);
})();
