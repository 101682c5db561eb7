// The official TypeScript SDK v2 client in the handshake-free revision (2026-07-28): pinned,
// and in its automatic mode, which probes with server/discover first.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";
import { catalogueNames } from "./catalogue.mjs";

const server = process.argv[2];

for (const mode of [{ pin: "2026-07-28" }, "auto"]) {
  const transport = new StdioClientTransport({ command: server, args: [], stderr: "ignore" });
  const client = new Client({ name: "conformance-v2", version: "1.0.0" },
                            { versionNegotiation: { mode }, logger: {} });
  await client.connect(transport);
  const label = JSON.stringify(mode);
  assert.equal(client.getDiscoverResult()?.supportedVersions?.[0], "2026-07-28", label);
  assert.equal(client.getProtocolEra(), "modern", label);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), catalogueNames, label);
  const result = await client.callTool({ name: "set_scale", arguments: { scale: 0.3 } });
  assert.deepEqual(result.content, [{
    type: "text", text: "Validation Error: Invalid scale value: 0.3. Valid values: 1.0, 0.75, 0.5, 0.25" }], label);
  await client.close();
}
console.log("sdk v2 modern: 2 passed, 0 failed");
