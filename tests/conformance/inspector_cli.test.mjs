// The MCP Inspector's command line lists the tools of the built server, over stdio and over
// Streamable HTTP with a bearer token.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createRequire } from "node:module";
import { promisify } from "node:util";
import { startHttpServer } from "./http_server.mjs";
import { catalogueNames } from "./catalogue.mjs";

const require = createRequire(import.meta.url);
const launcher = require.resolve("@modelcontextprotocol/inspector/clients/launcher/build/index.js");
const server = process.argv[2];

async function listTools(args) {
  const { stdout } = await promisify(execFile)(
    process.execPath, [launcher, "--cli", ...args, "--method", "tools/list"],
    { timeout: 120000, maxBuffer: 16 * 1024 * 1024 });
  const { tools } = JSON.parse(stdout);
  assert.deepEqual(tools.map((t) => t.name), catalogueNames);
}

await listTools([server]);
const token = "inspector-token-0123456789";
const http = await startHttpServer(server, { env: { ...process.env, KAVRO_MCP_TOKEN: token } });
try {
  await listTools([http.url, "--transport", "http", "--header", `Authorization: Bearer ${token}`]);
} finally {
  http.stop();
}
console.log("inspector cli: 2 passed, 0 failed");
