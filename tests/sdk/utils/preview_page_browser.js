// Opens the preview pages that smpreviewpagemaker wrote in the system's
// headless Chromium and checks what a user would see: the head drawn, its
// face moving with the speech time and turning with the mouse, the sound's
// length, and a clear message for damaged or missing data. Screenshots go
// beside the pages.
//
// usage: node preview_page_browser.js <pages folder>
// SM_NODE_MODULES names the folder that holds playwright-core.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");

const CHROMIUM = "/usr/bin/chromium";
const EXPECTED_DURATION = 7.0;
const BACKGROUND = [74, 84, 99];
const SPEECH_TIMES = [0.0, 0.6];
const DAMAGED_MODELS = 600;
const OPENINGS = Number(process.env.SM_PREVIEW_OPENINGS || 3);

const folder = path.resolve(process.argv[2] || ".");
const modules = process.env.SM_NODE_MODULES || path.join(__dirname, "../../../tools/node/node_modules");
let chromium;
try {
  ({ chromium } = require(path.join(modules, "playwright-core")));
} catch (e) {
  console.error("playwright-core is missing from " + modules + ": run tools/install-deps.sh");
  process.exit(1);
}
if (!fs.existsSync(CHROMIUM)) {
  console.error(CHROMIUM + " is missing: run tools/install-deps.sh");
  process.exit(1);
}

const failures = [];
function check(condition, what) {
  console.log((condition ? "ok   " : "FAIL ") + what);
  if (!condition)
    failures.push(what);
}

function pageUrl(name) {
  return "file://" + path.join(folder, name);
}

// The canvas as RGBA bytes, read back inside the page.
async function canvasPixels(page) {
  return page.evaluate(() => {
    const source = document.getElementById("head");
    const copy = document.createElement("canvas");
    copy.width = source.width;
    copy.height = source.height;
    const context = copy.getContext("2d");
    context.drawImage(source, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    // Passed as base64: far quicker than an array of a million numbers.
    let binary = "";
    for (let i = 0; i < data.length; i += 0x8000)
      binary += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return { width: copy.width, height: copy.height, data: btoa(binary) };
  }).then(image => ({ width: image.width, height: image.height, data: Buffer.from(image.data, "base64") }));
}

function pixelAt(image, x, y) {
  const at = (y * image.width + x) * 4;
  return Array.from(image.data.subarray(at, at + 3));
}

function isBackground(rgb) {
  return rgb.every((c, i) => Math.abs(c - BACKGROUND[i]) <= 3);
}

function changedPixels(a, b) {
  let count = 0;
  for (let i = 0; i < a.data.length; i += 4)
    if (Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 1] - b.data[i + 1]) +
        Math.abs(a.data[i + 2] - b.data[i + 2]) > 24)
      count++;
  return count;
}

// Waits until the page has drawn once more than it had.
async function nextDraw(page, before) {
  await page.waitForFunction(n => window.smPreview.framesDrawn > n, before, { timeout: 10000 });
}

async function checkPreview(context) {
  const page = await context.newPage();
  const errors = [];
  page.on("console", m => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", e => errors.push(String(e)));
  page.on("request", r => { if (!r.url().startsWith("file:") && !r.url().startsWith("blob:") &&
                                 !r.url().startsWith("data:")) errors.push("network request " + r.url()); });

  const opened = Date.now();
  await page.goto(pageUrl("preview.htm"));
  await page.waitForFunction(() => window.smPreview && window.smPreview.state !== "loading", null,
                             { timeout: 60000 });
  const shown = Date.now() - opened;
  const drawnAfter = await page.evaluate(() => smPreview.firstFrameMs);
  await page.waitForFunction(() => smPreview.soundState !== "loading" || smPreview.state === "error", null,
                             { timeout: 60000 });
  const state = await page.evaluate(() => ({ state: smPreview.state, error: smPreview.error,
                                             duration: smPreview.duration, first: smPreview.firstFrameMs,
                                             status: document.getElementById("status").textContent }));
  check(state.state === "ready", "the preview draws (" + (state.error || state.state) + ")");
  if (state.state !== "ready")
    return;
  console.log("     opening to first drawn frame: " + drawnAfter.toFixed(0) + " ms after navigation (" +
              shown + " ms from the test's goto)");
  check(Math.abs(state.duration - EXPECTED_DURATION) < 1e-3, "the sound lasts " + state.duration + " s");
  check(state.status.includes(EXPECTED_DURATION.toFixed(2) + " s"), "the status line says \"" + state.status + "\"");

  const images = [];
  for (const time of SPEECH_TIMES) {
    const drawn = await page.evaluate(() => smPreview.framesDrawn);
    await page.evaluate(t => smPreview.setSpeechTime(t), time);
    await nextDraw(page, drawn);
    images.push(await canvasPixels(page));
    await page.locator("#head").screenshot({ path: path.join(folder, "speech-" + time.toFixed(1) + "s.png") });
  }
  const first = images[0];
  const centre = pixelAt(first, first.width >> 1, first.height >> 1);
  check(!isBackground(centre), "the canvas centre shows the head (" + centre.join(",") + ")");
  const speechChange = changedPixels(images[0], images[1]);
  check(speechChange > 500, "the face moves with the speech time (" + speechChange + " pixels changed)");

  const box = await page.locator("#head").boundingBox();
  const drawn = await page.evaluate(() => smPreview.framesDrawn);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 90, box.y + box.height / 2 + 20, { steps: 6 });
  await page.mouse.up();
  await nextDraw(page, drawn);
  const turned = await canvasPixels(page);
  await page.locator("#head").screenshot({ path: path.join(folder, "turned.png") });
  const dragChange = changedPixels(images[1], turned);
  check(dragChange > 500, "the head turns with the mouse (" + dragChange + " pixels changed)");

  // Playing: the speech time follows the sound's clock.
  await page.waitForFunction(() => !document.getElementById("play").disabled, null, { timeout: 30000 });
  await page.click("#play");
  await page.waitForFunction(() => window.smPreview.speechTime > 0.3, null, { timeout: 10000 })
    .catch(() => {});
  const playing = await page.evaluate(() => ({ time: smPreview.speechTime,
                                               button: document.getElementById("play").textContent }));
  check(playing.time > 0.3 && playing.button === "Stop",
        "Play runs the speech with the sound (at " + playing.time.toFixed(2) + " s, button \"" + playing.button + "\")");
  await page.click("#play");

  check(errors.length === 0, "no console errors" + (errors.length ? ": " + errors.join(" | ") : ""));
  await page.close();
}

