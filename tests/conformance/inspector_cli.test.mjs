// The MCP Inspector's command line lists the 21 tools of the built server.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createRequire } from "node:module";
import { promisify } from "node:util";

const require = createRequire(import.meta.url);
const launcher = require.resolve("@modelcontextprotocol/inspector/clients/launcher/build/index.js");
const server = process.argv[2];

const { stdout } = await promisify(execFile)(
  process.execPath, [launcher, "--cli", server, "--method", "tools/list"],
  { timeout: 120000, maxBuffer: 16 * 1024 * 1024 });
const { tools } = JSON.parse(stdout);
assert.equal(tools.length, 21);
assert.deepEqual(tools.map((t) => t.name).slice(0, 3), ["remote_press", "get_remote_keys", "get_remote_ui_status"]);
console.log("inspector cli: 1 passed, 0 failed");
