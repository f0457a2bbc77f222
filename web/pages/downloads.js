// The concert downloads page: signs in (login, getLogin, logout), lists the shows
// bought (getStash), queues and starts one (addDownload, startDownload), and
// follows every download (getDownloadStatus) with pause, resume and cancel.
import { showConnection } from "./connection.js";
import { el, stateView } from "../js/ui.js";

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

// What a refused request means, in words: the player names a refused command
// after its handler ("StartDownload FAILED"), which says nothing to a user.
const refusals = {
  addDownload: "the concert service listed no files for it",
  startDownload: "nothing was fetched: the concert service listed no files for it, or they are all in your library already",
  resumeDownload: "the concert service listed no files for it",
  pauseDownload: "the player has no such download",
  getItemsForSkuId: "the concert service did not list its files",
  cancelDownload: "the player has no such download",
};
function failureWords(word, error) {
  if (!error.status) return "the player is not reachable";
  if (error.status === 502) return "the concert service's answer could not be read";
  if (error.status === 503 || error.status === 504) return "the concert service is not answering";
  if (/^[\w ]*FAILED$/.test(error.message) || !error.message) return refusals[word] || `the player answered ${error.status}`;
  return error.message.replace(/[.]$/, "");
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

// The last request about a show that failed, by sku, said on its row until a
// request about it goes through.
const showFailures = {};
function noteShowFailure(sku, text) {
  if (text) showFailures[sku] = text;
  else delete showFailures[sku];
}

// The service's own account of a failure where the purchases list should be
// ({"Response":{"errorCode":401,"errorMessage":"invalid token"}}), else "".
function serviceError(stash) {
  for (const where of [stash, stash?.Response]) {
    if (!where || typeof where !== "object" || Array.isArray(where)) continue;
    const said = where.errorMessage ?? where.error ?? where.errorCode;
    if (said !== undefined && said !== null && String(said).trim()) return String(said).trim();
  }
  return "";
}

function showSignedIn(user) {
  showAccountUnchecked(null);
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
// Why a show's download queue could not name it, in words, by sku.
const queueFailures = {};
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
      delete queueFailures[sku];
      named();
    } catch (error) {
      // Asked again when the list is loaded again; meanwhile the show says why
      // it has no name.
      delete queueNames[sku];
      queueFailures[sku] = failureWords("getItemsForSkuId", error);
      named();
    }
  }
}

function showStashError(text) {
  $("stash-error").textContent = text;
  $("stash-error").hidden = !text;
  if (text) $("stash-empty").hidden = true;
}

async function loadStash() {
  try {
    const stash = await command("getStash");
    // An error the service answered with is no list: it is said, never shown
    // as "no shows".
    const said = serviceError(stash);
    if (said) {
      showStashError(`Your shows could not be read: the concert service said "${said}". Try again in a moment.`);
      return;
    }
    showStashError("");
    const shows = showsOf(stash);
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
    showStashError(`Your shows could not be read: ${failureWords("getStash", error)}.`);
  }
}

// The names of the shows bought, again whenever the download list may know more.
function nameStashRows() {
  for (const row of $("stash").querySelectorAll("li[data-sku]")) {
    const sku = row.dataset.sku;
    const names = namesOf(sku);
    row.querySelector(".show-title").textContent = displayTitle(sku);
    row.querySelector(".show-sub").textContent = [names.title ? names.artist : "", names.venue, names.date].filter(Boolean).join(" · ");
    const why = !names.title && queueFailures[sku];
    let note = row.querySelector(".show-name-error");
    if (why && !note) {
      note = element("p", "show-error show-name-error");
      row.querySelector(".show-text").append(note);
    }
    if (note) {
      note.textContent = why ? `Its name could not be fetched: ${why}. Reload the page to try again.` : "";
      note.hidden = !why;
    }
  }
}

