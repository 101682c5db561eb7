// The official SDK client starts the server the way MCP users configure it, through npx, from
// the npm packages installed into a folder (argument: that folder), and calls a tool.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { catalogueNames } from "./catalogue.mjs";

const folder = process.argv[2];
const transport = new StdioClientTransport({
  command: "npx",
  args: ["-y", "kavro-simulator-mcp"],
  cwd: folder,
  env: { ...process.env, KAVRO_SIMULATOR_URL: "http://127.0.0.1:9" },
  stderr: "ignore",
});
const client = new Client({ name: "npx-package", version: "1.0.0" });
await client.connect(transport);
assert.deepEqual(client.getServerVersion(), { name: "kavro-simulator-mcp", version: "1.2.0" });
const { tools } = await client.listTools();
assert.deepEqual(tools.map((t) => t.name), catalogueNames);
const keys = await client.callTool({ name: "get_remote_keys", arguments: {} });
assert.equal(keys.isError, true);  // no simulator listens at port 9
assert.match(keys.content[0].text, /^Connection Error: Unable to connect to Kavro Simulator\./);
const scale = await client.callTool({ name: "set_scale", arguments: { scale: 0.3 } });
assert.equal(scale.content[0].text, "Validation Error: Invalid scale value: 0.3. Valid values: 1.0, 0.75, 0.5, 0.25");
await client.close();
console.log("npx package: 1 passed, 0 failed");
