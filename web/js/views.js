// The views of the interface: library grids and lists, album, artist and playlist
// pages, the queue, now playing, search, and the player's settings pages.
import { Kind, ALBUM_ORDER, trackUuid, artworkUrl } from "./api.js";
import {
  el, icon, artwork, formatTime, formatDuration, formatRate, formatSource, plural, wordLength, dialog, menu, toast, stateView, spinner,
  isPlaying, playerMessage, outputLabelText, openMenuAnchor, moveMenuAnchor,
} from "./ui.js";

// Helpers -------------------------------------------------------------------------

export function head(title, sub, ...extra) {
  return el("div", { class: "view-head" },
    el("div", {}, el("h1", {}, title), sub ? el("div", { class: "sub" }, sub) : null),
    el("div", { class: "spacer" }), ...extra);
}

// A view drawn again in place (the library changed, an edit was made) keeps
// what it shows until its new content is ready: rows vanishing under a spinner
// for a moment would flicker, lose the scroll position and a drag under way,
// and be read as an empty list.
const IN_PLACE = { inPlace: true };
export function showLoading(ctx, root) {
  if (!ctx.redraw) root.replaceChildren(spinner());
}

export function fresh(ctx, root, ...nodes) {
  if (ctx.isStale()) return false;
  // A view drawn again in place keeps the keyboard where it was: on the same
  // control of the new content (or the one a change named, in its new place).
  const asked = ctx.focusAfterRedraw?.hash === location.hash ? ctx.focusAfterRedraw.selector : null;
  ctx.focusAfterRedraw = null;
  const focus = ctx.redraw ? asked || controlSelector(root, document.activeElement) : null;
  const anchor = ctx.redraw ? controlSelector(root, openMenuAnchor()) : null;
  root.replaceChildren(...nodes.flat(Infinity).filter((node) => node !== null && node !== undefined && node !== false));
  if (focus) root.querySelector(focus)?.focus({ preventScroll: !asked });
  if (anchor) moveMenuAnchor(root.querySelector(anchor));
  return true;
}

// Where a control of a view is found again in the view's new content: by its
// id, a track row or its buttons by the row's place, a card or its play button
// by the page the card opens.
function controlSelector(root, node) {
  if (!node || node === root || !root.contains(node)) return null;
  if (node.id) return `#${CSS.escape(node.id)}`;
  const button = node.closest("button");
  const row = node.closest(".track-row[data-index]");
  if (row) {
    const kind = button && row.contains(button) ? ["t-more", "playbtn"].find((name) => button.classList.contains(name)) : "";
    return kind ? `${rowSelector(row.dataset.index)} .${kind}` : button ? null : rowSelector(row.dataset.index);
  }
  const card = node.closest("a.card[href]");
  if (!card) return null;
  const opens = `a.card[href="${CSS.escape(card.getAttribute("href"))}"]`;
  if (!button || !card.contains(button)) return opens;
  return button.classList.contains("play-fab") ? `${opens} .play-fab` : null;
}
const rowSelector = (index) => `.track-row[data-index="${index}"]`;
const rowMenuButton = (index) => `${rowSelector(index)} .t-more`;

// A press on a card, a row or a row's button whose view is drawn again before
// the release (a change was reported, a list arrived): the element pressed has
// gone, and the browser clicks nothing, so that a click on a playlist would
// open nothing. A release on the new copy of what was pressed clicks that copy,
// unless the browser clicked it itself.
let pressed = null;
document.addEventListener("mousedown", (event) => {
  const root = document.getElementById("content");
  const plain = event.button === 0 && !(event.ctrlKey || event.metaKey || event.shiftKey || event.altKey);
  const selector = plain && root ? controlSelector(root, event.target) : null;
  pressed = selector ? { node: event.target, selector, hash: location.hash } : null;
}, true);
document.addEventListener("mouseup", (event) => {
  const press = pressed;
  pressed = null;
  if (!press || event.button !== 0 || press.node.isConnected || location.hash !== press.hash) return;
  const root = document.getElementById("content");
  const copy = event.target instanceof Element ? event.target.closest(press.selector) : null;
  if (!copy || !root?.contains(copy)) return;
  let clicked = false;
  const seen = (click) => { if (copy.contains(click.target)) clicked = true; };
  document.addEventListener("click", seen, true);
  // The browser's own click, if any, comes with the release.
  setTimeout(() => {
    document.removeEventListener("click", seen, true);
    if (clicked || !copy.isConnected || location.hash !== press.hash) return;
    const init = { bubbles: true, cancelable: true, composed: true, view: window, button: 0, clientX: event.clientX, clientY: event.clientY };
    copy.dispatchEvent(new MouseEvent("click", { ...init, detail: event.detail }));
    if (event.detail === 2) copy.dispatchEvent(new MouseEvent("dblclick", { ...init, detail: 2 }));
  }, 0);
}, true);

// The button a menu opens from once its items are fetched: the one pressed,
// or its new copy if the view was drawn again meanwhile, so that the menu
// stands by it and gives the keyboard back to it when it closes.
function anchorOnceFetched(anchor) {
  const root = document.getElementById("content");
  const hash = location.hash;
  const selector = root ? controlSelector(root, anchor) : null;
  return () => (anchor.isConnected || !selector || location.hash !== hash ? anchor : root.querySelector(selector) || anchor);
}

export function showError(ctx, root, error) {
  // The library the user chose not to load at start-up: the player says why and
  // how to load it, and asking again cannot help.
  if (error && error.status === 409) {
    root.replaceChildren(stateView({ iconName: "warning", title: "Your music library is not loaded", text: error.message }));
    return;
  }
  const offline = error && error.status === 0;
  root.replaceChildren(stateView({
    iconName: offline ? "offline" : "warning",
    title: offline ? "The player is not reachable" : "Something went wrong",
    text: offline ? "Make sure Orvane Vell is running, then try again." : (error && error.message) || String(error),
    actions: [el("button", { class: "btn btn-primary", onclick: () => ctx.refreshView() }, "Try again")],
  }));
}

async function page(ctx, name, kind, options = {}) {
  const key = options.key || name;
  if (ctx.cache.has(key)) return ctx.cache.get(key);
  // A library that never held such items has no list of them yet: the player
  // answers "not found", which here means empty. A streaming service that does
  // not answer leaves in a merged list what the library held of it before, and
  // the player names it, so the view can say so.
  const reply = await ctx.api.libraryPage(kind, options).catch((error) => {
    if (error && error.status === 404) return { tracks: [], totalCount: 0 };
    throw error;
  });
  const items = reply && Array.isArray(reply.tracks) ? reply.tracks.filter((item) => item && item.id) : [];
  if (kind === Kind.albums) learnCovers(ctx, items);
  const unanswered = unansweredOf(reply);
  const result = { items, unanswered, total: reply && typeof reply.totalCount === "number" ? reply.totalCount : items.length };
  // What a failing service left out is asked for again next time.
  if (!unanswered.length) ctx.cache.set(key, result);
  return result;
}

// The streaming services that did not answer for a library page.
export function unansweredOf(reply) {
  return Array.isArray(reply?.unanswered) ? reply.unanswered.filter((name) => typeof name === "string" && name) : [];
}

// The page of an album, playlist or artist the library no longer holds.
function notInLibrary(what, href, label) {
  return stateView({
    iconName: what, title: `This ${what} is not in your library any more`,
    text: "It was removed from your favourites or from this computer.",
    actions: [el("a", { class: "btn btn-primary", href }, label)],
  });
}

// A streaming list whose tracks its service did not give.
function serviceDidNotAnswer(ctx, item, what) {
  const name = SOURCE_NAMES[item?.libraryLocation] && item.libraryLocation !== "local" ? SOURCE_NAMES[item.libraryLocation] : "The streaming service";
  return stateView({
    iconName: "warning", title: `${name} did not answer`,
    text: `The tracks of this ${what} could not be fetched. Try again later.`,
    actions: [el("button", { class: "btn btn-primary", onclick: () => ctx.refreshView() }, "Try again")],
  });
}

// The covers of the albums seen, by album and artist name: a track without a
// picture of its own shows its album's cover, not initials.
const coverKey = (album, artist) => `${String(album || "").toLowerCase()}\u0000${String(artist || "").toLowerCase()}`;
export function learnCovers(ctx, albums) {
  ctx.covers = ctx.covers || new Map();
  for (const album of albums || []) {
    const url = artworkUrl(album?.artwork);
    if (!url || !album.name) continue;
    ctx.covers.set(coverKey(album.name, album.artistname), url);
    if (album.artistname && !ctx.covers.has(coverKey("", album.artistname))) ctx.covers.set(coverKey("", album.artistname), url);
    ctx.covers.set(coverKey(album.name, ""), ctx.covers.has(coverKey(album.name, "")) ? null : url);
  }
}
export function coverOf(ctx, track) {
  // The picture as the list's answer brought it, unless it is the player's stand-in.
  const path = artworkUrl(track?.artwork);
  const own = path && track.picture ? track.picture : path;
  if (own || !ctx.covers || !track) return own;
  return ctx.covers.get(coverKey(track.albumname, track.artistname)) || ctx.covers.get(coverKey(track.albumname, "")) || "";
}
// Asks for the albums once, in the background, so that covers are known before
// their albums' page has been opened.
export async function loadCovers(ctx) {
  await page(ctx, "albums-3-all", Kind.albums, { sortBy: 3, filter: "all" }).catch(() => null);
}

function emptyLibrary(ctx) {
  return stateView({
    iconName: "folder",
    title: "Your library is empty",
    text: "Add a folder with your music and Orvane Vell will scan it, read the tags and artwork, and fill your library.",
    actions: [el("a", { class: "btn btn-primary", href: "#/folders", id: "add-folder-empty" }, icon("add"), "Add a music folder")],
  });
}

// The artist gives way to the count: a long name is cut short, the count stays.
const albumLine = (album) => [
  album.artistname ? el("span", { class: "who", title: album.artistname }, album.artistname) : null,
  album.trackcount ? el("span", { class: "count" }, `${album.artistname ? "\u00a0· " : ""}${plural(album.trackcount, "track")}`) : null,
];

// Where an album of the merged library comes from: the same album can be on this
// computer and a favourite at Tidal and at Qobuz.
const SOURCE_NAMES = { local: "This computer", tidal: "Tidal", qobuz: "Qobuz" };

export function albumCard(ctx, album, { showSource = false } = {}) {
  const art = artwork(artworkUrl(album.artwork), album.name);
  const source = showSource ? SOURCE_NAMES[album.libraryLocation || "local"] : "";
  if (source) art.append(el("span", { class: `source-tag ${album.libraryLocation || "local"}`, title: `From ${source}` }, source));
  art.append(el("button", {
    class: "play-fab", "aria-label": `Play ${album.name}`,
    onclick: (event) => { event.preventDefault(); event.stopPropagation(); playList(ctx, album.id, null, ALBUM_ORDER); },
  }, icon("play")));
  return el("a", { class: "card", href: `#/album/${encodeURIComponent(album.id)}`, dataset: { id: album.id, name: album.name, source: album.libraryLocation || "local" } },
    art, el("div", { class: "title" }, album.name || "Unknown album"), el("div", { class: "meta album-meta" }, albumLine(album)));
}

// Favourites: a Tidal or Qobuz item's record says whether it is one of the
// user's favourites at its service ("favorite" 1 or 0; other items have none).
export const canFavourite = (item) => item && (item.favorite === 0 || item.favorite === 1);

