// Starts the real program for the browser tests: a temporary home, a generated
// music folder, the virtual display when there is none, ten ports of its own for
// its REST server (other players on the machine hold the usual ones, and test
// programs run side by side), and the port it bound, found from the sockets the
// process holds.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { HANG_BOUND } from "./harness.mjs";

export const PORT_COUNT = 10;

// Whether a server could listen on `port` on every interface just now.
function portIsFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once("error", () => resolve(false));
    server.listen({ port, host: "0.0.0.0", exclusive: true }, () => server.close(() => resolve(true)));
  });
}

// The first of `count` ports that were all free a moment ago, between 20000 and
// 32000 (below the ephemeral range, whose ports clients hold).
export async function freePortRange(count = PORT_COUNT) {
  for (let attempt = 0; attempt < 200; attempt++) {
    const first = 20000 + Math.floor(Math.random() * 12000);
    let free = true;
    for (let port = first; port < first + count && free; port++) free = await portIsFree(port);
    if (free) return first;
  }
  throw new Error(`no ${count} free ports found`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Albums as users' files are: real lengths, the layouts encoders write, two rates,
// and the two places covers are found: a picture beside the files, and one
// embedded in each file.
const ALBUMS = [
  { artist: "Aurora Fields", album: "Northern Lights", rate: 44100, bits: 16, cover: "beside", tracks: ["First Light", "Coastline", "Weightless"] },
  { artist: "Mira Quell", album: "Low Tide Sessions", rate: 96000, bits: 24, cover: "embedded", tracks: ["Undertow", "Afterglow", "Satellite"] },
  // Files named by title alone, as many rips are: the folder's order is not the
  // order of the tracks' numbers.
  { artist: "Harbour Quartet", album: "Four Winds", rate: 48000, bits: 16, cover: "beside", tracks: ["North", "East", "South", "West"], namedByTitle: true },
];

export function makeMusicFolder(home) {
  const music = path.join(home, "Music", "Incoming");
  ALBUMS.forEach((spec, a) => {
    const folder = path.join(music, spec.artist, spec.album);
    fs.mkdirSync(folder, { recursive: true });
    const cover = spec.cover === "beside" ? path.join(folder, "cover.jpg") : path.join(home, `cover-${a}.jpg`);
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
      a === 0 ? "mandelbrot=s=500x500:maxiter=400" : "gradients=s=500x500:c0=0x2fd3c5:c1=0x8b7bff:x0=0:y0=0:x1=500:y1=500",
      "-frames:v", "1", cover]);
    const picture = spec.cover === "embedded" ? ["-i", cover, "-map", "0:a", "-map", "1:v", "-c:v", "copy", "-disposition:v", "attached_pic"] : [];
    spec.tracks.forEach((title, t) => {
      const file = path.join(folder, spec.namedByTitle ? `${title}.flac` : `${String(t + 1).padStart(2, "0")} ${title}.flac`);
      execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y",
        "-f", "lavfi", "-i", `sine=frequency=${220 * (t + 2)}:duration=${24 + t * 3}:sample_rate=${spec.rate}`, ...picture,
        "-af", "pan=stereo|c0=c0|c1=c0,volume=0.3",
        "-sample_fmt", spec.bits === 16 ? "s16" : "s32", ...(spec.bits === 24 ? ["-bits_per_raw_sample", "24"] : []),
        "-metadata", `title=${title}`, "-metadata", `artist=${spec.artist}`, "-metadata", `album_artist=${spec.artist}`,
        "-metadata", `album=${spec.album}`, "-metadata", `track=${t + 1}/${spec.tracks.length}`, "-metadata", "date=2024",
        "-metadata", "genre=Ambient", file]);
    });
    if (spec.cover === "embedded") fs.rmSync(cover);
  });
  // Files a scan finds and cannot add: a damaged one and one below 44.1 kHz.
  const other = path.join(music, "Unsorted");
  fs.mkdirSync(other, { recursive: true });
  fs.writeFileSync(path.join(other, "damaged.flac"), Buffer.concat([Buffer.from("fLaC"), Buffer.alloc(4096, 7)]));
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=21:sample_rate=22050",
    "-metadata", "title=Voice Memo", path.join(other, "voice memo.flac")]);
  fs.writeFileSync(path.join(other, "notes.txt"), "not music");
  // Every file is found: the tracks, the two above, the notes and the covers
  // beside albums (which are artwork, not music turned down).
  const pictures = ALBUMS.filter((album) => album.cover === "beside").length;
  const rejected = 3;
  const found = ALBUMS.reduce((n, album) => n + album.tracks.length, 0) + rejected + pictures;
  return { music, albums: ALBUMS, found, rejected, pictures };
}

