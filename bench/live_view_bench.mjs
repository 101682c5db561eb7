// The live view's figures, measured in the test host (headless Chromium, the official host bridge,
// the real server over stdio, the stub's window on a private Xvfb): frames drawn per second while
// the screen changes, bytes per frame, the server's CPU per frame and per minute of a still
// screen, a ping's latency while the view streams (from a client of its own, in another process,
// over Streamable HTTP: the host's own loop is busy relaying frames), and the server's memory
// while it streams. The host reaches the server over Streamable HTTP too.
// Usage: node bench/live_view_bench.mjs <server-binary> [--quick] [--picture FILE]
//   --picture FILE: also saves a picture of the view (as the README shows it)
// (run from tests/conformance, whose packages it uses: scripts/bench.sh does)
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { canvasState, connect, openHost, showView, simulatorWorld, waitFor } from "../tests/conformance/view_host.mjs";
import { cpuMs, percentile, pingsFrom, rssMb } from "./measure.mjs";

const server = process.argv[2];
const quick = process.argv.includes("--quick");
const pictureAt = process.argv.indexOf("--picture");
const picture = pictureAt > 0 ? process.argv[pictureAt + 1] : null;
const seconds = { changing: quick ? 3 : 20, still: quick ? 3 : 60 };

const world = await simulatorWorld(server);
const agent = await connect(server, world, { http: true });
const host = await openHost(agent);
const pid = agent.pid();
try {
  await agent.client.callTool({ name: "start_simulator", arguments: { wait_time: 500 } });
  await waitFor(async () => !(await agent.client.callTool({ name: "take_screenshot", arguments: { max_width: 16 } })).isError,
                "the simulator's window is up");
  const app = join(world.root, "bench-app");
  mkdirSync(app);
  writeFileSync(join(app, "index.html"), "<!doctype html><title>Bench</title>\n");
  await agent.client.callTool({ name: "install_app", arguments: { path: app, type: "html" } });
  let appId;
  await waitFor(async () => {
    const listed = (await agent.client.callTool({ name: "list_apps", arguments: {} })).content[0].text;
    appId = listed.match(/ID: (\S+)/)?.[1];
    return appId;
  }, "the app is installed");
  const frameBytes = [];
  const { frame } = await showView(host, agent);
  await waitFor(async () => (await canvasState(frame)).drawn > 0, "the first frame");

  if (picture) {
    // What a person sees: the agent moved the focus, and the list shows what it did.
    await agent.client.callTool({ name: "press_keys", arguments: { keys: ["right", "down"], delay_ms: 0 } });
    await sleep(1500);
    await frame.locator("#live").screenshot({ path: picture });
  }

  // A changing screen: the app is launched again before its mark has come to rest.
  let changing = true;
  const launcher = (async () => {
    while (changing) {
      await agent.client.callTool({ name: "launch_app", arguments: { appId } });
      await sleep(800);
    }
  })();
  await sleep(1000);
  await frame.click("#pause");
  const idle = await pingsFrom(agent.url, quick ? 2 : 10);  // the same while nothing streams
  await frame.click("#pause");
  await sleep(300);
  const drawnBefore = (await canvasState(frame)).drawn;
  const framesBefore = host.calls.get("view_frame");
  const cpuBefore = cpuMs(pid);
  const rssEarly = rssMb(pid);
  const start = Date.now();
  const pings = await pingsFrom(agent.url, seconds.changing);
  const elapsed = (Date.now() - start) / 1000;
  const drawn = (await canvasState(frame)).drawn - drawnBefore;
  const cpuChanging = cpuMs(pid) - cpuBefore;
  const requests = host.calls.get("view_frame") - framesBefore;
  const rssLate = rssMb(pid);
  changing = false;
  await launcher;
  const bytes = await frame.evaluate(() => {
    const canvas = document.getElementById("screen");
    return [canvas.width, canvas.height];
  });
  // What one JPEG frame of that size weighs: asked once more, as the view asks.
  const sample = await agent.client.callTool({ name: "view_frame", arguments: { width: bytes[0] } });
  frameBytes.push(Buffer.from(sample.content[1].data, "base64").length);

  // A still screen: the app's mark at rest.
  await sleep(1500);
  const stillCpuBefore = cpuMs(pid);
  const stillRequests = host.calls.get("view_frame");
  await sleep(seconds.still * 1000);
  const cpuStill = cpuMs(pid) - stillCpuBefore;
  const stillCalls = host.calls.get("view_frame") - stillRequests;

  console.log("| the live view in the test host (headless Chromium, Streamable HTTP) | figure |\n|---|---|");
  console.log(`| frames drawn per second, changing screen (${seconds.changing} s) | ${(drawn / elapsed).toFixed(1)} (${requests} frame requests) |`);
  console.log(`| bytes per frame (JPEG ${bytes[0]}x${bytes[1]}, quality 75) | ${frameBytes[0]} |`);
  console.log(`| server CPU per frame drawn, changing screen | ${(cpuChanging / Math.max(1, drawn)).toFixed(1)} ms |`);
  console.log(`| server CPU per minute of a still screen (${seconds.still} s, ${stillCalls} unchanged checks) | ${(cpuStill * 60 / seconds.still / 1000).toFixed(2)} s (${(cpuStill / seconds.still / 10).toFixed(1)} % of a core) |`);
  console.log(`| server CPU while the screen changes | ${(cpuChanging / elapsed / 10).toFixed(1)} % of a core |`);
  console.log(`| ping from another client while the view streams, p50 / p99 (${pings.length} pings) | ${percentile(pings, 0.5).toFixed(2)} ms / ${percentile(pings, 0.99).toFixed(2)} ms |`);
  console.log(`| the same with the view paused, p50 / p99 (${idle.length} pings) | ${percentile(idle, 0.5).toFixed(2)} ms / ${percentile(idle, 0.99).toFixed(2)} ms |`);
  console.log(`| server resident memory while streaming, after 1 s / after ${seconds.changing} s | ${rssEarly.toFixed(1)} MB / ${rssLate.toFixed(1)} MB |`);
} finally {
  await host.browser.close();
  await agent.close();
  await world.close();
}