// Adds the item to its service's favourites or removes it; the record is
// updated and true returned once the player did it.
async function toggleFavourite(ctx, item, what) {
  const service = SOURCE_NAMES[item.libraryLocation] || "the service";
  const name = item.name || "this";
  const adding = item.favorite !== 1;
  try {
    if (adding) await ctx.api.addFavorite(what, trackUuid(item.id));
    else await ctx.api.removeFavorite(what, trackUuid(item.id));
  } catch (error) {
    toast(error.status === 0 ? error.message
      : adding ? `Could not add “${name}” to your ${service} favourites. Try again later.`
        : `Could not remove “${name}” from your ${service} favourites: ${service} did not remove it. Try again later.`, { error: true });
    return false;
  }
  item.favorite = adding ? 1 : 0;
  // The merged lists show the favourites: they are asked for again.
  ctx.cache.clear();
  toast(adding ? `Added “${name}” to your ${service} favourites` : `Removed “${name}” from your ${service} favourites`);
  return true;
}

// The heart of an album, artist or playlist page.
function favouriteButton(ctx, item, what) {
  if (!canFavourite(item)) return null;
  const button = el("button", { class: "btn favourite", id: `favourite-${what}` });
  const show = () => {
    const on = item.favorite === 1;
    button.classList.toggle("on", on);
    button.setAttribute("aria-pressed", String(on));
    button.replaceChildren(icon(on ? "heart" : "heartOutline"), on ? "Favourite" : "Add to favourites");
    button.title = on ? `Remove from your ${SOURCE_NAMES[item.libraryLocation]} favourites` : `Add to your ${SOURCE_NAMES[item.libraryLocation]} favourites`;
  };
  button.addEventListener("click", async () => {
    button.disabled = true;
    const changed = await toggleFavourite(ctx, item, what);
    button.disabled = false;
    show();
    // The page as the library now holds it: an item opened from the
    // favourites leaves the library with them.
    if (changed) ctx.refreshView(IN_PLACE);
  });
  show();
  return button;
}

// Plays a list from `first` (a track record of it) or from its start, in the
// order `sortBy` names: the order its page lists it in.
async function playList(ctx, listId, first, sortBy = 0) {
  await ctx.act(ctx.api.playItem(first ? trackUuid(first.id) : listId, { parent: listId, sortBy }), "Could not play");
}

// A row of a track list. `sortBy` is the order the list is shown in, which the
// player's queue takes; rows of the player's own list carry its uuid as
// `queueList`; `numbers` shows the track's own number (an album's) instead of
// its place in the list.
export function trackRow(ctx, track, index, { parent, sortBy = 0, queueList, showAlbum = true, showArt = false, extraMenu, numbers = false } = {}) {
  const id = track.id;
  const available = track.available !== 0;
  const play = () => ctx.act(queueList !== undefined ? ctx.api.playInQueue(id, queueList) : ctx.api.playItem(trackUuid(id), { parent: parent || "", sortBy }), "Could not play");
  const n = numbers && track.tracknumber > 0 ? track.tracknumber : index + 1;
  let pointer = "";
  const row = el("div", {
    class: `track-row${ctx.isCurrent(id) ? " current" : ""}${available ? "" : " unavailable"}`,
    role: "row", dataset: { id, index: String(index), number: String(n) },
    // A finger has no hover to show the row's ▶: one tap on the row plays it
    // (its buttons keep their own jobs), and a double tap plays it once.
    onpointerdown: (e) => { pointer = e.pointerType; },
    onclick: (e) => { if (pointer === "touch" && !e.target.closest("button, a, input")) play(); },
    ondblclick: () => { if (pointer !== "touch") play(); },
    // The second press of a double-click plays the track: it marks no text.
    onmousedown: (e) => { if (e.detail > 1) e.preventDefault(); },
  },
  el("div", { class: "num" },
    ctx.isCurrent(id) ? el("span", { class: "n" }, el("span", { class: "eq-bars" }, el("i"), el("i"), el("i"))) : el("span", { class: "n" }, String(n)),
    el("button", { class: "playbtn", "aria-label": `Play ${track.name}`, onclick: play }, icon("play"))),
  el("div", { class: "t-main" },
    showArt ? artwork(coverOf(ctx, track), track.albumname || track.name) : null,
    el("div", { class: "t-text" },
      el("div", { class: "t-title" }, track.name || "Unknown title"),
      el("div", { class: "t-sub" }, track.artistname || ""))),
  showAlbum ? el("div", { class: "t-album" }, track.albumname || "") : el("div", { class: "t-album" }, track.sampleRate > 0 ? formatSource(track.sampleRate, track.fileType) : track.fileType || ""),
  el("div", { class: "t-dur" }, formatTime(track.duration)),
  el("button", {
    class: "icon-btn t-more", "aria-label": "More", "aria-haspopup": "menu",
    onclick: (event) => trackMenu(ctx, event.currentTarget, track, { parent, extraMenu, play }),
  }, icon("more")));
  return row;
}

export function trackHead(showAlbum = true) {
  return el("div", { class: "track-row head" }, el("div", { class: "num" }, "#"), el("div", {}, "Title"),
    el("div", { class: "h-album" }, showAlbum ? "Album" : "Format"), el("div", { class: "t-dur" }, "Time"), el("div"));
}

// The player's own lists: it fills them itself (the tracks played, the tracks
// added), so they are shown read-only and never offered as a place to add to.
const HISTORY = "Recently Played";
const RECENTLY_ADDED = "Recently Added";
// The player keeps this many of the tracks added last in "Recently Added".
const RECENTLY_ADDED_KEPT = 199;
const BUILT_IN_LISTS = new Set([HISTORY, RECENTLY_ADDED]);
export const isBuiltInList = (list) => !!list && BUILT_IN_LISTS.has(list.name) && (list.libraryLocation || "local") === "local";

// The lists an item of a source ("local", "tidal", "qobuz") can be added to:
// this computer's own playlists, and the user's own playlists at the item's
// service (a favourite playlist of someone else's carries "favorite" and cannot
// be changed). A Tidal playlist also takes this computer's tracks (into its
// local companion); it never takes a Qobuz track, nor a Qobuz playlist a Tidal one.
const isOwnPlaylistAt = (list, service) => list.libraryLocation === service && list.favorite === undefined;
async function playlistChoices(ctx, source = "local") {
  const service = source === "qobuz" ? "qobuz" : "tidal";
  return (await page(ctx, "playlists", Kind.playlists, { sortBy: 2 })).items
    .filter((list) => !isBuiltInList(list) && ((list.libraryLocation || "local") === "local" || isOwnPlaylistAt(list, service)));
}

async function trackMenu(ctx, anchor, track, { play, extraMenu }) {
  const anchorNow = anchorOnceFetched(anchor);
  const lists = await playlistChoices(ctx, track.libraryLocation || "local").catch(() => []);
  menu(anchorNow(), [
    { label: "Play", action: play },
    canFavourite(track) ? { label: track.favorite === 1 ? "Remove from favourites" : "Add to favourites", action: () => toggleFavourite(ctx, track, "track") } : null,
    "-",
    { heading: "Add to playlist" },
    ...lists.map((list) => ({ label: list.name, action: () => addToPlaylist(ctx, list, track) })),
    { label: "New playlist…", action: () => createPlaylist(ctx, track) },
    ...(extraMenu ? ["-", ...extraMenu] : []),
  ]);
}

// Why an undone add did not undo: the player says whether it or the
// streaming service turned the removal down; the track stays either way.
function undoRefusal(error, trackName, list) {
  const still = `“${trackName}” is still in ${list.name}.`;
  const service = { tidal: "Tidal", qobuz: "Qobuz" }[list.libraryLocation] || "The streaming service";
  if (error.status === 0) return `Could not undo: ${error.message} ${still}`;
  if (error.refusedBy === "service") return `Could not undo: ${service} refused the removal or did not answer. ${still}`;
  if (error.refusedBy === "player") return `Could not undo: the player did not find the track in the playlist. ${still}`;
  return `Could not undo: ${error.message}. ${still}`;
}

async function addToPlaylist(ctx, list, item) {
  const result = await ctx.act(ctx.api.addToPlaylist(list.id, trackUuid(item.id)), "Could not add");
  if (result === undefined) return;
  ctx.invalidate("playlists");
  toast(`Added “${item.name}” to ${list.name}`, {
    action: async () => {
      const tracks = await ctx.api.listTracks(list.id).catch(() => []);
      const added = [...tracks].reverse().find((t) => t.name === item.name);
      if (added) {
        try {
          await ctx.api.removeFromPlaylist(list.id, trackUuid(added.id));
        } catch (error) {
          toast(undoRefusal(error, item.name, list), { error: true });
        }
      }
      ctx.invalidate("playlists");
      ctx.refreshView(IN_PLACE);
    },
  });
}

// The user's own Tidal playlist of that name, as the player lists it now.
async function ownTidalPlaylist(ctx, name) {
  ctx.invalidate("playlists");
  return (await page(ctx, "playlists", Kind.playlists, { sortBy: 2 })).items.find((list) => isOwnPlaylistAt(list, "tidal") && list.name === name);
}

async function createPlaylist(ctx, firstItem) {
  const name = await dialog({ title: "New playlist", input: "", confirm: "Create", text: "Give your playlist a name." });
  if (!name) return null;
  // A Tidal track makes the new playlist one of the user's Tidal playlists (or
  // joins the one of that name there already).
  const toTidal = firstItem?.libraryLocation === "tidal";
  const tidalBefore = toTidal ? await ownTidalPlaylist(ctx, name).catch(() => undefined) : undefined;
  const created = await ctx.act(ctx.api.createPlaylist(name), "Could not create the playlist");
  if (created === undefined) return null;
  ctx.invalidate("playlists");
  const list = created && created.id ? created : (await page(ctx, "playlists", Kind.playlists, { sortBy: 2 })).items.find((p) => p.name === name);
  const added = list && firstItem ? await ctx.act(ctx.api.addToPlaylist(list.id, trackUuid(firstItem.id)), "Could not add") : undefined;
  const undoAtTidal = async () => {
    const tidalList = await ownTidalPlaylist(ctx, name);
    if (!tidalList) throw new Error(`the player no longer lists “${name}” among your Tidal playlists`);
    if (tidalBefore) {
      // Only the track went into a Tidal playlist that was there before: it comes out again.
      const tracks = await ctx.api.listTracks(tidalList.id).catch(() => []);
      const track = [...tracks].reverse().find((t) => t.name === firstItem.name);
      if (track) await ctx.api.removeFromPlaylist(tidalList.id, trackUuid(track.id));
      return `Took “${firstItem.name}” out of your Tidal playlist “${name}” again`;
    }
    await ctx.api.deletePlaylist(tidalList.id);
    return `Deleted “${name}” from your Tidal playlists`;
  };
  toast(`Created “${name}”`, {
    action: async () => {
      try {
        if (!toTidal || added === undefined) {
          if (list) await ctx.act(ctx.api.deletePlaylist(list.id), "Could not undo");
        } else {
          toast(await undoAtTidal());
        }
      } catch (error) {
        const why = error.refusedBy === "service" ? "Tidal refused it or did not answer" : error.message;
        toast(`Could not undo: ${why}. “${name}” is still in your Tidal playlists.`, { error: true });
      }
      ctx.invalidate("playlists");
      ctx.refreshView(IN_PLACE);
    },
  });
  ctx.refreshView(IN_PLACE);
  return list;
}

// Library grids -----------------------------------------------------------------------

// Which sources the library views merge: everything, or one of them.
const LIBRARY_SOURCES = [["all", "All"], ["local", "This computer"], ["tidal", "Tidal"], ["qobuz", "Qobuz"]];