// A show offers "Download" only when it is not in the download list, or its
// download is idle (its files deleted from the library, say), cancelled or
// failed: one that is queued, running, paused, resuming or done says so instead.
function updateStashButtons() {
  for (const button of $("stash").querySelectorAll("button[data-sku]")) {
    if (button.dataset.busy) continue;
    const media = downloads[button.dataset.sku];
    const state = Number(media?.state);
    // An idle show (its files deleted from the library, say) can be downloaded.
    const label = state === 4 ? "Downloaded" : (state >= 1 && state <= 3) || (state === 0 && media.resuming) ? "In downloads" : "Download";
    button.textContent = label;
    button.disabled = label !== "Download";
  }
}

async function download(sku, button) {
  button.disabled = true;
  button.dataset.busy = "1";
  let word = "addDownload";
  try {
    await command(word, { sku });
    word = "startDownload";
    await command(word, { sku });
    showError("");
    noteShowFailure(sku, "");
  } catch (error) {
    const words = failureWords(word, error);
    showError(`“${displayTitle(sku)}” could not be downloaded: ${words}.`);
    noteShowFailure(sku, `The last try to download it did not go through: ${words}.`);
  } finally {
    delete button.dataset.busy;
  }
  await refresh();
}

const actions = { startDownload: "started", resumeDownload: "resumed", pauseDownload: "paused", cancelDownload: "cancelled" };
async function act(word, sku) {
  try {
    await command(word, { sku });
    showError("");
    noteShowFailure(sku, "");
  } catch (error) {
    const words = failureWords(word, error);
    showError(`“${displayTitle(sku)}” could not be ${actions[word] || "changed"}: ${words}.`);
    noteShowFailure(sku, `The last try to ${word === "startDownload" ? "start" : word.replace("Download", "")} it did not go through: ${words}.`);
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
    const said = reasons.length === 1 ? reasons[0] : reasons.length ? "see each file below" : "the player did not keep the reason";
    const ended = /[.?!)]$/.test(said) ? "" : ".";
    text.insertBefore(element("p", "show-error", `${files} could not be downloaded: ${said}${ended}`), bar);
  }

  if (showFailures[sku]) text.insertBefore(element("p", "show-error show-request-error", showFailures[sku]), bar);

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
  if (error.status === 502) {
    return "The concert service's answer could not be read, so your account was not checked. Try again in a few minutes.";
  }
  if (error.status === 503 || error.status === 504) {
    return "The concert service is not answering right now, so your account could not be checked. Check this computer's internet connection and try again in a few minutes.";
  }
  if (!error.status) return "The player is not reachable: make sure Orvane Vell is running, then try again.";
  return `Signing in did not work: ${error.message}`;
}

// The account check that got no answer to judge it by: the service did not
// answer (503, 504), its answer could not be read (502) or the player is not
// reachable. The saved sign-in stands, so the page says so, with Try again,
// instead of the sign-in form, which only the service's refusal brings.
const accountUnchecked = (error) => !error.status || error.status === 502 || error.status === 503 || error.status === 504;
function showAccountUnchecked(error) {
  const notice = $("account-check");
  notice.hidden = !error;
  if (!error) {
    notice.replaceChildren();
    return;
  }
  signedIn = false;
  $("login-form").hidden = true;
  $("signed-in").hidden = true;
  $("stash-panel").hidden = true;
  const offline = !error.status;
  const unread = error.status === 502;
  const retry = el("button", { class: "btn btn-primary", onclick: () => { retry.disabled = true; checkAccount(); } }, "Try again");
  notice.replaceChildren(stateView({
    iconName: offline ? "offline" : "warning",
    title: offline ? "The player is not reachable" : unread ? "The concert service's answer could not be read" : "The concert service could not be reached",
    text: offline ? "Make sure Orvane Vell is running, then try again."
      : unread ? "The concert service's answer could not be read, so your account was not checked. Try again in a few minutes."
        : "The concert service did not answer, so your account was not checked. Try again once the concert service is back.",
    actions: [retry],
  }));
}

// Signs the saved account in again and shows it, or why it was not checked.
async function checkAccount() {
  try {
    const login = await command("getLogin", { which: "" });
    showSignedIn(login && login.userToken !== undefined && login.username ? login.username : "");
  } catch (error) {
    if (accountUnchecked(error)) showAccountUnchecked(error);
    else showSignedIn("");
  }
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
  await checkAccount();
  refresh();
  setInterval(refresh, 1000);
})();
