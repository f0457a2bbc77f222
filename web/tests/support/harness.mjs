// What the browser tests share: the build folder and its artefact folder,
// Chromium through playwright-core, and named test steps with their tally.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

export const buildDir = path.resolve(process.env.ORVANE_BUILD_DIR || path.join(repo, "build"));
export const artefacts = path.join(buildDir, "web-test-artifacts");
fs.mkdirSync(artefacts, { recursive: true });

// playwright-core's Chromium module, or the end of the run with what to do.
export async function loadChromium() {
  try {
    return (await import("playwright-core")).chromium;
  } catch {
    console.error("playwright-core is missing: run `npm ci` in web/ first.");
    process.exit(1);
  }
}

// The bound of a wait for work of the program or the browser: long enough that
// only a hang reaches it, a sanitizer build on a loaded machine included.
export const HANG_BOUND = 120000;

export const tally = { failed: 0 };

export async function test(name, body) {
  try {
    await body();
    console.log(`PASS    ${name}`);
  } catch (error) {
    tally.failed += 1;
    console.log(`FAIL    ${name}\n        ${String(error.stack || error).split("\n").join("\n        ")}`);
  }
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// Headless Chromium as the browser tests run it (extra arguments added).
export function launchBrowser(chromium, extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.ORVANE_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", ...extraArgs],
  });
}

// Polls `probe` every 250 ms until it gives something truthy, which it returns.
export async function until(what, probe, timeout = HANG_BOUND) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Presses the mouse on what `target` finds (twice for a double-click), has
// the page draw its view again while the button is down, as a change the
// heartbeat reports or a list that arrives draws it, and lets go once the
// element pressed has been replaced by its new copy. With `held` (a test of
// request URLs) the view's requests that match are held until the press has
// been let go: the view is still asking for its new content then.
export async function pressWhileRedrawn(page, target, { clickCount = 1, held = null } = {}) {
  const box = await target.boundingBox();
  assert(box, "nothing to press");
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  if (clickCount === 2) await page.mouse.click(x, y);
  await target.evaluate((node) => { window.pressedBeforeRedraw = node; });
  await page.mouse.down({ clickCount });
  if (!held) {
    await page.evaluate(() => window.orvane.refreshView({ inPlace: true }));
    await until("the view drawn again", () => page.evaluate(() => !window.pressedBeforeRedraw.isConnected));
    await page.mouse.up({ clickCount });
    return;
  }
  const holding = [];
  const hold = (route) => { holding.push(route); };
  await page.route(held, hold);
  let redraw = null;
  try {
    redraw = page.evaluate(() => window.orvane.refreshView({ inPlace: true }));
    await until("the view's new content asked for", () => holding.length > 0);
    await page.mouse.up({ clickCount });
  } finally {
    await page.unroute(held, hold);
    await Promise.all(holding.map((route) => route.continue().catch(() => {})));
    await redraw?.catch(() => {});
  }
}

// Removes a run's temporary home. A process of the program's that outlived it (a
// web view helper finishing its cache) can still be writing there: the removal
// is tried for a while, and a home left behind is said, not counted against the
// run, whose verdict is its steps'.
export function removeHome(home) {
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 50, retryDelay: 200 });
  } catch (error) {
    console.log(`note: the temporary home ${home} was left behind (${error.code || error.message})`);
  }
}

// Ends a run against the real program: the browser closed, the program quit,
// its temporary home removed, and the tally told as the exit status.
export async function endRun({ browser, player, home }) {
  await browser.close();
  await player.stop();
  removeHome(home);
  console.log(tally.failed ? `${tally.failed} failed` : "all passed");
  process.exit(tally.failed ? 1 : 0);
}
