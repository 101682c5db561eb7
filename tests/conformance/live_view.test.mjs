// The live view as a person sees it in a host: headless Chromium renders the view through the
// official host bridge against the real server (over stdio, and once over --http), with the stub
// simulator's window on a private Xvfb. The view draws the window and follows it; the agent's keys
// show in it; its remote and the keyboard move the simulator's focus; pause, a stopped simulator
// and teardown do what they say; a client without the extension gets a screenshot and no view
// tools.
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { canvasState, connect, openHost, showView, simulatorWorld, waitFor } from "./view_host.mjs";

const server = process.argv[2];
if (process.platform !== "linux") {
  console.log("live view: Linux only, skipped");
  process.exit(0);
}

// Whether the stub's focus ring (yellow) surrounds the home screen's tile at column, row: the
// ring's left edge, as a share of the 2160x1080 window (the 1920x1080 screen and the remote).
const ring = (column, row) => [(36 + 468 * column) / 2160, (168 + 304 * row + 128) / 1080];
const yellow = ([r, g, b]) => r > 200 && g > 170 && b < 60;
// JPEG keeps colours within a few steps.
const near = (pixel, expected) => pixel.every((value, i) => Math.abs(value - expected[i]) <= 12);
const focusOn = async (frame, column, row) => yellow((await canvasState(frame, ring(column, row))).pixel);

let passed = 0;
async function check(what, body) {
  await body();
  passed++;
  console.log(`ok - ${what}`);
}

