// The live view's figures, measured in the test host (headless Chromium, the official host bridge,
// the real server over stdio, the stub's window on a private Xvfb): frames drawn per second while
// the screen changes, bytes per frame, the server's CPU per frame and per minute of a still
// screen, a ping's latency while the view streams (from a client of its own, in another process,
// over Streamable HTTP: the host's own loop is busy relaying frames), and the server's memory
// while it streams. The host reaches the server over Streamable HTTP too.
// Usage: node bench/live_view_bench.mjs <server-binary> [--quick] [--picture FILE]
//   --picture FILE: also saves a picture of the view (as the README shows it)
// (run from tests/conformance, whose packages it uses: scripts/bench.sh does)
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { execFile } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { canvasState, connect, openHost, showView, simulatorWorld, waitFor } from "../tests/conformance/view_host.mjs";

const server = process.argv[2];
const quick = process.argv.includes("--quick");
const pictureAt = process.argv.indexOf("--picture");
const picture = pictureAt > 0 ? process.argv[pictureAt + 1] : null;
const seconds = { changing: quick ? 3 : 20, still: quick ? 3 : 60 };

function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) * 10;  // utime + stime, in ticks of 10 ms
}
function rssMb(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]) / 1024;
}
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(p * values.length))];

// A client in a process of its own that pings the server for a while over one kept-alive HTTP
// connection (node:http, lighter than the SDK's fetch): the latencies, in ms.
function pingsFrom(url, seconds) {
  const script = `
    import http from "node:http";
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    let session;
    const post = (message) => new Promise((resolve, reject) => {
      const body = JSON.stringify(message);
      const headers = { "Content-Type": "application/json", Accept: "application/json, text/event-stream",
                        "MCP-Protocol-Version": "2025-06-18", "Content-Length": Buffer.byteLength(body) };
      if (session) headers["Mcp-Session-Id"] = session;
      const request = http.request(${JSON.stringify(url)}, { method: "POST", agent, headers }, (response) => {
        session = session || response.headers["mcp-session-id"];
        response.resume();
        response.on("end", resolve);
      });
      request.on("error", reject);
      request.end(body);
    });
    await post({ jsonrpc: "2.0", id: 0, method: "initialize",
                 params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "pinger", version: "1" } } });
    const times = [];
    const end = Date.now() + ${seconds * 1000};
    for (let id = 1; Date.now() < end; id++) {
      const sent = performance.now();
      await post({ jsonrpc: "2.0", id, method: "ping" });
      times.push(performance.now() - sent);
      await new Promise((r) => setTimeout(r, 50));
    }
    console.log(JSON.stringify(times));
    agent.destroy();`;
  return new Promise((resolve, reject) => {
    execFile(process.execPath, ["--input-type=module", "-e", script], (error, stdout) =>
      error ? reject(error) : resolve(JSON.parse(stdout)));
  });
}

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
