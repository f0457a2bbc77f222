// The live-concert page: hands a stream address to the player (playersetitem), plays
// and pauses it (playerplay, playerpause) and polls the player's state (playerheartbeat).
import { showConnection } from "./connection.js";

const $ = (id) => document.getElementById(id);
const states = { 0: "Stopped", 1: "Stopping", 2: "Playing", 3: "Paused", 4: "Pausing" };
let current = null; // { trackId, title, artist, show }
let pausedHere = false; // the player may report a paused stream as stopped

async function command(word, params = {}) {
  // encodeURIComponent, not URLSearchParams: the player reads "+" as a plus sign.
  const query = Object.entries(params).map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(value)}`).join("&");
  const response = await fetch(`/${word}${query ? `?${query}` : ""}`, { cache: "no-store" });
  const text = await response.text();
  let body = null;
  try { body = text ? JSON.parse(text) : null; } catch { body = text; }
  if (!response.ok) throw new Error(typeof body === "string" ? body : `The player answered ${response.status}`);
  return body;
}

function time(seconds) {
  seconds = Math.max(0, Math.floor(Number(seconds) || 0));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

function failureShown() {
  const text = $("form-error").textContent;
  return !$("form-error").hidden && (text === FAILED_TEXT || text === CUT_TEXT);
}

function showError(text) {
  const node = $("form-error");
  node.textContent = text;
  node.hidden = !text;
}

// A track id the player can match when it is asked to play: stable per address.
function idFor(url) {
  let h = 0;
  for (const c of url) h = (Math.imul(h, 31) + c.charCodeAt(0)) | 0;
  return Math.abs(h) % 2000000000 || 1;
}

$("stream-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  showError("");
  const url = $("stream-url").value.trim();
  if (!/^https?:\/\//i.test(url)) {
    showError("Only http and https stream addresses can be played.");
    return;
  }
  const title = $("stream-title").value.trim() || decodeURIComponent(url.split("/").pop().split("?")[0] || "Live track");
  const artist = $("stream-artist").value.trim();
  const show = $("stream-show").value.trim();
  const trackId = idFor(url);
  const item = {
    item: { title, recording: { artistName: artist, title: show } },
    streamObj: { trackId, streamLink: url },
  };
  const params = { item: JSON.stringify(item) };
  if ($("stream-queue").checked) params.isNext = "true";
  try {
    $("stream-send").disabled = true;
    await command("playersetitem", params);
    current = { trackId: String(trackId), title, artist, show };
    pausedHere = !!params.isNext;
    if (!params.isNext) watchStart();
    render(null);
  } catch (error) {
    showError(`The player refused the stream: ${error.message}`);
  } finally {
    $("stream-send").disabled = false;
  }
});

// A stream the player could not fetch, or that broke off part-way, is said
// once when the player stops on it (its heartbeat's "streamFailed"). Play
// fetches it again: the words stay until the player reports the new try, and
// a failure of that try is said anew.
let sayFailure = true;

function watchStart(retry = false) {
  sayFailure = !retry;
}

const FAILED_TEXT = "The stream could not be played: its address could not be reached or gave no audio. Check that the address is right and that the show is live, then press Play to try again.";
const CUT_TEXT = "The stream broke off part-way and could not be resumed; what arrived has played. Press Play to try it again.";

$("live-play").addEventListener("click", async () => {
  if (!current) { showError("Send a stream address to the player first."); return; }
  if (!failureShown()) showError("");
  try { pausedHere = false; watchStart(true); await command("playerplay", { playState: "2", itemID: current.trackId }); } catch (error) { showError(error.message); }
});
$("live-pause").addEventListener("click", async () => {
  try { await command("playerpause"); pausedHere = true; } catch (error) { showError(error.message); }
});
$("live-stop").addEventListener("click", async () => {
  try { pausedHere = false; await command("playerplay", { playState: "0", itemID: current ? current.trackId : "" }); } catch (error) { showError(error.message); }
});

function render(state) {
  const reported = state && state.playState && typeof state.playState === "object" ? state.playState : null;
  // The player's state is this page's only while it holds the stream sent from
  // here; otherwise it plays (or holds) something of the library.
  const ps = reported && current && String(reported.trackId ?? "") === current.trackId ? reported : null;
  const playing = ps && ps.playState === 2;
  if (playing) pausedHere = false;
  // Stopped on a stream that failed: nothing plays, whatever was asked.
  const failed = !!(ps && ps.streamFailed && ![2, 3, 4].includes(ps.playState));
  const cut = failed && Number(ps.trackLength) > 0;
  if (failed && sayFailure) {
    sayFailure = false;
    showError(cut ? CUT_TEXT : FAILED_TEXT);
  } else if (ps && !failed && !sayFailure) {
    // The player took the stream up again: its failure is no longer the news.
    sayFailure = true;
    if (failureShown()) showError("");
  }
  let label;
  if (failed) label = cut ? "Broke off" : "Could not play";
  // Asked to play, with nothing of the stream yet: it is being fetched.
  else if (playing && !(Number(ps.trackLength) > 0)) label = "Connecting…";
  else if (ps) label = pausedHere && (ps.playState === 0 || ps.playState === 3) ? "Paused" : states[ps.playState] || "Ready";
  else if (current) label = "Ready";
  else label = reported && reported.playState === 2 ? "Your library is playing" : "No live stream";
  $("live-state").textContent = label;
  if (current) {
    $("live-title").textContent = current.title;
    $("live-sub").textContent = [current.artist, current.show].filter(Boolean).join(" — ") || "Live stream";
  }
  const shown = ps || { playState: 0 };
  const length = Number(shown.trackLength) || 0;
  const position = Number(shown.playPosition) || 0;
  const buffered = Number(shown.buffered) || 0;
  $("live-pos").textContent = time(position);
  $("live-len").textContent = time(length);
  $("live-fill").style.width = length ? `${Math.min(100, (position / length) * 100)}%` : "0";
  $("live-buffered").style.width = length ? `${Math.min(100, (buffered / length) * 100)}%` : "0";
  $("live-play").disabled = !!playing;
}

async function poll() {
  try {
    const state = await command("playerheartbeat");
    showConnection(true);
    render(state);
  } catch {
    showConnection(false);
  }
  setTimeout(poll, 1000);
}
poll();
