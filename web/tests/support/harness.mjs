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
