// The official TypeScript SDK v2 client in the handshake-free revision (2026-07-28), over stdio and
// over Streamable HTTP: pinned to the revision, and in its automatic mode, which probes with
// server/discover first. Each lists the tools, calls one and reads a resource (the full tool set
// has the live view's).
import assert from "node:assert/strict";
import { Client, StreamableHTTPClientTransport } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";
import { catalogueNames } from "./catalogue.mjs";
import { startHttpServer } from "./http_server.mjs";

const server = process.argv[2];
const env = { ...process.env, KAVRO_STATS: "off" };
const http = await startHttpServer(server, { env, args: ["--tools", "all"] });
const transports = {
  stdio: () => new StdioClientTransport({ command: server, args: ["--tools", "all"], env, stderr: "ignore" }),
  http: () => new StreamableHTTPClientTransport(new URL(http.url)),
};
let passed = 0;
try {
  for (const [name, transport] of Object.entries(transports)) {
    for (const mode of [{ pin: "2026-07-28" }, "auto"]) {
      const label = `${name} ${JSON.stringify(mode)}`;
      const client = new Client({ name: "conformance-v2", version: "1.0.0" }, { versionNegotiation: { mode }, logger: {} });
      await client.connect(transport());
      assert.equal(client.getProtocolEra(), "modern", label);
      if (name === "stdio") assert.equal(client.getDiscoverResult()?.supportedVersions?.[0], "2026-07-28", label);
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name).slice(0, catalogueNames.length), catalogueNames, label);
      assert.ok(tools.some((t) => t.name === "take_screenshot"), label);
      const result = await client.callTool({ name: "set_scale", arguments: { scale: 0.3 } });
      assert.deepEqual(result.content, [{
        type: "text", text: "Validation Error: Invalid scale value: 0.3. Valid values: 1.0, 0.75, 0.5, 0.25" }], label);
      const { resources } = await client.listResources();
      const view = resources.find((r) => r.uri.startsWith("ui://"));
      assert.ok(view, label);
      const read = await client.readResource({ uri: view.uri });
      assert.equal(read.contents[0].mimeType, "text/html;profile=mcp-app", label);
      assert.match(read.contents[0].text, /^<!doctype html>/i, label);
      await client.close();
      passed++;
    }
  }
} finally {
  http.stop();
}
console.log(`sdk v2 modern: ${passed} passed, 0 failed`);
