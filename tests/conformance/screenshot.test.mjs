// The official TypeScript SDK client takes a screenshot with the full tool set: the stub simulator
// (started by start_simulator from a temporary SDK root) shows its window on a private Xvfb, and
// the image item reaches the client as hosts read it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const server = process.argv[2];
const stub = join(dirname(server), "kavro-simulator-stub");
if (process.platform !== "linux") {
  console.log("screenshot: Linux only, skipped");
  process.exit(0);
}

let number = 210;
while (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) number++;
const xvfb = spawn("Xvfb", [`:${number}`, "-screen", "0", "4200x2200x24", "-nolisten", "tcp"], { stdio: "ignore" });
for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${number}`); i++) await sleep(50);

const port = await new Promise((resolve) => {
  const probe = createServer().listen(0, "127.0.0.1", () => {
    const { port: free } = probe.address();
    probe.close(() => resolve(free));
  });
});
const root = mkdtempSync(join(tmpdir(), "kavro-screenshot-"));
const folder = join(root, "sdk", "tools", "dax-tv-simulator");
mkdirSync(folder, { recursive: true });
copyFileSync(stub, join(folder, "simulator"));
const transport = new StdioClientTransport({
  command: server, args: ["--tools", "all"], stderr: "ignore", cwd: root,
  env: { ...process.env, KAVRO_SDK_ROOT: join(root, "sdk"), HOME: root, DISPLAY: `:${number}`, KAVRO_STATS: "off",
         KAVRO_SIMULATOR_URL: `http://127.0.0.1:${port}` },
});
const client = new Client({ name: "screenshot-check", version: "1.0.0" });
try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  const listed = tools.find((t) => t.name === "take_screenshot");
  assert.equal(listed.annotations.readOnlyHint, true);
  const started = await client.callTool({ name: "start_simulator", arguments: { wait_time: 500 } });
  assert.match(started.content[0].text, /^✅ Kavro Web Simulator started successfully\n/);
  let shot;
  for (let i = 0; i < 50; i++) {  // until the stub's window is up
    shot = await client.callTool({ name: "take_screenshot", arguments: {} });
    if (!shot.isError) break;
    await sleep(100);
  }
  assert.equal(shot.isError, undefined, JSON.stringify(shot).slice(0, 300));
  assert.equal(shot.content.length, 2);
  assert.equal(shot.content[0].type, "text");
  assert.match(shot.content[0].text, /^Screenshot of the simulator's window \(process \d+\): 1280x640 PNG, scaled from 2160x1080, /);
  assert.equal(shot.content[1].type, "image");
  assert.equal(shot.content[1].mimeType, "image/png");
  const png = Buffer.from(shot.content[1].data, "base64");
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.readUInt32BE(16), 1280);  // the IHDR's width and height
  assert.equal(png.readUInt32BE(20), 640);
  await client.callTool({ name: "stop_simulator", arguments: { force: true } });
} finally {
  await client.close();
  xvfb.kill();
  rmSync(root, { recursive: true, force: true });
}
console.log("screenshot: 1 passed, 0 failed");
