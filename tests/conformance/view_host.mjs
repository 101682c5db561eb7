// A test host for the live view: headless Chromium (Debian's, through playwright-core) renders
// the view's resource in a sandboxed iframe with the official host bridge (AppBridge of
// @modelcontextprotocol/ext-apps, bundled for the page by esbuild), and relays the view's tool
// calls to a Node MCP client of the real server. Used by live_view.test.mjs and the live view
// benchmark.
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { chromium } from "playwright-core";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const here = dirname(fileURLToPath(import.meta.url));
export const kViewUri = "ui://kavro-simulator/live-view.html";
export const kShowsViews = { extensions: { "io.modelcontextprotocol/ui": { mimeTypes: ["text/html;profile=mcp-app"] } } };
// What hosts apply to a view that declares no policy of its own (the extension's default).
const kDefaultPolicy = "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data:; media-src 'self' data:; connect-src 'none'";

export async function freePort() {
  return new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A private Xvfb, an SDK folder whose simulator is the stub, and the port its API listens on.
export async function simulatorWorld(server) {
  let number = 240;
  while (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) number++;
  const xvfb = spawn("Xvfb", [`:${number}`, "-screen", "0", "4200x2200x24", "-nolisten", "tcp"], { stdio: "ignore" });
  for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${number}`); i++) await sleep(50);
  const root = mkdtempSync(join(tmpdir(), "kavro-view-"));
  const folder = join(root, "sdk", "tools", "dax-tv-simulator");
  mkdirSync(folder, { recursive: true });
  copyFileSync(join(dirname(server), "kavro-simulator-stub"), join(folder, "simulator"));
  // The process search finds no other test's simulator: ps lists what the test says (listSimulator).
  mkdirSync(join(root, "bin"));
  writeFileSync(join(root, "bin", "ps"), `#!/bin/sh\ncat '${join(root, "listing.txt")}' 2>/dev/null\nexit 0\n`, { mode: 0o755 });
  const port = await freePort();
  return {
    root, port, display: `:${number}`,
    env: { ...process.env, KAVRO_SDK_ROOT: join(root, "sdk"), HOME: root, DISPLAY: `:${number}`, KAVRO_STATS: "off",
           KAVRO_SIMULATOR_URL: `http://127.0.0.1:${port}`, PATH: `${join(root, "bin")}:${process.env.PATH}` },
    listSimulator(pid) {
      writeFileSync(join(root, "listing.txt"), `  ${pid} simulator ${join(folder, "simulator")}\n`);
    },
    async stubRequests() {
      const answer = await fetch(`http://127.0.0.1:${port}/__stub/requests`);
      return (await answer.json()).requests;
    },
    // Ends the stub if it still runs (whatever the test did), then the display.
    async close() {
      await fetch(`http://127.0.0.1:${port}/system/close`, { method: "POST" }).catch(() => {});
      xvfb.kill();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// An MCP client of the server over stdio (or, with `http`, over Streamable HTTP), announcing the
// extension unless told not to; `standard`: of the server with the standard tools only.
export async function connect(server, world, { views = true, http = false, standard = false } = {}) {
  const client = new Client({ name: "kavro-view-host", version: "1.0.0" }, { capabilities: views ? kShowsViews : {} });
  if (!http) {
    const transport = new StdioClientTransport({ command: server, args: standard ? [] : ["--tools", "all"], stderr: "ignore",
                                                 cwd: world.root, env: world.env });
    await client.connect(transport);
    return { client, pid: () => transport.pid, close: () => client.close() };
  }
  const child = spawn(server, ["--tools", "all", "--http", "0"], { cwd: world.root, env: world.env,
                                                                 stdio: ["ignore", "ignore", "pipe"] });
  const url = await new Promise((resolve, reject) => {
    let text = "";
    child.stderr.on("data", (chunk) => {
      text += chunk;
      const found = text.match(/serving MCP over Streamable HTTP at (\S+)/);
      if (found) resolve(found[1]);
    });
    child.on("exit", () => reject(new Error("the server ended: " + text)));
  });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return { client, url, pid: () => child.pid, close: async () => { await client.close(); child.kill(); } };
}

async function bridgeBundle() {
  const built = await esbuild.build({
    stdin: { contents: "export { AppBridge, PostMessageTransport } from '@modelcontextprotocol/ext-apps/app-bridge';",
             resolveDir: here },
    bundle: true, format: "iife", globalName: "HostBridge", platform: "browser", minify: true, write: false,
    logLevel: "error",
  });
  return built.outputFiles[0].text;
}

// The page that hosts the view: the bridge, an iframe with the view's HTML (the default policy as
// a meta element, since srcdoc has no headers), and the view's tool calls relayed to `call`.
const kHostPage = `<!doctype html><html><body style="margin:0"><script>BRIDGE</script><script>
const { AppBridge, PostMessageTransport } = HostBridge;
window.sizes = [];
window.openView = async (html, toolResult, theme) => {
  const iframe = document.createElement("iframe");
  iframe.setAttribute("sandbox", "allow-scripts");
  iframe.style.cssText = "width:1100px;height:900px;border:0";
  document.body.append(iframe);
  const bridge = new AppBridge(null, { name: "kavro-test-host", version: "1.0.0" },
                               { serverTools: {}, serverResources: {}, logging: {} },
                               { hostContext: { theme, displayMode: "inline",
                                                containerDimensions: { width: 1100, maxHeight: 900 } } });
  bridge.oncalltool = (params) => window.relayCall(params.name, params.arguments || {});
  bridge.onsizechange = (size) => window.sizes.push(size);
  bridge.onloggingmessage = () => {};
  window.initialized = false;
  bridge.oninitialized = () => {
    bridge.sendToolInput({ arguments: {} });
    bridge.sendToolResult(toolResult);
    window.initialized = true;
  };
  await bridge.connect(new PostMessageTransport(iframe.contentWindow, iframe.contentWindow));
  iframe.srcdoc = html.replace("<head>", '<head><meta http-equiv="Content-Security-Policy" content="' + POLICY + '">');
  window.view = { bridge, iframe };
};
window.closeView = async () => {
  await window.view.bridge.teardownResource({});
  await window.view.bridge.close();
  window.view.iframe.remove();
};
</script></body></html>`.replace("POLICY", JSON.stringify(kDefaultPolicy));

// Chromium with the host page; `calls` counts the view's tool calls by name, `failures` holds
// every call the server failed.
export async function openHost(mcp) {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage({ viewport: { width: 1200, height: 1000 } });
  page.on("console", (message) => { if (message.type() === "error") console.error("page:", message.text()); });
  page.on("pageerror", (error) => console.error("page error:", error.message));
  const calls = new Map();
  const host = { browser, page, calls, failures: [] };
  // Only the host page may relay: a binding is visible to the view's frame too.
  await page.exposeBinding("relayCall", async (source, name, args) => {
    if (source.frame !== page.mainFrame()) throw new Error("only the host relays tool calls");
    calls.set(name, (calls.get(name) || 0) + 1);
    const result = await mcp.client.callTool({ name, arguments: args });
    if (result.isError) host.failures.push({ name, text: result.content?.[0]?.text });
    return result;
  });
  const bundle = await bridgeBundle();
  await page.setContent(kHostPage.replace("BRIDGE", () => bundle.replaceAll("</script", "<\\/script")));
  return host;
}

// Opens the view as a host does after show_simulator: its resource, then the tool's result.
export async function showView(host, mcp, theme = "light") {
  const shown = await mcp.client.callTool({ name: "show_simulator", arguments: {} });
  const resource = await mcp.client.readResource({ uri: kViewUri });
  await host.page.evaluate(([html, result, t]) => window.openView(html, result, t),
                           [resource.contents[0].text, shown, theme]);
  const view = () => host.page.frames().find((f) => f !== host.page.mainFrame());
  await waitFor(async () => view() && (await host.page.evaluate(() => window.initialized)), "the view initializes");
  return { frame: view(), shown };
}

// A tool call that throws when the answer is a failure (its text in the message).
export const callerOf = (client) => async (name, args = {}) => {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) throw new Error(`${name}: ${result.content[0].text}`);
  return result;
};

export async function waitFor(condition, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > end) throw new Error(`timed out waiting until ${typeof what === "function" ? await what() : what}`);
    await sleep(50);
  }
}

// What the view's canvas shows: its size, the frames drawn, the message, and a pixel's colour.
export async function canvasState(frame, at) {
  return frame.evaluate((point) => {
    const canvas = document.getElementById("screen");
    const message = document.getElementById("message");
    let pixel = null;
    if (point && canvas.width > 0) {
      const x = Math.round(point[0] * canvas.width), y = Math.round(point[1] * canvas.height);
      pixel = [...canvas.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3)];
    }
    return { width: canvas.width, height: canvas.height, drawn: Number(canvas.dataset.frames || 0),
             message: message.style.display === "flex" ? message.textContent : "", pixel };
  }, at);
}