const world = await simulatorWorld(server);
const agent = await connect(server, world);
const host = await openHost(agent);
try {
  await agent.client.callTool({ name: "start_simulator", arguments: { wait_time: 500 } });
  await waitFor(async () => !(await agent.client.callTool({ name: "take_screenshot", arguments: { max_width: 16 } })).isError,
                "the simulator's window is up");
  const { frame, shown } = await showView(host, agent);

  await check("show_simulator answers with a text and a screenshot, and names the view", async () => {
    assert.equal(shown.content.length, 2);
    assert.match(shown.content[0].text, /^Live view of the simulator's window \(process \d+\): 1280x640 PNG, /);
    assert.equal(shown.content[1].mimeType, "image/png");
    const { tools } = await agent.client.listTools();
    assert.deepEqual(tools.find((t) => t.name === "show_simulator")._meta,
                     { ui: { resourceUri: "ui://kavro-simulator/live-view.html" } });
  });

  await check("the view draws frames whose size follows the window", async () => {
    await waitFor(async () => (await canvasState(frame)).drawn > 0, "a frame is drawn");
    let state = await canvasState(frame, [0.005, 0.01]);
    assert.equal(state.message, "");
    assert.ok(Math.abs(state.width / state.height - 2) < 0.01, JSON.stringify(state));  // 2160x1080
    assert.ok(near(state.pixel, [16, 24, 48]), `the screen's background, not a broken picture: ${state.pixel}`);
    assert.ok(await focusOn(frame, 0, 0));
    await agent.client.callTool({ name: "toggle_remote_visibility", arguments: {} });  // the screen alone
    await waitFor(async () => {
      state = await canvasState(frame);
      return Math.abs(state.width / state.height - 16 / 9) < 0.01;
    }, "the frame follows the window's new size");
    await agent.client.callTool({ name: "toggle_remote_visibility", arguments: {} });
    await waitFor(async () => Math.abs((await canvasState(frame)).width / (await canvasState(frame)).height - 2) < 0.01,
                  "the remote is back");
    assert.deepEqual(host.failures, []);
  });

  await check("the agent's press_keys shows in a later frame and in the activity list", async () => {
    await agent.client.callTool({ name: "press_keys", arguments: { keys: ["right"], delay_ms: 0 } });
    await waitFor(() => focusOn(frame, 1, 0), "the focus moved right in the view");
    assert.equal(await focusOn(frame, 0, 0), false);
    await waitFor(async () => (await frame.locator("#calls li").first().textContent()).includes("press_keys"),
                  "the activity list shows the call");
    const first = await frame.locator("#calls li").first().textContent();
    assert.match(first, /^\d\d:\d\d:\d\dpress_keys\{"keys":\["right"\],"delay_ms":0\}Pressed 1 key: right \(100ms each, 0ms apart\)$/);
  });

  await check("the view's remote and the keyboard move the simulator's focus", async () => {
    const presses = async () => (await world.stubRequests()).filter((r) => r.method === "POST" && r.target === "/remote/press")
      .map((r) => JSON.parse(r.body).key);
    const before = (await presses()).length;
    await frame.click('button[data-key="right"]');
    await waitFor(() => focusOn(frame, 2, 0), "the focus moved right after the click");
    assert.deepEqual((await presses()).slice(before), ["right"]);
    await frame.focus("#live");
    await host.page.keyboard.press("ArrowDown");
    await waitFor(() => focusOn(frame, 2, 1), "the focus moved down after the arrow key");
    assert.deepEqual((await presses()).slice(before), ["right", "down"]);
    await waitFor(async () => (await frame.locator("#calls li").first().textContent()).includes("view_press_key"),
                  "the activity list shows the view's press");
  });

  await check("pause stops the frame requests, resume starts them", async () => {
    await frame.click("#pause");
    await sleep(300);  // a request under way when paused may still come back
    const paused = host.calls.get("view_frame");
    await sleep(1000);
    assert.equal(host.calls.get("view_frame"), paused, "no frame requests while paused");
    await frame.click("#pause");
    await waitFor(() => host.calls.get("view_frame") > paused + 2, "the frame requests go on");
  });

  await check("the view's button records: the mark and its length show while it runs, the answer after", async () => {
    await frame.click("#record");
    await waitFor(async () => !(await frame.locator("#recording").isHidden()), "the recording's mark");
    assert.equal(await frame.locator("#record").textContent(), "Stop recording");
    await waitFor(async () => (await frame.locator("#recorded").textContent()) !== "0:00", "its length counts", 8000);
    await frame.click("#record");
    await waitFor(async () => await frame.locator("#recording").isHidden(), "the mark goes");
    const said = await frame.locator("#status").textContent();
    assert.match(said, /^Recorded \d+\.\d s of the simulator's window to .+recording-[\d_-]+\.webm: 1280x640 WebM \(VP8\)/);
    assert.equal(await frame.locator("#record").textContent(), "Record");
  });

  await check("a stopped simulator shows the server's text, a started one the picture again", async () => {
    await agent.client.callTool({ name: "stop_simulator", arguments: { force: true } });
    // (While it closes, its window may go before its process: that text shows for a moment.)
    const stopped = "The simulator is not running: start it with start_simulator, then take the screenshot.";
    await waitFor(async () => (await canvasState(frame)).message === stopped,
                  async () => `the server's text shows (it shows: ${(await canvasState(frame)).message})`);
    const drawn = (await canvasState(frame)).drawn;
    await agent.client.callTool({ name: "start_simulator", arguments: { wait_time: 500 } });
    await waitFor(async () => {
      const state = await canvasState(frame);
      return state.message === "" && state.drawn > drawn;
    }, "the picture is back");
  });

  await check("teardown ends the polling", async () => {
    await host.page.evaluate(() => window.closeView());
    await sleep(300);
    const frames = host.calls.get("view_frame"), activity = host.calls.get("view_activity");
    await sleep(1200);
    assert.equal(host.calls.get("view_frame"), frames);
    assert.equal(host.calls.get("view_activity"), activity);
  });

  await check("a client without the extension gets show_simulator's screenshot and no view tools", async () => {
    // Another server: it finds the simulator the agent's server started through the process search.
    const started = await agent.client.callTool({ name: "show_simulator", arguments: {} });
    world.listSimulator(started.content[0].text.match(/\(process (\d+)\)/)[1]);
    const plain = await connect(server, world, { views: false });
    try {
      const { tools } = await plain.client.listTools();
      const names = tools.map((t) => t.name);
      assert.ok(names.includes("show_simulator"));
      assert.deepEqual(names.filter((n) => n.startsWith("view_")), []);
      const shot = await plain.client.callTool({ name: "show_simulator", arguments: {} });
      assert.deepEqual(shot.content.map((c) => c.type), ["text", "image"]);
      const refused = await plain.client.callTool({ name: "view_frame", arguments: {} });
      assert.equal(refused.content[0].text, "Validation Error: Unknown tool: view_frame");
    } finally {
      await plain.close();
    }
  });

  await check("over --http the view draws frames too", async () => {
    const remote = await connect(server, world, { http: true });
    const other = await openHost(remote);
    try {
      const { frame: seen } = await showView(other, remote, "dark");
      await waitFor(async () => (await canvasState(seen)).drawn > 0, "a frame is drawn over HTTP");
      assert.ok(await focusOn(seen, 0, 0), "the restarted simulator's focus, on the first tile");
      assert.equal(await seen.evaluate(() => document.documentElement.dataset.theme), "dark");
    } finally {
      await other.browser.close();
      await remote.close();
    }
  });

  await agent.client.callTool({ name: "stop_simulator", arguments: { force: true } });
} finally {
  await host.browser.close();
  await agent.close();
  await world.close();
}
console.log(`live view: ${passed} passed, 0 failed`);
