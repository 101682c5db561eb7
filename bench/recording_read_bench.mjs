// What reading a large recording back costs (over Streamable HTTP): the stub's window shows noise
// while the server records it until the file is some 31 MB, then one client reads it as a
// resource while another pings the server (the ping's latency, the server's peak memory); then
// eight clients ask for it and never read their answers (the server's memory meanwhile).
// Usage: node bench/recording_read_bench.mjs <server-binary> [--quick]
//   --quick: a file of some 4 MB, one round
// (run from tests/conformance, whose packages it uses: scripts/bench.sh does)
import net from "node:net";
import { statSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { connect, simulatorWorld, waitFor } from "../tests/conformance/view_host.mjs";
import { percentile, pingsFrom, rssMb } from "./measure.mjs";

const server = process.argv[2];
const quick = process.argv.includes("--quick");
const targetMb = quick ? 4 : 31;
const rounds = quick ? 1 : 3;

const world = await simulatorWorld(server);
const agent = await connect(server, world, { views: false, http: true });
const pid = agent.pid();
const stub = (path, body) => fetch(`http://127.0.0.1:${world.port}/__stub/${path}`, { method: "POST", body: JSON.stringify(body) });

// One POST of the handshake-free revision on a connection of its own; `read` false: the answer
// is never read (the socket is paused once the request is out).
function post(url, method, params, { read = true } = {}) {
  const { hostname, port, pathname } = new URL(url);
  const body = JSON.stringify({ jsonrpc: "2.0", id: 1, method, params: { ...params, _meta: {
    "io.modelcontextprotocol/protocolVersion": "2026-07-28", "io.modelcontextprotocol/clientCapabilities": {} } } });
  const head = [`POST ${pathname} HTTP/1.1`, `Host: ${hostname}:${port}`, "Content-Type: application/json",
                "Accept: application/json, text/event-stream", "MCP-Protocol-Version: 2026-07-28",
                `Mcp-Method: ${method}`, ...(params.uri ? [`Mcp-Name: ${params.uri}`] : []),
                `Content-Length: ${Buffer.byteLength(body)}`, "Connection: close", "", ""].join("\r\n");
  const socket = net.connect(Number(port), hostname);
  socket.write(head + body);
  if (!read) {
    socket.pause();
    return { socket, done: Promise.resolve(0) };
  }
  const done = new Promise((resolve, reject) => {
    let bytes = 0;
    socket.on("data", (chunk) => { bytes += chunk.length; });
    socket.on("end", () => resolve(bytes));
    socket.on("error", reject);
  });
  return { socket, done };
}

// The server's peak memory while `work` runs.
async function peakDuring(work) {
  let peak = rssMb(pid), running = true;
  const sampler = (async () => {
    while (running) {
      peak = Math.max(peak, rssMb(pid));
      await sleep(10);
    }
  })();
  const result = await work();
  running = false;
  await sampler;
  return { peak, result };
}

try {
  await agent.client.callTool({ name: "start_simulator", arguments: { wait_time: 500 } });
  await waitFor(async () => !(await agent.client.callTool({ name: "take_screenshot", arguments: { max_width: 16 } })).isError,
                "the simulator's window is up");
  await stub("noise", { on: true });
  const file = join(world.root, "large.webm");
  await agent.client.callTool({ name: "start_recording", arguments: { save_to: file, max_width: 2160, captions: false } });
  await waitFor(() => { try { return statSync(file).size >= targetMb * 1e6; } catch { return false; } },
                "the recording is large", 600000);
  await agent.client.callTool({ name: "stop_recording", arguments: {} });
  await stub("noise", { on: false });
  const size = statSync(file).size;
  const uri = (await agent.client.listResources()).resources.find((r) => r.name === "large.webm").uri;
  console.log(`recording read back: ${(size / 1e6).toFixed(1)} MB, the server at ${rssMb(pid).toFixed(1)} MB before`);

  for (let round = 1; round <= rounds; round++) {
    const pinging = pingsFrom(agent.url, quick ? 2 : 4);
    await sleep(300);
    const { peak, result: bytes } = await peakDuring(async () => {
      let total = 0;
      for (let i = 0; i < (quick ? 1 : 3); i++) total += await post(agent.url, "resources/read", { uri }).done;
      return total;
    });
    const pings = await pinging;
    console.log(`round ${round}: read ${(bytes / 1e6).toFixed(1)} MB of answers; server peak ${peak.toFixed(1)} MB; ` +
                `a ping meanwhile p50 ${percentile(pings, 0.5).toFixed(2)} ms, p99 ${percentile(pings, 0.99).toFixed(2)} ms ` +
                `(${pings.length} pings)`);
  }

  const stalled = [];
  const { peak } = await peakDuring(async () => {
    for (let i = 0; i < 8; i++) stalled.push(post(agent.url, "resources/read", { uri }, { read: false }));
    await sleep(quick ? 2000 : 5000);
  });
  console.log(`8 clients that do not read their answers: server peak ${peak.toFixed(1)} MB, ` +
              `${rssMb(pid).toFixed(1)} MB after ${quick ? 2 : 5} s`);
  for (const { socket } of stalled) socket.destroy();
} finally {
  await agent.close();
  await world.close();
}