async function checkMessage(context, name, words) {
  const page = await context.newPage();
  await page.goto(pageUrl(name));
  // A damaged sound shows after the head is drawn.
  await page.waitForFunction(() => window.smPreview && window.smPreview.state === "error", null,
                             { timeout: 60000 }).catch(() => {});
  const state = await page.evaluate(() => smPreview.state);
  const message = page.locator("#message");
  const visible = await message.isVisible();
  const text = visible ? await message.textContent() : "";
  check(state === "error" && visible && text.includes(words),
        name + " shows the message \"" + text + "\"");
  await page.screenshot({ path: path.join(folder, path.basename(name, ".htm") + ".png") });
  await page.close();
}

// The page's model reader on damaged model files: every cut and byte
// change either reads or is refused with a message; nothing else may happen
// (an exception of another kind, a hang).
async function checkDamagedModels(context) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  await page.goto(pageUrl("plain.htm"));
  await page.waitForFunction(() => window.smPreview && window.smPreview.state !== "loading", null,
                             { timeout: 60000 });
  check(await page.evaluate(() => smPreview.state) === "ready", "a model file with a plain chunk section draws");
  const result = await page.evaluate(async cases => {
    const model = smPreview.decodeModel();
    let seed = 7;
    const random = n => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 8) % n;
    };
    const outcome = { read: 0, refused: 0, other: [], messages: new Set() };
    for (let i = 0; i < cases; i++) {
      let bytes;
      const kind = i % 3;
      if (kind === 0) {
        bytes = model.slice(0, i < 60 ? i : random(model.length));
      } else {
        bytes = model.slice();
        const at = 20 + random(bytes.length - 24);
        if (kind === 1)
          bytes[at] ^= 1 << random(8);
        else
          new DataView(bytes.buffer).setUint32(at, [0xFFFFFFFF, 0x7FFFFFFF, 0x10000, 5][random(4)], true);
      }
      try {
        const message = await smPreview.checkModel(bytes);
        if (message) {
          outcome.refused++;
          outcome.messages.add(message);
        } else {
          outcome.read++;
        }
      } catch (e) {
        outcome.other.push(String(e));
      }
    }
    outcome.messages = Array.from(outcome.messages);
    return outcome;
  }, DAMAGED_MODELS);
  check(result.other.length === 0 && errors.length === 0,
        DAMAGED_MODELS + " damaged model files: " + result.read + " read, " + result.refused + " refused" +
        (result.other.length ? ", other failures: " + result.other.slice(0, 3).join(" | ") : ""));
  console.log("     refusals: " + result.messages.slice(0, 12).join(" / "));
  await page.close();
}

// Opening to the first drawn frame, measured on fresh pages after the first
// (which also pays for starting the browser's renderer).
async function timeFirstFrame(context) {
  const times = [];
  for (let i = 0; i < OPENINGS; i++) {
    const page = await context.newPage();
    await page.goto(pageUrl("preview.htm"));
    await page.waitForFunction(() => window.smPreview && window.smPreview.state !== "loading", null,
                               { timeout: 60000 });
    times.push(await page.evaluate(() => smPreview.firstFrameMs));
    await page.close();
  }
  times.sort((a, b) => a - b);
  console.log("     opening to first drawn frame over " + OPENINGS + " openings: median " +
              times[OPENINGS >> 1].toFixed(0) + " ms, fastest " + times[0].toFixed(0) + " ms, slowest " +
              times[OPENINGS - 1].toFixed(0) + " ms");
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "smpreview-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 640, height: 640 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"]
  });
  try {
    await checkPreview(context);
    await checkMessage(context, "corrupted.htm", "damaged");
    await checkMessage(context, "badsound.htm", "sound data are damaged");
    await checkMessage(context, "truncated.htm", "end too early");
    await checkMessage(context, "missing.htm", "missing");
    await checkDamagedModels(context);
    await timeFirstFrame(context);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  if (failures.length) {
    console.error(failures.length + " check(s) failed");
    process.exit(1);
  }
})().catch(e => {
  console.error(e);
  process.exit(1);
});