function sourcePicker(ctx) {
  const offered = LIBRARY_SOURCES.filter(([id]) => id === "all" || id === "local" || ctx.services?.[id]);
  if (offered.length <= 2) return null;
  return el("div", { class: "seg", role: "group", "aria-label": "Show albums from", id: "album-sources" },
    offered.map(([id, label]) => el("button", {
      class: id === (ctx.librarySource || "all") ? "active" : "", dataset: { source: id },
      onclick: () => { ctx.librarySource = id; ctx.refreshView(); },
    }, label)));
}

// Names the services that did not answer; what the library held of them is shown.
export function partialNotice(names) {
  if (!names || !names.length) return null;
  const who = names.join(" and ");
  return el("div", { class: "notice error", role: "status", id: "partial-notice" }, icon("warning"),
    el("span", {}, `${who} did not answer: this shows what your library held from ${names.length > 1 ? "them" : "it"} before. Try again later for the rest.`));
}

async function albums(ctx, root) {
  showLoading(ctx, root);
  const sortNames = { 2: "Title", 3: "Artist" };
  ctx.albumSort = ctx.albumSort || 3;
  const source = ctx.librarySource || "all";
  const { items, total, unanswered } = await page(ctx, `albums-${ctx.albumSort}-${source}`, Kind.albums, { sortBy: ctx.albumSort, filter: source });
  const sources = sourcePicker(ctx);
  if (!items.length) {
    return fresh(ctx, root, head("Albums", "", sources), partialNotice(unanswered),
      source === "all" || source === "local" ? emptyLibrary(ctx)
        : stateView({ iconName: "album", title: "No albums here", text: "Albums you add to your favourites on this service show up here." }));
  }
  const seg = el("div", { class: "seg", role: "group", "aria-label": "Sort albums" },
    Object.entries(sortNames).map(([value, label]) => el("button", {
      class: Number(value) === ctx.albumSort ? "active" : "",
      onclick: () => { ctx.albumSort = Number(value); ctx.refreshView(); },
    }, label)));
  return fresh(ctx, root, head("Albums", plural(total, "album"), sources, seg), partialNotice(unanswered),
    el("div", { class: "grid", id: "album-grid" }, items.map((album) => albumCard(ctx, album, { showSource: source === "all" }))));
}

async function artists(ctx, root) {
  showLoading(ctx, root);
  const [{ items, unanswered }] = await Promise.all([page(ctx, "artists", Kind.artists, { sortBy: 1 }), loadCovers(ctx)]);
  if (!items.length) return fresh(ctx, root, head("Artists"), partialNotice(unanswered), unanswered.length ? null : emptyLibrary(ctx));
  // The same artist can be on this computer and a favourite at Tidal and at
  // Qobuz: a card each, each saying where it comes from, and the count is of
  // the cards shown.
  return fresh(ctx, root, head("Artists", plural(items.length, "artist")), partialNotice(unanswered),
    el("div", { class: "grid", id: "artist-grid" }, items.map((artist) => artistCard(ctx, artist))));
}

function artistCard(ctx, artist) {
  const where = artist.libraryLocation || "local";
  const art = artwork(artworkUrl(artist.artwork) || ctx.covers?.get(coverKey("", artist.name)) || "", artist.name, { round: true });
  if (SOURCE_NAMES[where]) art.append(el("span", { class: `source-tag ${where}`, title: `From ${SOURCE_NAMES[where]}` }, SOURCE_NAMES[where]));
  return el("a", { class: "card", href: `#/artist/${encodeURIComponent(artist.id)}`, dataset: { id: artist.id, source: where } },
    art, el("div", { class: "title", style: { textAlign: "center" } }, artist.name),
    el("div", { class: "meta", style: { textAlign: "center" } }, artist.albumcount ? plural(artist.albumcount, "album") : ""));
}

const TRACK_PAGE = 200;

async function tracks(ctx, root) {
  showLoading(ctx, root);
  ctx.trackSort = ctx.trackSort || 3;
  const sortNames = { 1: "Title", 3: "Artist", 2: "Album" };
  let loaded = 0, total = 0, loading = false;
  // A streaming service that did not answer is named above the list, which
  // holds what the library kept of it.
  let notice = el("div", { hidden: true });
  const list = el("div", { id: "track-list" }, trackHead());
  const more = el("div", { class: "state", style: { padding: "20px" } });
  const load = async () => {
    if (loading || (total && loaded >= total)) return;
    loading = true;
    more.replaceChildren(el("div", { class: "spinner" }));
    try {
      const reply = await ctx.api.libraryPage(Kind.tracks, { index: loaded, count: TRACK_PAGE, sortBy: ctx.trackSort, filter: "all" });
      if (ctx.isStale()) return;
      const unanswered = unansweredOf(reply);
      if (!loaded && unanswered.length) {
        const named = partialNotice(unanswered);
        notice.replaceWith(named);
        notice = named;
      }
      const items = (reply && reply.tracks) || [];
      total = (reply && reply.totalCount) || items.length;
      ctx.rememberTracks(items);
      items.forEach((track, i) => list.append(trackRow(ctx, track, loaded + i, { showArt: true })));
      loaded += items.length;
      sub.textContent = plural(total, "track");
      if (!items.length) total = loaded;
      if (!loaded) root.replaceChildren(head("Tracks"), unanswered.length ? notice : null, unanswered.length ? null : emptyLibrary(ctx));
    } finally {
      loading = false;
      more.replaceChildren();
    }
  };
  const seg = el("div", { class: "seg", role: "group", "aria-label": "Sort tracks" },
    Object.entries(sortNames).map(([value, label]) => el("button", {
      class: Number(value) === ctx.trackSort ? "active" : "",
      onclick: () => { ctx.trackSort = Number(value); ctx.refreshView(); },
    }, label)));
  const header = head("Tracks", "", seg);
  const sub = el("div", { class: "sub" });
  header.firstChild.append(sub);
  const shown = document.createDocumentFragment();
  shown.append(header, notice, list, more);
  // Drawn again in place, the list keeps its rows until the new ones have
  // come: rows vanishing while they are asked for would take a press on one
  // with them, and the place scrolled to. A library left empty says so itself.
  if (ctx.redraw) {
    await load();
    if (!loaded) return;
  }
  if (!fresh(ctx, root, shown)) return;
  if (!ctx.redraw) await load();
  const observer = new IntersectionObserver((entries) => { if (entries.some((e) => e.isIntersecting)) load(); }, { root });
  observer.observe(more);
}

async function playlists(ctx, root) {
  showLoading(ctx, root);
  const { items: all, unanswered } = await page(ctx, "playlists", Kind.playlists, { sortBy: 2 });
  const items = all.filter((list) => !(isBuiltInList(list) && list.name === HISTORY));
  const newButton = el("button", { class: "btn btn-primary", id: "new-playlist", onclick: () => createPlaylist(ctx) }, icon("add"), "New playlist");
  if (!items.length) {
    return fresh(ctx, root, head("Playlists"), partialNotice(unanswered), stateView({
      iconName: "playlist", title: "No playlists yet",
      text: "Collect your favourite tracks in a playlist: create one here, then add tracks from their menu.",
      actions: [newButton],
    }));
  }
  return fresh(ctx, root, head("Playlists", plural(items.length, "playlist"), newButton), partialNotice(unanswered),
    el("div", { class: "grid", id: "playlist-grid" }, items.map((list) => {
      const art = artwork(artworkUrl(list.artwork), list.name);
      art.append(el("button", { class: "play-fab", "aria-label": `Play ${list.name}`, onclick: (e) => { e.preventDefault(); e.stopPropagation(); playList(ctx, list.id); } }, icon("play")));
      return el("a", { class: "card", href: `#/playlist/${encodeURIComponent(list.id)}`, dataset: { id: list.id, name: list.name } },
        art, el("div", { class: "title" }, list.name),
        el("div", { class: "meta" }, [plural(list.trackcount || 0, "track"), list.duration ? formatDuration(list.duration) : ""].filter(Boolean).join(" · ")));
    })));
}

// Album, artist and playlist pages ----------------------------------------------------

async function album(ctx, root, id) {
  showLoading(ctx, root);
  // The cache holds other things too (a service's account, null when signed out).
  const cached = [...ctx.cache.values()].flatMap((entry) => (Array.isArray(entry?.items) ? entry.items : [])).find((item) => item.id === id);
  let info, list;
  try {
    [info, list] = await Promise.all([
      cached ? Promise.resolve(cached) : ctx.api.albumInfo(id).catch(() => null),
      ctx.api.listTracks(id, ALBUM_ORDER),
    ]);
  } catch (error) {
    // A streaming album whose tracks the library does not hold yet, and whose
    // service did not answer: not an album without tracks.
    if (error.status === 503) return fresh(ctx, root, serviceDidNotAnswer(ctx, cached || await ctx.api.albumInfo(id).catch(() => null), "album"));
    // A favourite removed (here or elsewhere) leaves the library with its list.
    if (error.status !== 404) throw error;
    return fresh(ctx, root, notInLibrary("album", "#/albums", "Show albums"));
  }
  ctx.rememberTracks(list);
  const name = info?.name || list[0]?.albumname || "Album";
  const artist = info?.artistname || list[0]?.artistname || "";
  const seconds = list.reduce((sum, t) => sum + (t.duration || 0), 0);
  const first = list[0];
  const formats = [...new Set(list.map((t) => formatSource(t.sampleRate, t.fileType)))].filter(Boolean);
  const actions = el("div", { class: "actions" },
    el("button", { class: "btn btn-primary", id: "play-album", onclick: () => playList(ctx, id, first, ALBUM_ORDER), disabled: !first }, icon("play"), "Play"),
    el("button", {
      class: "btn", id: "add-album-to-playlist", onclick: async (event) => {
        // The event's currentTarget is cleared once the handler yields.
        const anchorNow = anchorOnceFetched(event.currentTarget);
        const lists = await playlistChoices(ctx, info?.libraryLocation || first?.libraryLocation || "local").catch(() => []);
        menu(anchorNow(), [{ heading: "Add album to playlist" },
          ...lists.map((p) => ({ label: p.name, action: () => addToPlaylist(ctx, p, { id, name }) })),
          { label: "New playlist…", action: () => createPlaylist(ctx, { id, name }) }]);
      },
    }, icon("add"), "Add to playlist"),
    info ? favouriteButton(ctx, { ...info, id, name }, "album") : null);
  return fresh(ctx, root,
    el("div", { class: "hero" },
      artwork(artworkUrl(info?.artwork || first?.artwork), name),
      el("div", {},
        el("div", { class: "kind" }, "Album"),
        el("h1", {}, name),
        el("div", { class: "sub" }, [artist, plural(list.length, "track"), formatDuration(seconds), formats.join(", ")].filter(Boolean).join(" · ")),
        actions)),
    list.length
      ? el("div", { id: "album-tracks" }, trackHead(false), albumRows(ctx, id, list))
      : stateView({ iconName: "tracks", title: "No tracks", text: "This album holds no tracks." }));
}

// An album's rows in its play order, with a heading before each disc where the
// tracks name more than one (their numbers start again on each).
function albumRows(ctx, id, list) {
  const discOf = (track) => (track.discnumber > 0 ? track.discnumber : 0);
  const discs = new Set(list.map(discOf));
  return list.flatMap((track, i) => {
    const row = trackRow(ctx, track, i, { parent: id, sortBy: ALBUM_ORDER, numbers: true, showAlbum: false });
    if (discs.size < 2 || (i > 0 && discOf(list[i - 1]) === discOf(track))) return [row];
    const disc = discOf(track);
    return [el("div", { class: "disc-head", role: "heading", "aria-level": "3", dataset: { disc: String(disc) } },
      disc ? `Disc ${disc}` : "No disc number"), row];
  });
}

