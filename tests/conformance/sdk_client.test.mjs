// The official TypeScript SDK client connects over stdio, lists the tools and calls one.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { catalogueNames } from "./catalogue.mjs";

const server = process.argv[2];
const transport = new StdioClientTransport({ command: server, args: [], stderr: "ignore" });
const client = new Client({ name: "conformance", version: "1.0.0" });
await client.connect(transport);

assert.deepEqual(client.getServerVersion(), { name: "kavro-simulator-mcp", version: "1.2.0" });
const { tools } = await client.listTools();
assert.deepEqual(tools.map((t) => t.name), catalogueNames);

const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
assert.deepEqual(unknown.content, [{ type: "text", text: "Validation Error: Unknown tool: no_such_tool" }]);
assert.equal(unknown.isError, true);  // a failed call is marked for the host

await client.ping();
await client.close();
console.log("sdk client: 1 passed, 0 failed");
