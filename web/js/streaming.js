// The streaming services' pages: Tidal's and Qobuz's catalogue lists (Qobuz by
// genre, and the user's purchases), paged as the user scrolls, and signing in.
import { artworkUrl } from "./api.js";
import { el, icon, artwork, plural, stateView, spinner, toast } from "./ui.js";
import { head, fresh, albumCard, trackRow, trackHead, unansweredOf, partialNotice } from "./views.js";

const PAGE = 40;

// The lists each service offers, by the player's list kinds. "albums" lists
// show cards that open the album; "playlists" cards open the playlist.
export const SERVICES = {
  tidal: {
    name: "Tidal",
    lists: [
      { kind: 2, label: "New albums", type: "albums" },
      { kind: 6, label: "Recommended", type: "albums" },
      { kind: 9, label: "Top albums", type: "albums" },
      { kind: 50, label: "Masters", type: "albums" },
      { kind: 3, label: "New playlists", type: "playlists" },
      { kind: 7, label: "Recommended playlists", type: "playlists" },
      { kind: 10, label: "Top playlists", type: "playlists" },
      { kind: 1, label: "New tracks", type: "tracks" },
      { kind: 8, label: "Top tracks", type: "tracks" },
    ],
  },
  qobuz: {
    name: "Qobuz",
    lists: [
      { kind: 64, label: "New releases", type: "albums", genres: true },
      { kind: 66, label: "Most streamed", type: "albums", genres: true },
      { kind: 67, label: "Best sellers", type: "albums", genres: true },
      { kind: 68, label: "Editor's picks", type: "albums", genres: true },
      { kind: 69, label: "Press awards", type: "albums", genres: true },
      { kind: 65, label: "Playlists", type: "playlists", genres: true },
      { kind: 70, label: "Purchased albums", type: "albums" },
      { kind: 71, label: "Purchased tracks", type: "tracks" },
    ],
  },
};

// The account signed in to a service, asked once per page view.
async function accountOf(ctx, service) {
  const key = `account-${service}`;
  if (!ctx.cache.has(key)) ctx.cache.set(key, await ctx.api.account(service));
  return ctx.cache.get(key);
}

function signInForm(ctx, service) {
  const { name } = SERVICES[service];
  const user = el("input", { type: "email", placeholder: "Email or user name", autocomplete: "username", "aria-label": `${name} user name`, id: "signin-user" });
  const password = el("input", { type: "password", placeholder: "Password", autocomplete: "current-password", "aria-label": `${name} password`, id: "signin-password" });
  const error = el("p", { class: "signin-error", role: "alert", hidden: true });
  const submit = el("button", { class: "btn btn-primary", type: "submit", id: "signin" }, `Sign in to ${name}`);
  const form = el("form", {
    class: "signin",
    onsubmit: async (event) => {
      event.preventDefault();
      if (!user.value.trim() || !password.value) return;
      submit.disabled = true;
      error.hidden = true;
      try {
        await ctx.api.signIn(service, user.value.trim(), password.value);
        ctx.cache.clear();
        toast(`Signed in to ${name}`);
        ctx.refreshView();
      } catch (failure) {
        // Only the service's refusal means the account is wrong.
        error.textContent = failure.status === 401 ? `${name} did not accept this user name and password.`
          : failure.status === 502 ? `${name}'s answer could not be read, so your account was not checked. Try again in a few minutes.`
          : failure.status === 503 || failure.status === 504 ? `${name} did not answer, so your account was not checked. Try again once ${name} is back.`
          : `Could not reach ${name}: ${failure.message}`;
        error.hidden = false;
        submit.disabled = false;
      }
    },
  }, user, password, error, submit);
  return el("div", { class: "state" }, el("div", {},
    el("div", { class: "state-icon" }, icon(service === "tidal" ? "tracks" : "album")),
    el("h2", {}, `Sign in to ${name}`),
    el("p", {}, `Browse and play ${name}'s catalogue and merge your ${name} favourites into your library.`),
    form));
}

