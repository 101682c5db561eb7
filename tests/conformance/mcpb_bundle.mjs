// The desktop bundle as a host uses it: unpacked into a fresh folder by the official tool, the
// server started exactly as the manifest says (its command, arguments and environment after the
// official tool's own substitution of ${__dirname}, ${/} and the settings' defaults), initialised
// and its tools listed: on Linux directly, the Windows entry under wine.
// Usage: node mcpb_bundle.mjs <file.mcpb>   (scripts/test-packages.sh)
import assert from "node:assert/strict";
import { readFileSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const here = dirname(fileURLToPath(import.meta.url));
const mcpb = await import(join(here, "../../packaging/mcpb/node_modules/@anthropic-ai/mcpb/dist/index.js"));
const bundle = process.argv[2];
const folder = mkdtempSync(join(tmpdir(), "kavro-bundle-"));
const catalogue = JSON.parse(readFileSync(join(here, "../unit/data/catalogue.json"), "utf8"));

// What a host runs on this platform: the manifest's configuration with the platform's override,
// the variables substituted, the settings as the host's form submits them untouched (the defaults).
async function launch(manifest, platform) {
  const real = process.platform;
  const userConfig = Object.fromEntries(Object.entries(manifest.user_config).map(([key, field]) => [key, field.default]));
  Object.defineProperty(process, "platform", { value: platform });
  try {
    return await mcpb.getMcpConfigForManifest({ manifest, extensionPath: folder, systemDirs: {}, userConfig,
                                                pathSeparator: "/" });
  } finally {
    Object.defineProperty(process, "platform", { value: real });
  }
}

async function listTools(command, args, env) {
  const client = new Client({ name: "bundle-check", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command, args, stderr: "ignore", cwd: folder,
                                                  env: { ...process.env, ...env, KAVRO_STATS_URL: "https://127.0.0.1:9" } }));
  try {
    return (await client.listTools()).tools.map((t) => t.name);
  } finally {
    await client.close();
  }
}

let passed = 0;
try {
  assert.ok(await mcpb.unpackExtension({ mcpbPath: bundle, outputDir: folder, silent: true }), "the bundle unpacks");
  const manifest = JSON.parse(readFileSync(join(folder, "manifest.json"), "utf8"));
  assert.deepEqual(manifest.tools, catalogue.map(({ name, description }) => ({ name, description })));
  assert.equal(manifest.tools_generated, true);
  console.log(`bundle ${bundle}: ${statSync(bundle).size} bytes, for ${manifest.compatibility.platforms.join(" and ")}`);
  // The one setting a user must give has a default; without any, a host starts nothing.
  assert.equal(await mcpb.getMcpConfigForManifest({ manifest, extensionPath: folder, systemDirs: {}, userConfig: {},
                                                    pathSeparator: "/" }), undefined);

  const linux = await launch(manifest, "linux");
  assert.equal(linux.command, join(folder, "server/linux/kavro-simulator-mcp"));
  assert.deepEqual(linux.env, { KAVRO_SIMULATOR_URL: "http://localhost:38888", KAVRO_SDK_ROOT: "",
                                KAVRO_MCP_TOOLS: "true", KAVRO_STATS: "true" });
  const names = await listTools(linux.command, linux.args, linux.env);
  assert.deepEqual(names.slice(0, catalogue.length), catalogue.map((t) => t.name));
  assert.ok(names.includes("take_screenshot") && names.includes("show_simulator"), "the screen tools are on");
  passed++;

  if (manifest.compatibility.platforms.includes("win32")) {
    const windows = await launch(manifest, "win32");
    assert.equal(windows.command, join(folder, "server/win32/kavro-simulator-mcp.exe"));
    const wine = { WINEDEBUG: "-all", WINEPREFIX: process.env.KAVRO_WINEPREFIX ||
                   join(process.env.HOME, ".cache/kavro-simulator-mcp/wine") };
    const onWindows = await listTools("wine", [windows.command, ...windows.args], { ...windows.env, ...wine });
    assert.deepEqual(onWindows, names);
    passed++;
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
console.log(`bundle: ${passed} passed, 0 failed`);