function listeningInodes() {
  const inodes = new Map();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try { text = fs.readFileSync(table, "utf8"); } catch { continue; }
    for (const line of text.split("\n").slice(1)) {
      const cols = line.trim().split(/\s+/);
      if (cols.length < 10 || cols[3] !== "0A") continue;
      const port = parseInt(cols[1].split(":").pop(), 16);
      inodes.set(cols[9], port);
    }
  }
  return inodes;
}

function descendants(pid) {
  const all = [];
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  const walk = (p) => { all.push(p); for (const c of children.get(p) || []) walk(c); };
  walk(pid);
  return all;
}

// The REST port that the program (or one of its children) listens on, among
// the ten from `firstPort`.
export function boundPort(rootPid, firstPort) {
  const listening = listeningInodes();
  for (const pid of descendants(rootPid)) {
    let fds = [];
    try { fds = fs.readdirSync(`/proc/${pid}/fd`); } catch { continue; }
    for (const fd of fds) {
      let link = "";
      try { link = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { continue; }
      const match = /^socket:\[(\d+)\]$/.exec(link);
      if (!match) continue;
      const port = listening.get(match[1]);
      if (port >= firstPort && port < firstPort + PORT_COUNT) return port;
    }
  }
  return 0;
}

// The names of the factory equaliser presets the build ships beside the program
// ("EQ Presets/MenuPreset01.eqp" onward), in their slot order. The program puts
// them in place in a fresh home itself.
export function shippedEqPresetNames(buildDir) {
  const folder = path.join(buildDir, "EQ Presets");
  return fs.readdirSync(folder).filter((name) => /^MenuPreset\d\d\.eqp$/.test(name)).sort()
    .map((name) => /<Name>([^<]*)<\/Name>/.exec(fs.readFileSync(path.join(folder, name), "utf8"))?.[1]);
}

// One shipped preset's bands as a phone sends them to the player (the body of
// "equalizer/setpreset"): band n's order, frequency, boost, Q and filter type
// are the preset's values 5n+1 to 5n+5.
export function shippedEqPresetBands(buildDir, name) {
  const folder = path.join(buildDir, "EQ Presets");
  const text = fs.readdirSync(folder).filter((file) => /^MenuPreset\d\d\.eqp$/.test(file))
    .map((file) => fs.readFileSync(path.join(folder, file), "utf8")).find((t) => t.includes(`<Name>${name}</Name>`));
  if (!text) throw new Error(`no shipped preset named ${name}`);
  const values = new Map([...text.matchAll(/<Id>(\d+)<\/Id>.*?<Value>([^<]*)<\/Value>/g)].map((m) => [Number(m[1]), Number(m[2])]));
  return [0, 1, 2, 3].map((band) => {
    const [order, fband, bband, qband, filter] = [1, 2, 3, 4, 5].map((field) => values.get(5 * band + field));
    return { order, fband, bband, qband, filter };
  });
}

export class Player {
  constructor({ buildDir, home, env = {} }) {
    this.buildDir = buildDir;
    this.home = home;
    // Variables of the test's own for each start of this player.
    this.extraEnv = env;
    this.output = "";
    this.process = null;
    this.port = 0;
    // The first of the ten ports the program's server tries: one range for all
    // of this player's starts, chosen at the first.
    this.firstPort = 0;
  }

  async choosePorts() {
    if (!this.firstPort) this.firstPort = await freePortRange();
    return this.firstPort;
  }

  get base() { return `http://127.0.0.1:${this.port}`; }

  async start({ timeout = HANG_BOUND } = {}) {
    const program = path.join(this.buildDir, "orvane-vell");
    const env = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, ".config"),
      XDG_DATA_HOME: path.join(this.home, ".local", "share"),
      ORVANE_PROMPT_ANSWER: "no",
      ORVANE_FIRST_PORT: String(await this.choosePorts()),
      // The folder the native folder chooser answers with in a run without anyone
      // at the screen (the music folder this test generated).
      ORVANE_CHOOSER_ANSWER: path.join(this.home, "Music", "Incoming"),
      AVAHI_COMPAT_NOWARN: "1",
      ...this.extraEnv,
    };
    const headless = !process.env.DISPLAY;
    const command = headless ? "xvfb-run" : program;
    const args = headless ? ["-a", "-s", "-screen 0 1280x800x24", program] : [];
    this.output = "";
    this.process = spawn(command, args, { env, cwd: this.home, stdio: ["ignore", "pipe", "pipe"], detached: true });
    this.process.stdout.on("data", (chunk) => { this.output += chunk; });
    this.process.stderr.on("data", (chunk) => { this.output += chunk; });
    this.exited = new Promise((resolve) => this.process.on("exit", (code, signal) => resolve({ code, signal })));
    const deadline = Date.now() + timeout;
    while (Date.now() < deadline) {
      if (this.process.exitCode !== null) throw new Error(`the program ended at start-up:\n${this.output.slice(-3000)}`);
      this.port = boundPort(this.process.pid, this.firstPort);
      if (this.port && await this.answers()) return this.port;
      await sleep(250);
    }
    this.port = 0;
    return 0;
  }

  // Whether the library has loaded since the start: the server answers before
  // it has, and a large library (or a slow machine) takes a while.
  async libraryLoaded(timeout = HANG_BOUND) {
    const deadline = Date.now() + timeout;
    while (Date.now() < deadline) {
      if ((await this.get("getHeartbeat")).body?.isLibraryLoaded === true) return true;
      await sleep(250);
    }
    return false;
  }

  async answers() {
    try {
      const response = await fetch(`${this.base}/ping`, { signal: AbortSignal.timeout(HANG_BOUND) });
      return response.status > 0;
    } catch {
      return false;
    }
  }

  // Quits as the user would (SIGTERM is the program's orderly quit), then makes sure.
  async stop() {
    if (!this.process || this.process.exitCode !== null) return;
    const program = descendants(this.process.pid).filter((pid) => {
      try { return fs.readlinkSync(`/proc/${pid}/exe`).endsWith("/orvane-vell"); } catch { return false; }
    });
    for (const pid of program.length ? program : [this.process.pid]) { try { process.kill(pid, "SIGTERM"); } catch { /* gone */ } }
    // The orderly quit saves the library and settings, which a loaded machine
    // can take long over: only a quit that hangs is cut short.
    const result = await Promise.race([this.exited, sleep(HANG_BOUND).then(() => null)]);
    if (!result) {
      for (const pid of descendants(this.process.pid).reverse()) { try { process.kill(pid, "SIGKILL"); } catch { /* gone */ } }
      await this.exited;
    }
    this.process = null;
  }

  // Kills the program as a crash or a power cut would end it: SIGKILL, no quit.
  async kill() {
    if (!this.process || this.process.exitCode !== null) return;
    const all = descendants(this.process.pid);
    const program = all.filter((pid) => {
      try { return fs.readlinkSync(`/proc/${pid}/exe`).endsWith("/orvane-vell"); } catch { return false; }
    });
    for (const pid of program) { try { process.kill(pid, "SIGKILL"); } catch { /* gone */ } }
    const result = await Promise.race([this.exited, sleep(20000).then(() => null)]);
    if (!result) for (const pid of all.reverse()) { try { process.kill(pid, "SIGKILL"); } catch { /* gone */ } }
    await this.exited;
    this.process = null;
  }

  // Opens a view of the served interface in `page`. At its first start the
  // player sends the pages to the settings (for a new user, and again just
  // before its first-run question): the view is opened once that has happened,
  // and again if the page was sent elsewhere meanwhile.
  async openView(page, name) {
    if (!this.firstRunSettled) {
      const deadline = Date.now() + 30000;
      while (!/Would you like assistance/.test(this.output) && Date.now() < deadline) await page.waitForTimeout(200);
      this.firstRunSettled = true;
    }
    await page.goto(`${this.base}/#/${name}`);
    await page.locator(".sidebar").waitFor();
    await page.waitForTimeout(1500);
    if (!page.url().endsWith(`#/${name}`)) await page.goto(`${this.base}/#/${name}`);
  }

  async get(pathAndQuery) {
    let response;
    try {
      response = await fetch(`${this.base}/${pathAndQuery}`, { signal: AbortSignal.timeout(HANG_BOUND) });
    } catch (error) {
      // fetch hides why the connection failed in its cause.
      throw new Error(`GET ${pathAndQuery}: ${error.message}${error.cause ? ` (${error.cause.code || ""} ${error.cause.message})` : ""}`);
    }
    const text = await response.text();
    let body = null;
    try { body = text ? JSON.parse(text) : null; } catch { body = text; }
    return { status: response.status, body };
  }

  async post(pathAndQuery, json) {
    const response = await fetch(`${this.base}/${pathAndQuery}`, {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(json), signal: AbortSignal.timeout(HANG_BOUND),
    });
    return { status: response.status, body: await response.text() };
  }
}

export function temporaryHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-web-test-"));
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  return home;
}