function listCard(ctx, item, type) {
  if (type !== "playlists") return albumCard(ctx, item);
  return el("a", { class: "card", href: `#/playlist/${encodeURIComponent(item.id)}`, dataset: { id: item.id, name: item.name } },
    artwork(artworkUrl(item.artwork), item.name), el("div", { class: "title" }, item.name || "Playlist"),
    el("div", { class: "meta" }, item.trackcount ? plural(item.trackcount, "track") : ""));
}

async function genreChips(ctx, onPick) {
  const genres = ctx.cache.get("qobuz-genres") || await ctx.api.qobuzGenres().catch(() => []);
  ctx.cache.set("qobuz-genres", genres);
  if (!genres.length) return null;
  const chip = (id, label) => el("button", {
    class: `chip${(ctx.qobuzGenre || "") === id ? " on" : ""}`, dataset: { genre: id },
    onclick: () => onPick(id),
  }, label);
  return el("div", { class: "chips genre-chips", role: "group", "aria-label": "Genre" },
    chip("", "All genres"), genres.map((genre) => chip(String(genre.id), genre.name)));
}

// #/tidal and #/qobuz, with the list's kind after them.
async function servicePage(ctx, root, service, arg) {
  const spec = SERVICES[service];
  // Drawn again in place, the page keeps its list until the new one's first
  // page has come: cards vanishing under a spinner would take a press on one
  // with them, and the place scrolled to.
  if (!ctx.redraw) root.replaceChildren(head(spec.name), spinner());
  let signedIn;
  try {
    signedIn = await accountOf(ctx, service);
  } catch (error) {
    return fresh(ctx, root, head(spec.name), unreachable(ctx, spec.name, error));
  }
  if (ctx.isStale()) return;
  if (!signedIn) return fresh(ctx, root, head(spec.name), signInForm(ctx, service));

  const list = spec.lists.find((l) => String(l.kind) === arg) || spec.lists[0];
  const tabs = el("div", { class: "chips list-tabs", role: "tablist" }, spec.lists.map((l) => el("a", {
    class: `chip${l === list ? " on" : ""}`, role: "tab", href: `#/${service}/${l.kind}`, "aria-selected": String(l === list), dataset: { kind: String(l.kind) },
  }, l.label)));
  const signOut = el("button", {
    class: "btn btn-ghost", id: "signout",
    onclick: async () => {
      await ctx.act(ctx.api.signOut(service), "Could not sign out");
      ctx.cache.clear();
      ctx.refreshView();
    },
  }, "Sign out");
  const sub = el("div", { class: "sub" }, `Signed in as ${signedIn.name}`);
  const header = head(spec.name, "", await qualityPicker(ctx, service), signOut);
  header.firstChild.append(sub);

  const filter = list.genres && ctx.qobuzGenre ? `${ctx.qobuzGenre},` : "";
  const genres = list.genres ? await genreChips(ctx, (id) => { ctx.qobuzGenre = id; ctx.refreshView(); }) : null;
  const body = list.type === "tracks" ? el("div", { id: "service-list" }, trackHead()) : el("div", { class: "grid", id: "service-list" });
  const more = el("div", { class: "state more", style: { padding: "20px" } });
  const count = el("div", { class: "list-count" });
  let notice = el("div", { hidden: true });
  const shown = document.createDocumentFragment();
  shown.append(count, notice, body, more);

  let loaded = 0, total = -1, loading = false;
  const load = async () => {
    if (loading || (total >= 0 && loaded >= total)) return;
    loading = true;
    more.replaceChildren(el("div", { class: "spinner" }));
    try {
      const reply = await ctx.api.libraryPage(list.kind, { index: loaded, count: PAGE, sortBy: 0, filter });
      if (ctx.isStale()) return;
      const items = ((reply && reply.tracks) || []).filter((item) => item && item.id);
      // The service did not answer: what the library held of the list is
      // shown and the service named; with nothing held, it can be asked again.
      const unanswered = unansweredOf(reply);
      if (unanswered.length && !loaded && !items.length) {
        more.replaceChildren(unreachable(ctx, spec.name, null, load));
        return;
      }
      if (unanswered.length && !loaded) {
        const named = partialNotice(unanswered);
        notice.replaceWith(named);
        notice = named;
      }
      total = reply && typeof reply.totalCount === "number" ? reply.totalCount : items.length;
      if (list.type === "tracks") {
        ctx.rememberTracks(items);
        items.forEach((track, i) => body.append(trackRow(ctx, track, loaded + i, { showArt: true })));
      } else {
        items.forEach((item) => body.append(listCard(ctx, item, list.type)));
      }
      loaded += items.length;
      // A page that brings nothing ends the list whatever the total said.
      if (!items.length) total = loaded;
      count.textContent = loaded ? `${plural(total, list.type === "tracks" ? "track" : list.type === "playlists" ? "playlist" : "album")}` : "";
      if (!loaded) body.replaceWith(stateView({ iconName: "album", title: "Nothing here yet", text: `${spec.name} has no ${list.label.toLowerCase()} to show.` }));
      more.replaceChildren();
    } catch (error) {
      if (ctx.isStale()) return;
      more.replaceChildren(unreachable(ctx, spec.name, error, load));
    } finally {
      loading = false;
    }
  };
  if (ctx.redraw) await load();
  if (!fresh(ctx, root, header, tabs, genres, shown)) return;
  if (!ctx.redraw) await load();
  const observer = new IntersectionObserver((entries) => { if (entries.some((e) => e.isIntersecting)) load(); }, { root });
  observer.observe(more);
}

