// A recording's figures: the real server (over Streamable HTTP) records the stub's window with its
// remote (2160x1080, on a private Xvfb) at the defaults (1280 wide, at most 25 frames a second,
// captions on) while the screen keeps changing (an app launched again and again: its mark slides
// in for 0.9 s, and each launch is a caption), then while it is still: frames written a second,
// the server's CPU, megabytes a minute, a ping's latency from a client of its own while it records
// (and, for comparison, while the screen changes unrecorded), and the server's memory over the recording.
// Usage: node bench/recording_bench.mjs <server-binary> [--quick] [--minutes N]
//   --minutes N: the changing screen recorded for N minutes (default 1), memory sampled each minute
// (run from tests/conformance, whose packages it uses: scripts/bench.sh does)
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { callerOf, connect, simulatorWorld, waitFor } from "../tests/conformance/view_host.mjs";
import { cpuMs, percentile, pingsFrom, rssMb } from "./measure.mjs";

const server = process.argv[2];
const quick = process.argv.includes("--quick");
const minutesAt = process.argv.indexOf("--minutes");
const changingSeconds = quick ? 5 : 60 * (minutesAt > 0 ? Number(process.argv[minutesAt + 1]) : 1);
const stillSeconds = quick ? 5 : 60;
const baselineSeconds = quick ? 3 : 20;

const world = await simulatorWorld(server);
const agent = await connect(server, world, { views: false, http: true });
const pid = agent.pid();
const call = callerOf(agent.client);
try {
  await call("start_simulator", { wait_time: 500 });
  await waitFor(async () => !(await agent.client.callTool({ name: "take_screenshot", arguments: { max_width: 16 } })).isError,
                "the simulator's window is up");
  const app = join(world.root, "bench-app");
  mkdirSync(app);
  writeFileSync(join(app, "index.html"), "<!doctype html><title>Bench</title>\n");
  await call("install_app", { path: app, type: "html" });
  let appId;
  await waitFor(async () => (appId = (await call("list_apps")).content[0].text.match(/ID: (\S+)/)?.[1]), "the app is installed");
  const rssIdle = rssMb(pid);

  // A screen that keeps changing: first without a recording (the pings' own baseline), then recorded.
  let changing = true;
  const launcher = (async () => {
    while (changing) {
      await call("launch_app", { appId });
      await sleep(800);
    }
  })();
  const unrecorded = await pingsFrom(agent.url, baselineSeconds);
  const changingFile = join(world.root, "changing.webm");
  await call("start_recording", { save_to: changingFile, max_seconds: 3600 });
  const memory = [];
  const cpuBefore = cpuMs(pid);
  const start = Date.now();
  const pings = pingsFrom(agent.url, Math.min(changingSeconds, 60));
  for (let minute = 1; (Date.now() - start) / 1000 < changingSeconds; ) {
    await sleep(1000);
    if (memory.length === 0 && Date.now() - start >= 10000) memory.push([10, rssMb(pid)]);
    if ((Date.now() - start) / 1000 >= minute * 60) memory.push([minute++ * 60, rssMb(pid)]);
  }
  const elapsed = (Date.now() - start) / 1000;
  memory.push([Math.round(elapsed), rssMb(pid)]);
  const cpuChanging = cpuMs(pid) - cpuBefore;
  const pinged = await pings;
  changing = false;
  await launcher;
  const stopped = (await call("stop_recording")).content[0].text;
  const frames = Number(stopped.match(/(\d+) frames/)[1]);
  const seconds = Number(stopped.match(/Recorded (\d+\.\d) s/)[1]);
  const megabytes = statSync(changingFile).size / 1e6;

  // A still screen.
  await sleep(1500);
  const stillFile = join(world.root, "still.webm");
  await call("start_recording", { save_to: stillFile });
  await sleep(2500);  // its own caption has come and gone
  const stillCpuBefore = cpuMs(pid);
  await sleep(stillSeconds * 1000);
  const cpuStill = cpuMs(pid) - stillCpuBefore;
  const stillStopped = (await call("stop_recording")).content[0].text;

  console.log("| recording the stub's window at 1280 wide, at most 25 frames a second, captions on | figure |\n|---|---|");
  console.log(`| frames written a second, changing screen (${elapsed.toFixed(0)} s) | ${(frames / seconds).toFixed(1)} |`);
  console.log(`| server CPU while recording a changing screen (capture, scaling, captions, VP8, writing) | ${(cpuChanging / elapsed / 10).toFixed(1)} % of a core |`);
  console.log(`| file size, changing screen | ${(megabytes * 60 / seconds).toFixed(2)} MB a minute |`);
  console.log(`| server CPU while recording a still screen (${stillSeconds} s) | ${(cpuStill / stillSeconds / 10).toFixed(1)} % of a core (${stillStopped.match(/(\d+) frames/)[1]} frames in all) |`);
  console.log(`| ping from another client while recording, p50 / p99 (${pinged.length} pings) | ${percentile(pinged, 0.5).toFixed(2)} ms / ${percentile(pinged, 0.99).toFixed(2)} ms |`);
  console.log(`| the same ping while the same screen changes, not recording (${unrecorded.length} pings) | ${percentile(unrecorded, 0.5).toFixed(2)} ms / ${percentile(unrecorded, 0.99).toFixed(2)} ms |`);
  console.log(`| server resident memory: before / while recording (after s: MB) | ${rssIdle.toFixed(1)} MB / ${memory.map(([s, mb]) => `${s} s: ${mb.toFixed(1)}`).join(", ")} MB |`);
} finally {
  await agent.close();
  await world.close();
}
