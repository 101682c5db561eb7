// The official TypeScript SDK client receives progress while start_simulator waits.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const server = process.argv[2];
const root = mkdtempSync(join(tmpdir(), "kavro-progress-"));
const folder = join(root, "tools", "dax-tv-simulator");
mkdirSync(folder, { recursive: true });
// A stand-in simulator that runs for a while and then ends by itself.
writeFileSync(join(folder, "simulator"), "#!/bin/sh\nsleep 5\n");
chmodSync(join(folder, "simulator"), 0o755);

const transport = new StdioClientTransport({
  command: server, args: [], stderr: "ignore", cwd: root,
  env: { ...process.env, KAVRO_SDK_ROOT: root, HOME: root },
});
const client = new Client({ name: "progress-check", version: "1.0.0" });
await client.connect(transport);

// (Six or seven come; the SDK drops the last when it arrives just before the answer.)
const seen = [];
const result = await client.callTool(
  { name: "start_simulator", arguments: { wait_time: 3100 } }, undefined,
  { onprogress: (p) => seen.push(p) });
await client.close();
rmSync(root, { recursive: true, force: true });

assert.match(result.content[0].text, /^✅ Kavro Web Simulator started successfully\n/);
assert.ok(seen.length >= 3, `expected several progress notifications, got ${JSON.stringify(seen)}`);
for (let i = 1; i < seen.length; i++) assert.ok(seen[i].progress > seen[i - 1].progress);
assert.ok(seen.every((p) => p.total === 3100));
assert.ok(seen.at(-1).progress <= 3100, JSON.stringify(seen));
console.log("start progress: 1 passed, 0 failed");