// The highest quality the player asks the service for, kept in the player's
// options ("tidalQuality", "qobuzQuality"). Tidal never streams above
// lossless here; an account's own level (which its sign-in stores) is shown
// as it is until another one is picked.
const QUALITIES = {
  tidal: { option: "tidalQuality", levels: [["LOSSLESS", "Lossless (FLAC, CD quality)"], ["HIGH", "High (AAC, 320 kbps)"], ["LOW", "Low (AAC, 96 kbps)"]] },
  qobuz: { option: "qobuzQuality", levels: [["HI_RES_192", "Hi-Res up to 192 kHz"], ["HI_RES_96", "Hi-Res up to 96 kHz"], ["CD_441", "CD (16 bit, 44.1 kHz)"], ["MP3_320", "MP3 (320 kbps)"]] },
};
const QUALITY_NAMES = { HI_RES: "Hi-Res (as lossless)" };

async function qualityPicker(ctx, service) {
  const { option, levels } = QUALITIES[service];
  const options = await ctx.api.getOptions().catch(() => null);
  if (!options || typeof options[option] !== "string") return null;
  const select = el("select", { id: `${service}-quality`, "aria-label": `${SERVICES[service].name} stream quality`, title: "Stream quality" });
  const show = (level) => {
    const known = levels.some(([value]) => value === level);
    select.replaceChildren(...(known || !level ? [] : [el("option", { value: level }, QUALITY_NAMES[level] || level)]),
      ...levels.map(([value, label]) => el("option", { value }, label)));
    select.value = level || levels[0][0];
  };
  show(options[option]);
  select.addEventListener("change", async () => {
    const wanted = select.value;
    select.disabled = true;
    const done = await ctx.act(ctx.api.changeOptions({ [option]: wanted }), "Could not change the stream quality");
    const now = await ctx.api.getOptions().catch(() => null);
    select.disabled = false;
    show(now && typeof now[option] === "string" ? now[option] : options[option]);
    if (done !== undefined && select.value === wanted) {
      toast(`${SERVICES[service].name} stream quality: ${select.selectedOptions[0].textContent}`);
    }
  });
  return el("label", { class: "quality" }, el("span", {}, "Quality"), select);
}

function unreachable(ctx, name, error, retry) {
  const offline = error && error.status === 0;
  return stateView({
    iconName: offline ? "offline" : "warning",
    title: offline ? "The player is not reachable" : `${name} could not be reached`,
    text: offline ? "Make sure Orvane Vell is running, then try again." : `${name} did not answer. What was loaded before stays in your library.`,
    actions: [el("button", { class: "btn btn-primary", onclick: () => (retry ? retry() : ctx.refreshView()) }, "Try again")],
  });
}

export const routes = {
  tidal: (ctx, root, arg) => servicePage(ctx, root, "tidal", arg),
  qobuz: (ctx, root, arg) => servicePage(ctx, root, "qobuz", arg),
};