async function artist(ctx, root, id) {
  showLoading(ctx, root);
  // The albums first: for a streaming artist that request also fetches its
  // top tracks and biography, which the artist's record then carries.
  const [{ items: all }, albums] = await Promise.all([
    page(ctx, "albums-3", Kind.albums, { sortBy: 3 }),
    ctx.api.artistInfo(id).catch(() => []),
  ]);
  const cached = (ctx.cache.get("artists")?.items || []).find((a) => a.id === id);
  const details = await ctx.api.artistDetails(id, cached?.libraryLocation || "local").catch(() => null);
  // The player knows the artist by neither name nor albums: it left the
  // library (a favourite removed here or elsewhere).
  if (!cached && !details?.name && !albums.length) return fresh(ctx, root, notInLibrary("artist", "#/artists", "Show artists"));
  const info = cached || details;
  const name = info?.name || details?.name || albums[0]?.artistname || "Artist";
  const own = albums.length ? albums : all.filter((a) => a.artistname === name);
  const top = own.find((a) => a.name === "Top Tracks");
  const discography = own.filter((a) => a !== top);
  const bio = String(details?.info || "").trim();
  const topTracks = top ? await ctx.api.listTracks(top.id, 0).catch(() => []) : [];
  ctx.rememberTracks(topTracks);
  return fresh(ctx, root,
    el("div", { class: "hero" },
      artwork(artworkUrl(info?.artwork || details?.artwork) || discography.map((a) => artworkUrl(a.artwork)).find(Boolean) || "", name, { round: true }),
      el("div", {}, el("div", { class: "kind" }, "Artist"), el("h1", {}, name),
        el("div", { class: "sub" }, plural(discography.length, "album")),
        el("div", { class: "actions" },
          discography.length ? el("button", { class: "btn btn-primary", onclick: () => playList(ctx, discography[0].id, null, ALBUM_ORDER) }, icon("play"), "Play") : null,
          info ? favouriteButton(ctx, { ...info, id, name }, "artist") : null))),
    bio ? el("p", { class: "artist-bio", id: "artist-bio" }, bio) : null,
    topTracks.length ? el("div", { id: "artist-top-tracks" }, el("h2", {}, "Top tracks"), trackHead(true),
      topTracks.slice(0, 10).map((track, i) => trackRow(ctx, track, i, { parent: top.id, sortBy: 0 }))) : null,
    discography.length ? el("div", { class: "grid" }, discography.map((a) => albumCard(ctx, a))) : stateView({ iconName: "album", title: "No albums", text: "No album of this artist is in your library." }));
}

// The user's own playlists this page has shown: one of them that the player
// no longer knows was deleted (here, in another tab or on a phone).
const ownPlaylistsShown = new Set();

async function playlist(ctx, root, id) {
  showLoading(ctx, root);
  const cached = (ctx.cache.get("playlists")?.items || []).find((p) => p.id === id);
  let info, list;
  try {
    [info, list] = await Promise.all([
      ctx.api.playlistInfo(id).catch(() => null),
      ctx.api.listTracks(id, 0),
    ]);
  } catch (error) {
    if (error.status === 503) return fresh(ctx, root, serviceDidNotAnswer(ctx, cached || await ctx.api.playlistInfo(id).catch(() => null), "playlist"));
    // A favourite playlist removed (here or elsewhere) leaves the library.
    if (error.status !== 404) throw error;
    // One of the user's own playlists shown here before was deleted (in
    // another tab or on a phone): nothing of it is left to play.
    if (ownPlaylistsShown.has(id)) {
      if (removals.listId === id) forgetRemovals();
      return fresh(ctx, root, stateView({
        iconName: "playlist", title: "This playlist was deleted",
        text: "It was deleted on this computer or on a phone. Its tracks stay in your library.",
        actions: [el("a", { class: "btn btn-primary", href: "#/playlists" }, "Show playlists")],
      }));
    }
    return fresh(ctx, root, notInLibrary("playlist", "#/playlists", "Show playlists"));
  }
  ctx.rememberTracks(list);
  const name = info?.name || cached?.name || "Playlist";
  const seconds = list.reduce((sum, t) => sum + (t.duration || 0), 0);
  // A streaming service's playlist is shown and played, not edited here.
  const source = info?.libraryLocation || cached?.libraryLocation || "local";
  const builtIn = isBuiltInList({ name, libraryLocation: source });
  const editable = source === "local" && !builtIn;
  if (editable) ownPlaylistsShown.add(id);
  const serviceName = { tidal: "Tidal", qobuz: "Qobuz" }[source];

  const rename = async () => {
    const wanted = await dialog({ title: "Rename playlist", input: name, confirm: "Rename" });
    if (!wanted || wanted === name) return;
    if (await ctx.act(ctx.api.renamePlaylist(id, wanted), "Could not rename") === undefined) return;
    ctx.invalidate("playlists");
    toast(`Renamed to “${wanted}”`, { action: async () => { await ctx.act(ctx.api.renamePlaylist(id, name)); ctx.invalidate("playlists"); ctx.refreshView(IN_PLACE); } });
    ctx.refreshView(IN_PLACE);
  };
  const remove = async () => {
    const ok = await dialog({ title: `Delete “${name}”?`, text: "The playlist is removed from your library. Its tracks stay where they are.", confirm: "Delete", danger: true });
    if (!ok) return;
    if (await ctx.act(ctx.api.deletePlaylist(id), "Could not delete") === undefined) return;
    ctx.invalidate("playlists");
    toast(`Deleted “${name}”`);
    location.hash = "#/playlists";
  };
  if (editable) followRemovals(id, list);
  const removeTrack = async (track, index) => {
    const item = shownEntries()[index];
    if (await ctx.act(ctx.api.removeFromPlaylist(id, trackUuid(track.id)), "Could not remove") === undefined) return;
    ctx.invalidate("playlists");
    if (item && item.track.id === track.id && removals.listId === id) {
      item.removed = true;
      removals.undoable.push(item);
    }
    ctx.refreshView(IN_PLACE);
  };

  const rows = el("div", { id: "playlist-tracks" });
  list.forEach((track, i) => {
    if (!editable) {
      rows.append(trackRow(ctx, track, i, { parent: id }));
      return;
    }
    // The moves a drag makes, for the keyboard, a screen reader and a long list.
    const last = list.length - 1;
    const moveTo = (to) => () => movePlaylistTrack(ctx, id, list, i, to);
    const row = trackRow(ctx, track, i, {
      parent: id,
      extraMenu: [
        i > 0 ? { label: "Move to the top", action: moveTo(0) } : null,
        i > 0 ? { label: "Move up", action: moveTo(i - 1) } : null,
        i < last ? { label: "Move down", action: moveTo(i + 1) } : null,
        i < last ? { label: "Move to the bottom", action: moveTo(last) } : null,
        { label: "Remove from this playlist", action: () => removeTrack(track, i) },
      ],
    });
    rows.append(row);
  });
  if (editable) dragToReorder(rows, (from, to) => movePlaylistTrack(ctx, id, list, from, to));

  return fresh(ctx, root,
    el("div", { class: "hero" },
      artwork(artworkUrl(info?.artwork || list[0]?.artwork), name),
      el("div", {},
        el("div", { class: "kind" }, serviceName ? `${serviceName} playlist` : builtIn ? (name === HISTORY ? "History" : "Kept by Orvane Vell") : "Playlist"),
        el("h1", { id: "playlist-name" }, name),
        el("div", { class: "sub" }, [plural(list.length, "track"), seconds ? formatDuration(seconds) : ""].filter(Boolean).join(" · ")),
        el("div", { class: "actions" },
          el("button", { class: "btn btn-primary", onclick: () => playList(ctx, id, list[0]), disabled: !list.length }, icon("play"), "Play"),
          favouriteButton(ctx, { ...(cached || {}), ...(info || {}), id, name }, "playlist"),
          editable ? el("button", { class: "btn", id: "rename-playlist", onclick: rename }, "Rename") : null,
          editable ? el("button", { class: "btn btn-danger", id: "delete-playlist", onclick: remove }, "Delete") : null))),
    name === RECENTLY_ADDED && builtIn
      ? el("p", { class: "hint list-limit", id: "recent-limit" },
        `The last ${RECENTLY_ADDED_KEPT} tracks added to your library, the latest first: an older addition leaves this list and stays in your library, under `,
        el("a", { href: "#/tracks" }, "Tracks"), ".")
      : null,
    list.length
      ? [editable ? el("div", { class: "hint", style: { color: "var(--text-3)", fontSize: "12.5px", margin: "0 0 8px" } }, "Drag tracks to reorder them, or move them from their menu (⋯).") : null, trackHead(), rows]
      : builtIn
        ? stateView({ iconName: "playlist", title: name === HISTORY ? "Nothing played yet" : "Nothing added yet",
          text: name === HISTORY ? "The tracks you play show up here, the latest first." : "The tracks of the folders you add show up here." })
      : editable
        ? stateView({ iconName: "playlist", title: "This playlist is empty", text: "Add tracks from their menu (⋯) in your albums, tracks or search results." })
        : stateView({ iconName: "playlist", title: "No tracks to show", text: `${serviceName || "The service"} has not given the tracks of this playlist yet.` }),
    editable ? removalsBar(ctx, id) : null);
}

// The tracks removed from a playlist, each of which can be put back while the
// user stays on the list. The list is kept as it was shown, every entry marked
// present or removed, so that a track put back returns between the tracks it
// stood between, whatever was removed or put back since.
const removals = { listId: null, entries: [], undoable: [], putting: Promise.resolve() };
const shownEntries = () => removals.entries.filter((entry) => !entry.removed);

function forgetRemovals() {
  removals.listId = null;
  removals.entries = [];
  removals.undoable = [];
}

window.addEventListener("hashchange", () => {
  const [, view, ...rest] = location.hash.split("/");
  if (removals.listId && (view !== "playlist" || decodeURIComponent(rest.join("/")) !== removals.listId)) forgetRemovals();
});

// The list as the player now gives it: a change made elsewhere (a move, another
// page's edit) takes the new order, each removed track kept after as many of
// the tracks as stood before it.
function followRemovals(id, list) {
  if (removals.listId !== id) {
    forgetRemovals();
    removals.listId = id;
  }
  const shown = shownEntries();
  if (shown.length === list.length && shown.every((entry, i) => entry.track.id === list[i].id)) {
    shown.forEach((entry, i) => { entry.track = list[i]; });
    return;
  }
  const entries = [];
  let next = 0;
  for (const entry of removals.entries) {
    if (entry.removed) entries.push(entry);
    else if (next < list.length) entries.push({ track: list[next++], removed: false });
  }
  while (next < list.length) entries.push({ track: list[next++], removed: false });
  removals.entries = entries;
}

