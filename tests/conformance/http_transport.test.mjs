// The official SDK clients over Streamable HTTP: v1 in each handshake revision that has this
// transport (with sessions, progress over an event stream and the session's end), v2 in the
// handshake-free revision, and a server that requires a bearer token.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { Client as ModernClient, StreamableHTTPClientTransport as ModernTransport } from "@modelcontextprotocol/client";
import { startHttpServer } from "./http_server.mjs";
import { catalogueNames } from "./catalogue.mjs";

const server = process.argv[2];
// --no-progress: the stand-in simulator below is a shell script, which a Windows server cannot run.
const withProgress = !process.argv.includes("--no-progress");
let passed = 0;

// A stand-in simulator that runs for a while, so that start_simulator reports progress.
const root = mkdtempSync(join(tmpdir(), "kavro-http-"));
const folder = join(root, "tools", "dax-tv-simulator");
mkdirSync(folder, { recursive: true });
writeFileSync(join(folder, "simulator"), "#!/bin/sh\nsleep 3\n");
chmodSync(join(folder, "simulator"), 0o755);
const env = { ...process.env, KAVRO_SDK_ROOT: root, HOME: root };

const unknownTool = [{ type: "text", text: "Validation Error: Unknown tool: no_such_tool" }];
const badScale = [{ type: "text", text: "Validation Error: Invalid scale value: 0.3. Valid values: 1.0, 0.75, 0.5, 0.25" }];

const { url, stop } = await startHttpServer(server, { env, cwd: root });
try {
  for (const revision of ["2025-11-25", "2025-06-18", "2025-03-26"]) {
    // The client always asks for its newest revision; this one asks for an older one instead.
    const askFor = async (input, init) => {
      if (init?.method === "POST" && typeof init.body === "string" && init.body.includes('"initialize"'))
        init = { ...init, body: init.body.replace(/"protocolVersion":"[^"]*"/, `"protocolVersion":"${revision}"`) };
      return fetch(input, init);
    };
    const transport = new StreamableHTTPClientTransport(new URL(url), { fetch: askFor });
    const client = new Client({ name: "conformance-http", version: "1.0.0" });
    await client.connect(transport);
    assert.ok(transport.sessionId, revision);
    assert.equal(transport.protocolVersion, revision);
    assert.deepEqual(client.getServerVersion(), { name: "kavro-simulator-mcp", version: "1.2.0" });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), catalogueNames, revision);
    const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
    assert.deepEqual(unknown.content, unknownTool, revision);
    assert.equal(unknown.isError, true, revision);
    await client.ping();
    if (revision === "2025-11-25" && withProgress) {
      const seen = [];
      const started = await client.callTool({ name: "start_simulator", arguments: { wait_time: 1600 } }, undefined,
                                            { onprogress: (p) => seen.push(p) });
      assert.match(started.content[0].text, /^✅ Kavro Web Simulator started successfully\n/);
      assert.ok(seen.length >= 3, JSON.stringify(seen));
      assert.ok(seen.every((p) => p.total === 1600));
    }
    const session = transport.sessionId;
    await transport.terminateSession();
    // The session is gone: a request that names it is refused with 404.
    const after = await fetch(url, {
      method: "POST",
      headers: { "content-type": "application/json", accept: "application/json, text/event-stream", "mcp-session-id": session },
      body: JSON.stringify({ jsonrpc: "2.0", id: 9, method: "ping" }),
    });
    assert.equal(after.status, 404, revision);
    await client.close();
    passed++;
  }

  for (const mode of [{ pin: "2026-07-28" }, "auto"]) {
    const transport = new ModernTransport(new URL(url));
    const client = new ModernClient({ name: "conformance-http-v2", version: "1.0.0" },
                                    { versionNegotiation: { mode }, logger: {} });
    await client.connect(transport);
    const label = JSON.stringify(mode);
    assert.equal(client.getProtocolEra(), "modern", label);
    assert.equal(transport.sessionId, undefined, label);
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), catalogueNames, label);
    const result = await client.callTool({ name: "set_scale", arguments: { scale: 0.3 } });
    assert.deepEqual(result.content, badScale, label);
    await client.close();
    passed++;
  }
} finally {
  stop();
}

const token = "conformance-token-0123456789";
const guarded = await startHttpServer(server, { env: { ...env, KAVRO_MCP_TOKEN: token }, cwd: root });
try {
  const without = new Client({ name: "no-token", version: "1.0.0" });
  await assert.rejects(without.connect(new StreamableHTTPClientTransport(new URL(guarded.url))));
  const client = new Client({ name: "token", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(guarded.url),
                                                         { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
  assert.deepEqual((await client.listTools()).tools.map((t) => t.name), catalogueNames);
  await client.close();
  passed++;
} finally {
  guarded.stop();
  rmSync(root, { recursive: true, force: true });
}
console.log(`sdk over http: ${passed} passed, 0 failed`);
