// The concert downloads page: signs in (login, getLogin, logout), lists the shows
// bought (getStash), queues and starts one (addDownload, startDownload), and
// follows every download (getDownloadStatus) with pause, resume and cancel.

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
  if (!response.ok) throw new Error(typeof body === "string" && body ? body : `The player answered ${response.status}`);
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

async function loadStash() {
  try {
    const shows = showsOf(await command("getStash"));
    known = Object.fromEntries(shows.map((show) => [String(show.sku), show]));
    const list = $("stash");
    list.replaceChildren(...shows.map((show) => {
      const row = element("li", "show");
      const text = element("div", "show-text");
      text.append(element("div", "show-title", show.showOrAlbumTitleNoArtist || show.title || String(show.sku)),
                  element("div", "show-sub", [show.artistName, show.performanceDate].filter(Boolean).join(" · ")));
      const button = element("button", "btn btn-primary", "Download");
      button.dataset.sku = show.sku;
      button.addEventListener("click", () => download(String(show.sku), button));
      row.append(text, button);
      return row;
    }));
    $("stash-empty").hidden = shows.length > 0;
    updateStashButtons();
  } catch (error) {
    showError(`Your shows could not be read: ${error.message}`);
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
  const show = known[sku];
  const row = element("li", "show download");
  row.dataset.sku = sku;
  row.dataset.state = media.state;
  const text = element("div", "show-text");
  const percent = Math.round(Number(media.percentComplete) || 0);
  text.append(element("div", "show-title", show ? (show.showOrAlbumTitleNoArtist || sku) : sku),
              element("div", "show-sub", `${stateNames[media.state] ?? media.state}${media.state === 2 || media.state === 3 ? ` · ${percent}%` : ""}${media.hasBeenDownloaded ? " · in your library" : ""}`));
  const bar = element("div", "dl-bar");
  const fill = element("div", "dl-bar-fill");
  fill.style.width = `${Math.min(100, percent)}%`;
  bar.append(fill);
  text.append(bar);

  const tracks = element("ol", "tracks");
  for (const track of media.tracks || []) {
    const item = element("li", `track state-${track.itemState}`);
    item.append(element("span", "track-name", track.itemName || track.itemFilename),
                element("span", "track-state", track.itemState === 2 ? `${track.itemPercentComplete}%` : (stateNames[track.itemState] ?? "")));
    if (track.itemError) item.title = track.itemError;
    tracks.append(item);
  }
  text.append(tracks);

  const buttons = element("div", "show-buttons");
  const add = (label, word) => {
    const button = element("button", "btn", label);
    button.dataset.action = word;
    button.addEventListener("click", () => act(word, sku));
    buttons.append(button);
  };
  if (media.state === 1 || media.state === 2) add("Pause", "pauseDownload");
  if (media.state === 3) add("Resume", "resumeDownload");
  if (media.state === 0 || media.state === 5 || media.state === 6) add(media.state === 6 ? "Try again" : "Start", "startDownload");
  if (media.state !== 4 && media.state !== 5) add("Cancel", "cancelDownload");
  row.append(text, buttons);
  return row;
}

async function refresh() {
  try {
    const status = await command("getDownloadStatus");
    const list = Array.isArray(status) ? status : [];
    downloads = Object.fromEntries(list.map((media) => [String(media.mediaId), media]));
    updateStashButtons();
    $("downloads").replaceChildren(...list.map(downloadRow));
    $("downloads-empty").hidden = list.length > 0;
    $("live-conn").classList.remove("off");
  } catch {
    $("live-conn").classList.add("off");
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
    showError(/failed/i.test(error.message) ? "The user name or the password is wrong." : error.message);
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