async function putBack(ctx, id, entry) {
  const at = removals.entries.slice(0, removals.entries.indexOf(entry)).filter((other) => !other.removed).length;
  const held = shownEntries().length;
  removals.undoable = removals.undoable.filter((other) => other !== entry);
  if (await ctx.act(ctx.api.addToPlaylist(id, trackUuid(entry.track.id)), "Could not put the track back") === undefined) {
    removals.undoable.push(entry);
    ctx.refreshView(IN_PLACE);
    return;
  }
  // The player adds at the end, and its list may show the addition a moment
  // after it answered; the track then moves to its place.
  let again = [];
  for (let look = 0; look < 40; look++) {
    again = await ctx.api.listTracks(id, 0).catch(() => []);
    if (again.length > held) break;
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
  const last = again.length > held ? again.length - 1 : -1;
  // The player moves a track towards the front to one place before the one
  // named, so one place up cannot be asked for (but to the first place): the
  // track before it moves down to the end instead.
  if (last > 0 && at === last - 1) await ctx.act(ctx.api.moveInPlaylist(id, trackUuid(again[at].id), at, last), "Could not move the track back");
  else if (last >= 0 && last !== at) await ctx.act(ctx.api.moveInPlaylist(id, trackUuid(again[last].id), last, at), "Could not move the track back");
  entry.removed = false;
  if (last >= 0) entry.track = again[last];
  ctx.invalidate("playlists");
}

function removalsBar(ctx, id) {
  if (removals.listId !== id || !removals.undoable.length) return null;
  // One put-back at a time: each finds its place in the list the one before left.
  const undo = (entry) => {
    removals.putting = removals.putting.then(() => putBack(ctx, id, entry)).catch(() => {}).then(() => ctx.refreshView(IN_PLACE));
  };
  return el("div", { class: "undo-bar", id: "playlist-removed", role: "region", "aria-label": "Removed from this playlist" },
    el("div", { class: "undo-title" }, `Removed from this playlist (${removals.undoable.length})`),
    removals.undoable.slice().reverse().map((entry) => el("div", { class: "undo-item", dataset: { title: entry.track.name || "" } },
      el("span", {}, `“${entry.track.name || "Unknown title"}”`),
      el("button", { class: "btn", "aria-label": `Undo the removal of ${entry.track.name || "this track"}`, onclick: (event) => { event.currentTarget.disabled = true; undo(entry); } }, "Undo"))));
}

// The player moves a track towards the front to one place before the one named,
// so one place up cannot be asked for (but to the first place): the track above
// moves down instead, which gives the same order.
function moveRequest(ctx, id, order, from, to) {
  if (to === from - 1 && to > 0) return ctx.api.moveInPlaylist(id, trackUuid(order[to].id), to, from);
  return ctx.api.moveInPlaylist(id, trackUuid(order[from].id), from, to);
}

// Rows that the mouse drags to a new place: pressed on a row (not on its
// buttons), moved and let go over another row, before or after it as the pointer
// lies in its upper or lower half. Done with the mouse's own events rather than
// the browser's drag and drop, which the program's own window turned into
// marking the rows' text; no text is marked while a row is dragged.
function dragToReorder(rows, move) {
  rows.classList.add("reorderable");
  rows.addEventListener("mousedown", (down) => {
    const row = down.target.closest(".track-row[data-index]");
    if (down.button !== 0 || !row || !rows.contains(row) || down.target.closest("button, a, input")) return;
    down.preventDefault();
    const from = Number(row.dataset.index);
    let dragging = false;
    let target = null;
    let after = false;
    const unmark = () => target?.classList.remove("drop-before", "drop-after");
    const follow = (event) => {
      if (!dragging && Math.abs(event.clientY - down.clientY) < 4) return;
      dragging = true;
      row.classList.add("dragging");
      unmark();
      target = document.elementFromPoint(event.clientX, event.clientY)?.closest(".track-row[data-index]");
      if (!target || !rows.contains(target)) { target = null; return; }
      const rect = target.getBoundingClientRect();
      after = event.clientY > rect.top + rect.height / 2;
      target.classList.add(after ? "drop-after" : "drop-before");
    };
    const stop = (event) => {
      document.removeEventListener("mousemove", follow);
      document.removeEventListener("mouseup", stop);
      if (dragging) follow(event);
      row.classList.remove("dragging");
      unmark();
      if (!dragging || !target) return;
      let to = Number(target.dataset.index) + (after ? 1 : 0);
      if (to > from) to -= 1;
      if (to !== from) move(from, to);
    };
    document.addEventListener("mousemove", follow);
    document.addEventListener("mouseup", stop);
  });
}

async function movePlaylistTrack(ctx, id, list, from, to) {
  if (from === to || from < 0 || to < 0 || from >= list.length) return;
  const track = list[from];
  if (await ctx.act(moveRequest(ctx, id, list, from, to), "Could not move") === undefined) return;
  const after = list.slice();
  after.splice(to, 0, ...after.splice(from, 1));
  toast(`Moved “${track.name}”`, {
    action: async () => { await ctx.act(moveRequest(ctx, id, after, to, from)); ctx.refreshView(IN_PLACE); },
  });
  // A move chosen from the row's menu leaves the focus on that menu's button,
  // now in the row's new place, so that the next move is one key away.
  if (document.activeElement?.closest?.("#playlist-tracks .t-more")) ctx.focusAfterRedraw = { hash: location.hash, selector: rowMenuButton(to) };
  ctx.refreshView(IN_PLACE);
}

// The tracks played, the latest first: the player's own list, with its own place.
async function history(ctx, root) {
  showLoading(ctx, root);
  const { items } = await page(ctx, "playlists", Kind.playlists, { sortBy: 2 });
  const list = items.find((p) => isBuiltInList(p) && p.name === HISTORY);
  if (!list) {
    return fresh(ctx, root, head("History"), stateView({ iconName: "now", title: "Nothing played yet", text: "The tracks you play show up here, the latest first." }));
  }
  return playlist(ctx, root, list.id);
}

// Playing --------------------------------------------------------------------------------

// The player's list. Its name and uuid come from a heartbeat asked for with its
// tracks: the page's last one may be older than the list (a loaded machine
// answers late), and a row's click names the list it was shown from. The view
// follows the player when it takes another list.
async function queue(ctx, root) {
  showLoading(ctx, root);
  const [hb, list] = await Promise.all([ctx.heartbeatNow(), ctx.api.nowPlaying()]);
  const tracks = Array.isArray(list) ? list.filter((t) => t && t.id) : [];
  ctx.rememberTracks(tracks, true);
  const listUuid = hb?.playState?.currentPlaylistUuid || "";
  const name = hb?.playState?.currentPlaylistName || "";
  const shown = tracks.length
    ? fresh(ctx, root, head("Queue", [name, plural(tracks.length, "track")].filter(Boolean).join(" · ")),
      el("div", { id: "queue-list" }, trackHead(), tracks.map((track, i) => trackRow(ctx, track, i, { queueList: listUuid, showArt: true }))))
    : fresh(ctx, root, head("Queue"), stateView({ iconName: "queue", title: "The queue is empty", text: "Play an album, a playlist or a track and its list appears here.", actions: [el("a", { class: "btn btn-primary", href: "#/albums" }, "Browse albums")] }));
  if (shown) {
    ctx.onHeartbeat.add({ beat: (beat) => {
      const now = beat.playState?.currentPlaylistUuid;
      if (now !== undefined && now !== listUuid) ctx.refreshView(IN_PLACE);
    } });
  }
  return shown;
}

async function now(ctx, root) {
  const art = el("div");
  const title = el("h1", { id: "now-title" });
  const sub = el("div", { class: "sub" });
  const specs = el("div", { class: "specs", id: "now-specs" });
  const meterL = el("div"), meterR = el("div");
  const msg = el("div", { class: "msg", style: { fontSize: "13px", marginTop: "14px" } });
  const glow = el("div", { class: "now-glow" });
  const volume = el("input", { type: "range", min: "0", max: "100", step: "1", id: "now-volume", "aria-label": "Volume" });
  volume.addEventListener("input", () => ctx.setVolume(Number(volume.value), false));
  volume.addEventListener("change", () => ctx.setVolume(Number(volume.value), true));
  let artKey = "";
  const update = (hb) => {
    const ps = hb?.playState || {};
    const has = !!ps.currentTrackName;
    title.textContent = has ? ps.currentTrackName : "Nothing playing";
    sub.textContent = has ? [ps.currentArtistName, ps.currentAlbumName].filter(Boolean).join(" — ") : "Choose something from your library.";
    const meta = ctx.trackMeta.get(ctx.norm(ctx.trackUuid)) || {};
    const url = artworkUrl(ps.currentArtwork) || artworkUrl(meta.artwork) || coverOf(ctx, { albumname: ps.currentAlbumName, artistname: ps.currentArtistName });
    if (artKey !== `${url}|${ps.currentAlbumName}|${has}`) {
      artKey = `${url}|${ps.currentAlbumName}|${has}`;
      art.replaceChildren(artwork(url, ps.currentAlbumName || ps.currentTrackName || "♪"));
      glow.style.background = url ? "" : "radial-gradient(circle at 30% 30%, var(--accent), transparent 60%)";
      if (url) glow.style.backgroundImage = `url("${url}")`;
    }
    const device = Number(ps.deviceSampleRate) || 0;
    const spec = (label, value, idName) => el("div", { class: "spec", id: idName }, el("span", {}, label), el("b", {}, value || "—"));
    const bits = wordLength(ps.currentBitDepth, meta?.fileType);
    const dsd = /^DSD\d+$/.test(meta?.fileType || "");
    const format = [formatRate(meta?.sampleRate), bits ? `${bits} bit` : ""].filter(Boolean).join(" / ");
    const source = !has ? "" : dsd ? formatSource(0, meta.fileType) : [format, meta.fileType].filter(Boolean).join(" · ");
    const live = /^Lyvo-/.test(ps.currentPlaylistName || "");
    specs.replaceChildren(
      source || !has ? spec("Source", source, "spec-source") : spec("Source", live ? "Live stream" : "Stream", "spec-source"),
      spec("Output", has ? formatRate(device) : "", "spec-output"),
      spec("Playing from", has ? `${live ? "Live concert" : ps.currentPlaylistName || "Queue"} · ${plural(ps.totalTracks || 0, "track")}` : "", "spec-list"));
    const meter = hb?.meter;
    meterL.style.width = `${meter ? meter.left : 0}%`;
    meterR.style.width = `${meter ? meter.right : 0}%`;
    msg.textContent = playerMessage(hb);
    if (document.activeElement !== volume) volume.value = String(ctx.volume);
  };
  ctx.onHeartbeat.add({ beat: update });
  update(ctx.hb);
  return fresh(ctx, root, glow,
    el("div", { class: "now", id: "now-view" },
      art,
      el("div", {},
        el("div", { class: "kind", style: { textTransform: "uppercase", fontSize: "11px", fontWeight: "700", letterSpacing: ".1em", color: "var(--text-2)" } }, "Now playing"),
        title, sub, specs,
        el("div", { class: "meter", "aria-label": "Output level" },
          el("div", { class: "progress" }, meterL), el("div", { class: "progress" }, meterR)),
        msg,
        el("label", { class: "now-volume" }, icon("volume"), volume),
        el("div", { style: { display: "flex", gap: "10px", marginTop: "22px" } },
          el("a", { class: "btn", href: "#/queue" }, icon("queue"), "Queue")))));
}

// Search ----------------------------------------------------------------------------------

// Where a search looks: the library (this computer and the user's Tidal lists),
// or a streaming service's catalogue.
const SEARCH_SOURCES = [["library", "Library"], ["tidal", "Tidal"], ["qobuz", "Qobuz"]];

async function search(ctx, root, term) {
  if (!term) return albums(ctx, root);
  const sources = SEARCH_SOURCES.filter(([id]) => id === "library" || ctx.services?.[id]);
  const where = sources.some(([id]) => id === ctx.searchSource) ? ctx.searchSource : "library";
  const seg = sources.length > 1 ? el("div", { class: "seg", role: "group", "aria-label": "Search in", id: "search-sources" },
    sources.map(([id, label]) => el("button", {
      class: id === where ? "active" : "", dataset: { source: id },
      onclick: () => { ctx.searchSource = id; ctx.refreshView(); },
    }, label))) : null;
  const title = `Results for “${term}”`;
  root.replaceChildren(head(title, "", seg), spinner());
  const kinds = ["artists", "albums", "tracks", "playlists"];
  const results = {};
  let failed = 0, unanswered = 0;
  for (const kind of kinds) {
    results[kind] = await ctx.api.search(kind, term, 60, where).catch((error) => {
      if (error.status !== 0) failed += 1;
      if (error.status === 503) unanswered += 1;
      return [];
    });
    if (ctx.isStale()) return;
  }
  ctx.rememberTracks(results.tracks);
  const total = kinds.reduce((sum, kind) => sum + results[kind].length, 0);
  const serviceName = SEARCH_SOURCES.find(([id]) => id === where)[1];
  // Signed in, the service did not answer: signing in again cannot help.
  if (!total && where !== "library" && unanswered === kinds.length) {
    return fresh(ctx, root, head(title, "", seg), stateView({
      iconName: "warning", title: `${serviceName} did not answer`,
      text: `${serviceName} could not be searched just now. Try again in a moment.`,
      actions: [el("button", { class: "btn btn-primary", onclick: () => ctx.refreshView() }, "Try again")],
    }));
  }
  if (!total && where !== "library" && failed === kinds.length) {
    return fresh(ctx, root, head(title, "", seg), stateView({
      iconName: "warning", title: `${serviceName} could not be searched`,
      text: `Sign in to ${serviceName} to search its catalogue, or try again when it answers.`,
      actions: [el("a", { class: "btn btn-primary", href: `#/${where}` }, `Open ${serviceName}`)],
    }));
  }
  if (!total) {
    return fresh(ctx, root, head(title, "", seg), stateView({ iconName: "search", title: "Nothing found", text: `No artist, album, track or playlist ${where === "library" ? "in your library" : `on ${serviceName}`} matches “${term}”.` }));
  }
  const section = (name, nodes, id) => nodes.length ? [el("div", { class: "section-title" }, name), el("div", { class: "row-scroll", id }, nodes)] : null;
  return fresh(ctx, root, head(title, plural(total, "result"), seg),
    section("Artists", results.artists.map((a) => el("a", { class: "card", href: `#/artist/${encodeURIComponent(a.id)}` },
      artwork(artworkUrl(a.artwork) || ctx.covers?.get(coverKey("", a.name)) || "", a.name, { round: true }), el("div", { class: "title", style: { textAlign: "center" } }, a.name))), "search-artists"),
    section("Albums", results.albums.map((a) => albumCard(ctx, a)), "search-albums"),
    results.tracks.length ? [el("div", { class: "section-title" }, "Tracks"),
      el("div", { id: "search-tracks" }, results.tracks.map((t, i) => trackRow(ctx, t, i, { showArt: true })))] : null,
    section("Playlists", results.playlists.map((p) => el("a", { class: "card", href: `#/playlist/${encodeURIComponent(p.id)}` },
      artwork(artworkUrl(p.artwork), p.name), el("div", { class: "title" }, p.name), el("div", { class: "meta" }, plural(p.trackcount || 0, "track")))), "search-playlists"));
}

// Settings pages --------------------------------------------------------------------------

function switchInput(checked, onchange, id) {
  const input = el("input", { type: "checkbox", id, role: "switch" });
  input.checked = !!checked;
  input.addEventListener("change", () => onchange(input.checked, input));
  // A label holds the box, so that a click anywhere on the drawn switch flips it:
  // WebKit keeps a check box at its own small size whatever its inset says, and
  // a click beside that box would otherwise reach nothing.
  return el("label", { class: "switch" }, input, el("span"));
}

// A setting's row: its name and description are those of its control (a
// switch inside its styled box, a list, a number box) for a screen reader.
let fieldCount = 0;
function field(label, desc, control) {
  const key = `field-${++fieldCount}`;
  const input = control?.matches?.("input, select") ? control : control?.querySelector?.("[role=switch], input, select");
  if (input && !input.hasAttribute("aria-label")) input.setAttribute("aria-labelledby", `${key}-label`);
  if (input && desc) input.setAttribute("aria-describedby", `${key}-desc`);
  return el("div", { class: "field" },
    el("div", {}, el("label", { id: `${key}-label` }, label), desc ? el("div", { class: "desc", id: `${key}-desc` }, desc) : null),
    control);
}

function presetList(reply) {
  const list = Array.isArray(reply) ? reply : Array.isArray(reply?.presetlist) ? reply.presetlist : Array.isArray(reply?.presets) ? reply.presets : [];
  return list.map((p, i) => ({ id: typeof p.id === "number" ? p.id : i, name: p.name || `Preset ${i + 1}` }));
}

// The output labels come only through the status document, which every page and
// window of the player polls: the page asks again until its own poll has seen them.
async function waitForOutputDevices(ctx, tries = 4) {
  for (let attempt = 0; attempt < tries && !ctx.isStale(); attempt++) {
    await ctx.api.requestOutputDevices().catch(() => {});
    for (let waited = 0; waited < 1500; waited += 100) {
      if (ctx.outputDevices && Array.isArray(ctx.outputDevices.list)) return ctx.outputDevices;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  return ctx.outputDevices;
}

async function sound(ctx, root) {
  root.replaceChildren(head("Sound"), spinner());
  ctx.outputDevices = null;
  const [presetsReply, eqReply, devicesReply, options] = await Promise.all([
    ctx.api.getEqPresets().catch(() => null),
    ctx.api.getEqState().catch(() => null),
    ctx.api.getDevices().catch(() => null),
    ctx.api.getOptions().catch(() => null),
  ]);
  const hb = ctx.hb || {};
  const presets = presetList(presetsReply);
  const eq = eqReply && typeof eqReply === "object" ? eqReply : { enable: hb.eq?.enable, preset: hb.eq?.preset, edited: hb.eq?.edited, show: presets.length ? 1 : 0 };
  const eqAvailable = Number(eq.show) !== 0 && presets.length > 0;

  // Equaliser: the switch and the preset show what the player reports after each change.
  const presetSelect = el("select", { id: "eq-preset", "aria-label": "Equaliser preset", disabled: !eqAvailable },
    presets.length ? presets.map((p) => el("option", { value: String(p.id) }, p.name)) : el("option", {}, "No presets"));
  // Bands changed since the preset was applied (here, on a phone or in the
  // player's window) are not that preset: the picker shows it edited, with no
  // preset chosen, so that choosing the preset again applies it.
  const editedOption = el("option", { value: "edited", hidden: true });
  const presetNote = el("span", { id: "eq-preset-note", role: "status" });
  const showPreset = (state) => {
    const preset = presets.find((p) => p.id === Number(state.preset));
    if (!preset) return;
    const edited = state.edited === true;
    if (edited) {
      editedOption.textContent = `${preset.name} (edited)`;
      if (!editedOption.isConnected) presetSelect.prepend(editedOption);
      presetSelect.value = editedOption.value;
    } else {
      editedOption.remove();
      presetSelect.value = String(preset.id);
    }
    presetNote.textContent = edited ? `The bands were changed since ${preset.name} was applied. Choose it again to restore it.` : "";
  };
  const eqSwitch = switchInput(eq.enable, async (on) => {
    await ctx.act(ctx.api.setEqEnabled(on), "Could not switch the equaliser");
    await showEq();
  }, "eq-enabled");
  const eqInput = eqSwitch.querySelector("input");
  eqInput.disabled = !eqAvailable;
  // A read that a newer change overtook on its way shows nothing: it would put
  // back the state from before that change.
  let eqChanges = 0;
  const showEq = async () => {
    const asked = eqChanges;
    const state = await ctx.api.getEqState().catch(() => null);
    if (!state || asked !== eqChanges) return;
    eqInput.checked = !!state.enable;
    showPreset(state);
  };
  showPreset(eq);
  // A change made elsewhere (another page, a phone, the player's window) shows
  // here with the next heartbeat; one being made here is not undone meanwhile.
  let eqBusyUntil = 0;
  ctx.onHeartbeat.add({
    beat: (beat) => {
      if (!beat?.eq || performance.now() < eqBusyUntil) return;
      eqInput.checked = Number(beat.eq.enable) !== 0 && beat.eq.enable !== false;
      showPreset(beat.eq);
    },
  });
  for (const control of [eqInput, presetSelect]) control.addEventListener("change", () => { eqBusyUntil = performance.now() + 2500; eqChanges += 1; });
  presetSelect.addEventListener("change", async () => {
    if (presetSelect.value === editedOption.value) return;
    await ctx.act(ctx.api.setEqPreset(eqInput.checked, Number(presetSelect.value)), "Could not choose the preset");
    await showEq();
  });

  // Output: the open device, the devices to switch to, the rates the open one takes.
  const device = Array.isArray(devicesReply) && Array.isArray(devicesReply[0]) ? devicesReply[0][0] : null;
  const deviceSelect = el("select", { id: "output-device", "aria-label": "Output device" });
  const fillDevices = () => {
    const od = ctx.outputDevices;
    const names = od && Array.isArray(od.list) && od.list.length ? od.list : device ? [device.deviceName] : [];
    deviceSelect.replaceChildren(...(names.length ? names.map((n) => el("option", { value: n }, outputLabelText(n))) : [el("option", { value: "" }, "No output device")]));
    deviceSelect.value = od?.current && names.includes(od.current) ? od.current : device && names.includes(device.deviceName) ? device.deviceName : names[0] || "";
  };
  fillDevices();
  ctx.onStatus.add((doc) => { if (doc.settings?.outputdevices) fillDevices(); });
  waitForOutputDevices(ctx).then(() => { if (!ctx.isStale()) fillDevices(); });
  deviceSelect.addEventListener("change", async () => {
    deviceSelect.disabled = true;
    const done = await ctx.act(ctx.api.setOutputDevice(deviceSelect.value), "Could not switch the output");
    if (done !== undefined) toast(`Playing to ${outputLabelText(deviceSelect.value)}`);
    if (!ctx.isStale()) await sound(ctx, root);
  });

  const rates = device && Array.isArray(device.availableSampleRates) ? device.availableSampleRates : [];
  const buffers = device && Array.isArray(device.availableBufferSizes) ? device.availableBufferSizes : [];
  const openRate = Number(rates[device?.currentSampleRate]) || 0;
  // The player reports the device's rate whether or not anything plays.
  const playRate = isPlaying(hb) ? Number(hb.playState?.deviceSampleRate) || 0 : 0;
  const rateNote = playRate ? `Playing at ${formatRate(playRate)}` : openRate ? `Open at ${formatRate(openRate)}` : null;

  // Output modes: both switches go together, and show what the player kept.
  const outputModes = async (upsample, bypass) => {
    await ctx.act(ctx.api.setOutputValues(upsample, bypass), "Could not change the output mode");
    const now = await ctx.api.getOptions().catch(() => null);
    if (now) {
      upInput.checked = Number(now.upSample) !== 0;
      bypassInput.checked = Number(now.bypassMode) !== 0;
    }
  };
  const upSwitch = switchInput(options ? Number(options.upSample) !== 0 : hb.upSample, (on) => outputModes(on, bypassInput.checked), "upsample");
  const bypassSwitch = switchInput(options ? Number(options.bypassMode) !== 0 : hb.bypassMode, (on) => outputModes(upInput.checked, on), "bypass");
  const upInput = upSwitch.querySelector("input");
  const bypassInput = bypassSwitch.querySelector("input");

  const dsdPanel = options && typeof options === "object" && "dsdEnabled" in options ? (() => {
    const save = async (changes) => {
      await ctx.act(ctx.api.changeOptions(changes), "Could not save the DSD options");
      const now = await ctx.api.getOptions().catch(() => null);
      if (!now) return;
      filterInput.checked = Number(now.dsdFilterEnabled) !== 0;
      gain.value = String(now.dsdGain ?? 6);
    };
    const packed = Number(options.featureDOPEnabled) !== 0;
    const dop = switchInput(Number(options.dsdEnabled) !== 0, (on) => save({ dsdEnabled: on ? 2 : 0 }), "dsd-dop");
    dop.querySelector("input").disabled = !packed;
    const filter = switchInput(Number(options.dsdFilterEnabled), (on) => save({ dsdFilterEnabled: on ? 1 : 0 }), "dsd-filter");
    const filterInput = filter.querySelector("input");
    const gain = el("input", { type: "number", id: "dsd-gain", min: "-6", max: "6", step: "1", value: String(options.dsdGain ?? 6), style: { width: "80px" } });
    gain.addEventListener("change", () => save({ dsdGain: Math.max(-6, Math.min(6, Math.round(Number(gain.value) || 0))) }));
    return el("section", { class: "panel" }, el("h2", {}, "DSD"),
      el("p", { class: "hint" }, "How DSD files (DSF, DFF) are played."),
      field("DSD over PCM", packed ? "Send DSD to the device packed in PCM frames (needs a DAC that understands it); otherwise DSD is converted to PCM."
        : "Not available with this system's outputs: DSD is converted to PCM.", dop),
      field("DSD filter", "Low-pass filter for the ultrasonic noise of DSD.", filter),
      field("DSD gain", "Level added when DSD is converted to PCM, in dB (-6 to 6).", gain));
  })() : null;

  return fresh(ctx, root, head("Sound"),
    el("section", { class: "panel" }, el("h2", {}, "Equaliser"),
      el("p", { class: "hint", id: "eq-hint" }, eqAvailable ? "Four-band parametric equaliser in the player's own processing chain."
        : "The equaliser needs its factory presets, and none are installed."),
      field("Equaliser", "Apply the equaliser to everything you play.", eqSwitch),
      field("Preset", presetNote, presetSelect)),
    el("section", { class: "panel" }, el("h2", {}, "Output"),
      el("p", { class: "hint" }, "The device the player plays to and the rates it offers. Each track is played at a rate this device accepts."),
      field("Output device", device ? `${device.deviceType || ""}` : null, deviceSelect),
      field("Sample rates", rateNote,
        el("div", { class: "chips", id: "device-rates" }, rates.length ? rates.map((r) => el("span", { class: `chip${Number(r) === (playRate || openRate) ? " on" : ""}` }, formatRate(r))) : el("span", { class: "chip" }, "—"))),
      buffers.length ? field("Buffer sizes", null, el("div", { class: "chips" }, buffers.map((b, i) => el("span", { class: `chip${i === device.currentBufferSize ? " on" : ""}` }, `${b}`)))) : null,
      field("Device settings", "Channels, buffer size and device type.", el("button", { class: "btn", onclick: () => ctx.act(ctx.api.openDeviceWindow(), "Could not open the device settings") }, "Open…"))),
    el("section", { class: "panel" }, el("h2", {}, "Playback"),
      field("Up-sampling", "Play each track at the highest multiple of its rate that the device accepts.", upSwitch),
      field("Bypass", "Send the samples untouched: no equaliser, gain, dither or volume.", bypassSwitch)),
    dsdPanel);
}

async function folders(ctx, root) {
  const location = await ctx.api.libraryLocation().catch(() => null);
  const locationText = el("code", { id: "library-location", class: "path" }, (location && location.localDownloadLocation) || "Not chosen yet");
  const bar = el("div", { class: "progress", id: "scan-progress" }, el("div"));
  const percentText = el("b", { id: "scan-percent" }, "");
  const stage = el("div", { class: "desc", id: "scan-message" });
  const counts = el("div", { class: "scan-counts", id: "scan-counts" });
  const status = el("div", { id: "scan-status", class: "scan-box", hidden: true },
    el("div", { class: "scan-line" }, el("span", { id: "scan-title" }, "Scanning your music…"), percentText),
    bar, el("div", { class: "scan-line" }, stage, counts),
    el("div", { style: { marginTop: "12px" } }, el("button", { class: "btn", id: "scan-cancel", onclick: () => ctx.act(ctx.api.scanCancel(), "Could not cancel") }, "Cancel scan")));
  const done = el("div", { class: "notice", id: "scan-done", hidden: true });
  // The library folder may be on a drive that is not connected.
  const missing = el("div", { class: "notice warn", id: "library-missing", hidden: true });
  const showMissing = (hb) => {
    const gone = Boolean(hb?.libraryFolderMissing);
    missing.hidden = !gone;
    if (gone && !missing.childElementCount) {
      missing.replaceChildren(icon("folder"), el("div", {},
        el("b", {}, "Your library folder cannot be found. "),
        "Its tracks stay in your library and play again once the folder is back: connect its drive, or choose another folder and scan it."));
    }
  };
  // A scan of the folder that Orvane Vell was closed during: the player keeps
  // saying so until a scan of the folder ends whole.
  const interrupted = el("div", { class: "notice warn", id: "scan-interrupted", hidden: true });
  const showInterrupted = (r) => {
    interrupted.hidden = !(r?.interrupted && !r.scanning);
    if (interrupted.hidden) return;
    const which = !r.folder || r.folder === locationText.textContent ? "this folder" : r.folder;
    interrupted.replaceChildren(icon("warning"), el("div", {},
      el("b", {}, `The last scan of ${which} did not finish `),
      "(Orvane Vell was closed during it). Some of its music may not be in your library yet."),
    el("button", { class: "btn", id: "rescan-interrupted", style: { marginLeft: "auto", flex: "none" }, onclick: () => run(ctx.api.scanFolder) }, "Scan it again…"));
  };
  // What the last scan did, file by file for those it did not add.
  const report = el("section", { class: "panel", id: "scan-report", hidden: true });
  // Pictures beside the music are its artwork, not music the scan turned down.
  const PICTURE = /\.(jpe?g|png|gif|bmp|webp|tiff?)$/i;
  const rejectedOf = (r) => r.notAdded.filter((f) => !PICTURE.test(f.file));
  const picturesOf = (r) => r.notAdded.length - rejectedOf(r).length;
  const summaryOf = (r) => `${plural(r.filesFound, "file")} found, ${r.added} added, ${rejectedOf(r).length} not added`
    + (r.alreadyInLibrary ? `, ${r.alreadyInLibrary} already in your library` : "")
    + (picturesOf(r) ? ` (${plural(picturesOf(r), "picture")} beside the music kept as artwork)` : "");
  const showReport = (r) => {
    if (!r || !Array.isArray(r.notAdded)) return;
    showInterrupted(r);
    // Of the scan that was cut short before this run nothing is known but its folder.
    if (r.interrupted && !r.scanning && !r.filesFound) {
      report.hidden = true;
      return;
    }
    const rejected = rejectedOf(r);
    const shown = rejected.slice(0, 500);
    const relative = (file) => (r.folder && file.startsWith(`${r.folder}/`) ? file.slice(r.folder.length + 1) : file);
    report.replaceChildren(el("h2", {}, "Last scan"),
      el("p", { class: "hint", id: "scan-summary" }, `${summaryOf(r)}${r.folder ? ` in ${r.folder}` : ""}.`),
      rejected.length
        ? el("ul", { class: "scan-not-added", id: "scan-not-added" },
          ...shown.map((f) => el("li", {}, el("code", { class: "path", title: f.file }, relative(f.file)), el("span", { class: "reason" }, f.reason))),
          rejected.length > shown.length ? el("li", {}, `… and ${rejected.length - shown.length} more`) : null)
        : el("p", { class: "hint" }, "Every music file was added."));
    report.hidden = false;
  };
  const loadReport = async () => {
    const progress = await ctx.api.scanProgress().catch(() => null);
    if (!ctx.isStale() && progress?.report) showReport(progress.report);
    return progress?.report || null;
  };
  let pending = 0, polling = false;
  const countText = (hb) => {
    if (typeof hb.localScanFilesFound !== "number") return "";
    const rejected = Number(hb.localScanFilesRejected) || 0;
    return `${plural(hb.localScanFilesFound, "file")} found` + (rejected ? ` · ${rejected} not added` : "");
  };
  const showPercent = (percent) => {
    bar.firstChild.style.width = `${Math.min(100, Math.max(0, percent))}%`;
    percentText.textContent = `${Math.floor(Math.min(100, Math.max(0, percent)))}%`;
  };
  const show = (percent, text, hb) => {
    status.hidden = false;
    done.hidden = true;
    interrupted.hidden = true;
    showPercent(percent);
    if (text !== undefined) stage.textContent = text;
    if (hb) counts.textContent = countText(hb);
  };
  // The next heartbeat after now, so the counts are those of the ended scan.
  const nextBeat = () => new Promise((resolve) => {
    const listener = { beat: (hb) => { ctx.onHeartbeat.delete(listener); resolve(hb); } };
    ctx.onHeartbeat.add(listener);
    setTimeout(() => { ctx.onHeartbeat.delete(listener); resolve(ctx.hb || {}); }, 3000);
  });
  const finish = async (outcome) => {
    const hb = await nextBeat();
    if (ctx.isStale()) return;
    status.hidden = true;
    ctx.cache.clear();
    // A scan that did not start leaves the folder as it was.
    if (outcome === "failed") {
      loadReport();
      return;
    }
    const where = await ctx.api.libraryLocation().catch(() => null);
    if (where && where.localDownloadLocation) locationText.textContent = where.localDownloadLocation;
    const last = await loadReport();
    const found = last ? last.filesFound : Number(hb.localScanFilesFound) || 0;
    const rejected = last ? rejectedOf(last).length : Number(hb.localScanFilesRejected) || 0;
    const pictures = last ? picturesOf(last) : 0;
    if (last && !last.scanning && last.added === 0 && last.alreadyInLibrary > 0 && outcome !== "failed") {
      done.className = "notice";
      done.replaceChildren(icon("folder"), el("div", {}, el("b", {}, "Nothing new was added: "),
        `${last.alreadyInLibrary === 1 ? "the track" : `all ${last.alreadyInLibrary} tracks`} of ${last.folder || "this folder"} ${last.alreadyInLibrary === 1 ? "is" : "are"} already in your library.`));
    } else if (outcome === "unchanged") {
      done.className = "notice";
      done.replaceChildren(icon("folder"), el("div", {}, el("b", {}, "Nothing new was added. "), "Choose a folder with music in the player's window to add it."));
    } else {
      done.className = rejected ? "notice warn" : "notice";
      done.replaceChildren(icon("check"),
        el("div", {}, el("b", {}, "Scan complete. "),
          `${plural(found, "file")} found, ${last ? last.added : found - rejected} added` + (rejected ? `, ${rejected} not added (listed below with the reason)` : "")
          + (pictures ? `; ${plural(pictures, "picture")} beside the music kept as artwork.` : ".")),
        el("a", { class: "btn", href: "#/albums", style: { marginLeft: "auto" } }, "Show albums"));
    }
    done.hidden = false;
  };
  // Follows a scan that runs in the player (one this page started or another).
  const poll = async () => {
    if (polling) return;
    polling = true;
    while (!ctx.isStale()) {
      const hb = ctx.hb || {};
      if (!hb.isScanningLocal && !pending) break;
      if (hb.isScanningLocal) {
        sawScan = true;
        const progress = await ctx.api.scanProgress().catch(() => null);
        if (ctx.isStale()) break;
        // An answer given once the scan had ended (or read after a heartbeat that
        // said so) holds the 0 of no scan, not this scan's figure.
        if (progress?.report?.scanning !== false && ctx.hb?.isScanningLocal) {
          // The figure and the words of one answer, so that "Scan (2013/3000)" is
          // beside 67%; the last heartbeat's figure may be older than the words.
          const percent = Number(progress?.percentComplete ?? ctx.hb?.scanningLocalPercentComplete ?? 0);
          document.getElementById("scan-title").textContent = "Scanning your music…";
          // The folder being scanned becomes the library folder: it is shown from the start.
          if (progress?.report?.scanning && progress.report.folder) locationText.textContent = progress.report.folder;
          // The same figure as the sidebar's badge, never less than either gave.
          show(ctx.noteScanPercent(percent), progress?.message || "", hb);
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    polling = false;
    if (!pending && sawScan && !ctx.isStale() && !status.hidden) finish("scanned");
  };
  let sawScan = false;
  const run = async (request) => {
    pending += 1;
    sawScan = false;
    ctx.forgetScanPercent();
    document.getElementById("scan-title").textContent = "Waiting for the folder to be chosen…";
    show(0, "Choose the folder in the player's window.", {});
    counts.textContent = "";
    poll();
    const before = [ctx.hb?.localScanFilesFound, ctx.hb?.localScanFilesRejected, locationText.textContent].join("|");
    // Held until the panel has closed: the player's work right after the
    // addition (its saves) is said as local work at 0%.
    ctx.scansAsked += 1;
    try {
      const result = await ctx.act(request(), "The scan did not start");
      pending -= 1;
      if (result === undefined) return await finish("failed");
      // The request answers when the addition has ended.
      const hb = await nextBeat();
      const after = [hb.localScanFilesFound, hb.localScanFilesRejected, result?.localDownloadLocation ?? locationText.textContent].join("|");
      await finish(sawScan || after !== before ? "scanned" : "unchanged");
    } finally {
      ctx.scansAsked -= 1;
    }
  };
  // While the player is still starting (reading its library) it refuses to add,
  // and is asked again for up to a minute.
  const addWhenReady = async () => {
    for (let attempt = 1; ; attempt++) {
      try {
        return await ctx.api.addToLibrary();
      } catch (error) {
        if (error.status !== 401 || ctx.api.isRemotePage() || attempt >= 6 || ctx.isStale()) throw error;
        document.getElementById("scan-title").textContent = "The player is still starting…";
        stage.textContent = "The folder chooser opens in the player's window as soon as its library is loaded.";
        await new Promise((resolve) => setTimeout(resolve, 1000));
      }
    }
  };
  ctx.onHeartbeat.add({ beat: (hb) => {
    showMissing(hb);
    if (!hb.isScanningLocal) return;
    // The figure the sidebar's badge now shows, here too at once.
    if (!status.hidden && sawScan && ctx.scanPercent !== null) {
      showPercent(ctx.scanPercent);
      counts.textContent = countText(hb);
    }
    poll();
  } });
  if (ctx.hb?.isScanningLocal) poll();
  showMissing(ctx.hb);
  if (!ctx.hb?.isScanningLocal) loadReport();
  return fresh(ctx, root, head("Library folders"),
    missing,
    el("section", { class: "panel" }, el("h2", {}, "Music folder"),
      el("p", { class: "hint" }, "Add a folder (or a single file) and Orvane Vell reads its music into your library. The last folder added becomes your library folder."),
      field("Location", null, locationText),
      interrupted,
      el("div", { class: "button-row" },
        el("button", { class: "btn btn-primary", id: "add-folder", onclick: () => run(addWhenReady) }, icon("add"), "Add a music folder…"),
        el("button", { class: "btn", id: "rescan-folder", onclick: () => run(ctx.api.scanFolder) }, "Choose library folder and scan…")),
      el("p", { class: "hint" }, "The folder is chosen in the player's own window; the scan then runs in the player and its progress shows here."),
      status, done),
    report,
    iTunesPanel(ctx));
}

// The iTunes import: its door, its progress, and the files of the library file
// it did not add, with the reason for each.
function iTunesPanel(ctx) {
  const bar = el("div", { class: "progress" }, el("div"));
  const line = el("div", { class: "desc", id: "itunes-status" });
  const list = el("div", { id: "itunes-report" });
  const button = el("button", { class: "btn", id: "import-itunes" }, "Import an iTunes library…");
  const showReport = (r) => {
    if (!r || !Array.isArray(r.notAdded)) return;
    line.textContent = r.scanning ? `Importing ${r.folder || "the iTunes library"}…`
      : `${plural(r.filesFound, "track")} in ${r.folder || "the iTunes library"}: ${r.added} added, ${r.notAdded.length} not added`
        + (r.alreadyInLibrary ? `, ${r.alreadyInLibrary} already in your library.` : ".");
    const shown = r.notAdded.slice(0, 500);
    list.replaceChildren(...(r.notAdded.length ? [el("ul", { class: "scan-not-added", id: "itunes-not-added" },
      ...shown.map((f) => el("li", {}, el("code", { class: "path", title: f.file }, f.file), el("span", { class: "reason" }, f.reason))),
      r.notAdded.length > shown.length ? el("li", {}, `… and ${r.notAdded.length - shown.length} more`) : null)] : []));
  };
  // Follows the import until its report says it has ended.
  const follow = async () => {
    bar.hidden = false;
    for (let idle = 0; !ctx.isStale(); ) {
      const progress = await ctx.api.iTunesProgress().catch(() => null);
      const r = progress?.report;
      if (r) showReport(r);
      bar.firstChild.style.width = `${Math.min(100, Math.max(0, Number(progress?.percentComplete) || 0))}%`;
      if (r && !r.scanning) break;
      // No report yet: an import that never started (a file that is no library).
      if (!r && ++idle > 20) break;
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    bar.hidden = true;
    button.disabled = false;
    ctx.cache.clear();
  };
  button.addEventListener("click", async () => {
    button.disabled = true;
    line.textContent = "Choose the library file (iTunes Music Library.xml) in the player's window.";
    list.replaceChildren();
    try {
      await ctx.api.importITunes();
    } catch (error) {
      const progress = await ctx.api.iTunesProgress().catch(() => null);
      // A file that is no iTunes library is named with the reason; a cancelled chooser says nothing more.
      if (progress?.report?.notAdded?.length && !progress.report.filesFound) showReport(progress.report);
      else line.textContent = "No iTunes library was imported.";
      button.disabled = false;
      return;
    }
    follow();
  });
  bar.hidden = true;
  ctx.api.iTunesProgress().then((progress) => {
    if (ctx.isStale() || !progress?.report) return;
    showReport(progress.report);
    if (progress.report.scanning) { button.disabled = true; follow(); }
  }).catch(() => {});
  return el("section", { class: "panel", id: "itunes-panel" }, el("h2", {}, "iTunes library"),
    el("p", { class: "hint" }, "Bring the tracks and playlists of an iTunes library into your library: choose its library file (iTunes Music Library.xml) in the player's window."),
    el("div", { class: "button-row" }, button), bar, line, list);
}

async function remotes(ctx, root) {
  const options = await ctx.api.getOptions().catch(() => null);
  const pending = ctx.pendingNavigation && ctx.pendingNavigation.page === "pairing";
  ctx.pendingNavigation = null;
  const enabled = options ? Number(options.remoteEnabled) !== 0 : true;
  // Without Auto Connect (the default) a phone paired before is let in again only
  // with the new code it shows.
  const autoConnect = options ? Number(options.remoteAutoConnect) === 1 : false;
  // The phone that asks to pair is told of until a phone pairs: its code was taken.
  let request = pending ? el("div", { class: "notice", id: "pairing-request" }, icon("remote"),
    el("div", {}, el("b", {}, "A phone asks to pair. "), "Type the code shown on the phone into the pairing window of the player.")) : null;
  let connectedBefore = null;
  // Every remote whose token works is listed here and can be let out; switching
  // remotes off lets them all out.
  const list = el("div", { class: "remote-list", id: "connected-remotes" });
  const fill = async () => {
    const reply = await ctx.api.connectedRemotes().catch(() => null);
    if (!reply) {
      list.replaceChildren(el("p", { class: "hint" }, "The connected remotes could not be read."));
      return;
    }
    const connected = Array.isArray(reply.remotes) ? reply.remotes : [];
    if (!connectedBefore) connectedBefore = new Set(connected.map((remote) => remote.code));
    else if (request && connected.some((remote) => !connectedBefore.has(remote.code))) { request.remove(); request = null; }
    list.replaceChildren(...(connected.length ? connected.map((remote) =>
      el("div", { class: "remote-row", "data-code": String(remote.code) },
        icon("remote"), el("span", { class: "remote-name" }, remote.name || "Unnamed remote"),
        el("button", {
          class: "btn", "aria-label": `Disconnect ${remote.name || "remote"}`,
          onclick: async () => {
            await ctx.act(ctx.api.disconnectRemote(remote.code), "Could not disconnect the remote");
            fill();
          },
        }, "Disconnect")))
      : [el("p", { class: "hint" }, "No remote is connected.")]));
  };
  fill();
  // A remote that connects or leaves changes the status document's remote parts;
  // while a phone asks to pair the list is read again at each beat.
  ctx.onStatus.add((doc) => { if (doc.disconnect || doc.equalizer) fill(); });
  ctx.onHeartbeat.add({ beat: () => { if (request) fill(); } });
  const sw = switchInput(enabled, async (on) => {
    if (!options) return;
    await ctx.act(ctx.api.changeOptions({ remoteEnabled: on ? 1 : 0 }), "Could not change the remote setting");
    fill();
  }, "remote-enabled");
  return fresh(ctx, root, head("Remotes"),
    request,
    el("section", { class: "panel" }, el("h2", {}, "Phone remote"),
      el("p", { class: "hint" }, "Control Orvane Vell from your phone on the same network. The phone finds the player by itself."),
      field("Allow remotes", "Phones may connect and control the player. Switched off, every connected remote is disconnected.", sw),
      el("h3", {}, "Connected remotes"),
      list,
      field("Pair a phone", "Open the remote app on the phone and choose this computer. The phone shows a code: type it into the pairing window that opens here. "
        + (autoConnect ? "A phone paired once is recognised by its name and connects again without a code."
          : "Each time the phone's app or the player starts again, the phone shows a new code to type."),
        el("button", { class: "btn btn-primary", id: "open-pairing", onclick: () => ctx.act(ctx.api.openPairing(), "Could not open the pairing window") }, "Open pairing window"))),
    el("section", { class: "panel" }, el("h2", {}, "In a web browser"),
      el("p", { class: "hint" }, "Any browser on this computer can open the interface at this address. On a phone or another computer on the same network, use this computer's name or network address in place of 127.0.0.1: the page then shows a code to type into the pairing window, like the remote app."),
      el("code", {}, `${window.location.origin}/`)));
}

// Reactions to the heartbeat -----------------------------------------------------------------

export function libraryChanged(ctx, hb) {
  const view = document.getElementById("content")?.dataset.view;
  const lists = { albums: hb.AlbumsChanged, artists: hb.ArtistsChanged, tracks: hb.AlbumsChanged || hb.ArtistsChanged, playlists: hb.PlaylistsChanged, playlist: hb.PlaylistsChanged || hb.PlaylistChanged, history: hb.PlaylistsChanged || hb.PlaylistChanged };
  const everything = !hb || Object.keys(hb).length === 0;
  const libraryView = ["albums", "artists", "tracks", "playlists", "album", "artist", "playlist", "history"].includes(view);
  if ((everything && libraryView) || lists[view]) ctx.refreshView(IN_PLACE);
}

export function trackChanged() {
  document.querySelectorAll(".track-row[data-id]").forEach((row) => {
    const current = window.orvane?.isCurrent(row.dataset.id);
    row.classList.toggle("current", !!current);
    const n = row.querySelector(".num .n");
    if (!n) return;
    // A row keeps the number it was given (an album's rows show the tracks' own).
    n.replaceChildren(current ? el("span", { class: "eq-bars" }, el("i"), el("i"), el("i")) : row.dataset.number || String(Number(row.dataset.index) + 1));
  });
}

export const routes = {
  albums, artists, tracks, playlists, album, artist, playlist, history, queue, now, search, sound, folders, remotes,
};
