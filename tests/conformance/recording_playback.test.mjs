// A recording plays in a browser: the server records the stub's window (on a private Xvfb) while
// keys move the focus, and headless Chromium plays the file in a <video>: it reports the length
// the recording took, draws the simulator's screen, and plays on from where it is set.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";
import { connect, simulatorWorld, waitFor } from "./view_host.mjs";

const server = process.argv[2];
if (process.platform !== "linux") {
  console.log("recording playback: Linux only, skipped");
  process.exit(0);
}

const world = await simulatorWorld(server);
const agent = await connect(server, world, { views: false });
let browser;
try {
  await agent.client.callTool({ name: "start_simulator", arguments: { wait_time: 500 } });
  await waitFor(async () => !(await agent.client.callTool({ name: "take_screenshot", arguments: { max_width: 16 } })).isError,
                "the simulator's window is up");
  const file = join(world.root, "played.webm");
  const began = Date.now();
  const started = await agent.client.callTool({ name: "start_recording", arguments: { save_to: file } });
  const answered = Date.now();
  assert.ok(!started.isError, JSON.stringify(started));
  for (const key of ["right", "right", "down", "left"]) {
    await sleep(400);
    await agent.client.callTool({ name: "remote_press", arguments: { key } });
  }
  await sleep(1000);
  const askedToStop = (Date.now() - answered) / 1000;
  const stopped = await agent.client.callTool({ name: "stop_recording", arguments: {} });
  const took = (Date.now() - began) / 1000;
  assert.ok(!stopped.isError, JSON.stringify(stopped));
  assert.equal(stopped.content[1].type, "resource_link");

  // (Files may read files: a canvas that draws the video stays readable.)
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium",
                                    args: ["--no-sandbox", "--disable-gpu", "--allow-file-access-from-files"] });
  const page = await browser.newPage();
  const html = join(world.root, "play.html");
  writeFileSync(html, `<!doctype html><video id="v" src="played.webm" muted preload="auto"></video>
<canvas id="c" width="64" height="32"></canvas>`);
  await page.goto(`file://${html}`);
  const duration = await page.evaluate(() => new Promise((resolve, reject) => {
    const v = document.getElementById("v");
    if (v.readyState >= 1) resolve(v.duration);
    v.onloadedmetadata = () => resolve(v.duration);
    v.onerror = () => reject(new Error(`the video does not load: ${v.error && v.error.message}`));
  }));
  // The server's time from start to stop: at least what passed between start's answer and the
  // request to stop, at most what passed between the request to start and stop's answer.
  assert.ok(duration >= askedToStop - 0.05 && duration <= took + 0.05,
            `the video lasts ${duration} s, the recording took ${askedToStop} to ${took} s`);
  await page.waitForFunction(() => document.getElementById("v").readyState >= 3, null, { timeout: 15000 });
  // Set to the middle, it draws the simulator's screen (the stub's dark blue background and tiles).
  const drawn = await page.evaluate(() => new Promise((resolve) => {
    const v = document.getElementById("v");
    v.onseeked = () => {
      const c = document.getElementById("c").getContext("2d");
      c.drawImage(v, 0, 0, 64, 32);
      const data = c.getImageData(0, 0, 64, 32).data;
      let lit = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 60) lit++;
      resolve({ width: v.videoWidth, height: v.videoHeight, lit });
    };
    v.currentTime = v.duration / 2;
  }));
  assert.deepEqual([drawn.width, drawn.height], [1280, 640]);
  assert.ok(drawn.lit > 200, `a frame of the screen is drawn (${drawn.lit} of 2048 pixels lit)`);
  // It plays from the start, in time.
  const moved = await page.evaluate(() => new Promise((resolve) => {
    const v = document.getElementById("v");
    v.currentTime = 0;
    v.onseeked = () => v.play().then(() => setTimeout(() => resolve(v.currentTime), 600));
  }));
  assert.ok(moved > 0.3 && moved < 1.2, `playing moves the time on (${moved} s after 0.6 s)`);
  console.log(`ok - Chromium plays the recording: ${duration.toFixed(2)} s (took ${took.toFixed(2)} s), 1280x640`);
} finally {
  if (browser) await browser.close();
  await agent.close();
  await world.close();
}
