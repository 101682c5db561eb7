// The screen in words, measured: the real server (the full tool set, over stdio) drives the stub's
// window (2160x1080 with its remote, on a private Xvfb) and reads it with the system's Tesseract.
// Over 50 focus positions (one key each, along a walk of the tiles): whether the regions a key
// changed are exactly the tile the focus left and the one it reached (the stub's truth), whether
// every label on the screen is read exactly, and where it is drawn; how long reading the whole
// picture and reading the regions take; what a key costs with its regions, and the size of a key's
// answer with its text. Memory: the idle standard server and the full one before and after the
// first read (what the engine adds).
// Usage: node bench/screen_words_bench.mjs <server-binary> [--quick]
//   --quick: 10 positions
// (run from tests/conformance, whose packages it uses: scripts/bench.sh does)
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { callerOf, connect, simulatorWorld, waitFor } from "../tests/conformance/view_host.mjs";
import { percentile, rssMb } from "./measure.mjs";

const server = process.argv[2];
const positions = process.argv.includes("--quick") ? 10 : 50;
const width = 1280;  // the default picture width the answers' boxes are given in

const world = await simulatorWorld(server);
const truth = async () => (await fetch(`http://127.0.0.1:${world.port}/__stub/screen`)).json();

// The box a window's box becomes on the picture (the server's rounding: outwards).
const scaled = (box, from) => {
  const s = width / from;
  const left = Math.floor(box.x * s), top = Math.floor(box.y * s);
  return { x: left, y: top, width: Math.ceil((box.x + box.width) * s) - left, height: Math.ceil((box.y + box.height) * s) - top };
};
const same = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
const near = (a, b, by) => Math.abs(a.x - b.x) <= by && Math.abs(a.y - b.y) <= by &&
                           Math.abs(a.width - b.width) <= by && Math.abs(a.height - b.height) <= by;
const timed = async (work) => {
  const start = performance.now();
  const result = await work();
  return [result, performance.now() - start];
};

// The standard server, idle: what nobody who never reads pays.
const standard = await connect(server, world, { views: false, standard: true });
await standard.client.listTools();
const standardIdle = rssMb(standard.pid());
await standard.close();

const agent = await connect(server, world, { views: false });
const pid = agent.pid();
const call = callerOf(agent.client);
try {
  await agent.client.listTools();
  const fullIdle = rssMb(pid);
  await call("start_simulator", { wait_time: 500 });
  await waitFor(async () => !(await agent.client.callTool({ name: "take_screenshot", arguments: { max_width: 16 } })).isError,
                "the simulator's window is up");
  for (const name of ["Kavro News", "Kavro Weather", "Photo Frame"]) {
    const file = join(world.root, `${name}.wgt`);
    writeFileSync(file, "app");
    await call("install_app", { path: file });
  }
  await waitFor(async () => (await truth()).labels.some((l) => l.text === "Photo Frame"), "the three apps show");
  const beforeRead = rssMb(pid);
  const [, firstRead] = await timed(() => call("read_screen_text"));
  const engineLoaded = rssMb(pid) - beforeRead;

  // The walk: the tiles in a snake (along the first row, back along the second, along the third)
  // and back again, one key a position, from where the focus is.
  const snake = [];
  for (let row = 0; row < 3; row++)
    for (let i = 0; i < 4; i++) snake.push([row % 2 === 0 ? i : 3 - i, row]);
  const keyTo = ([c0, r0], [c1, r1]) => (c1 > c0 ? "right" : c1 < c0 ? "left" : r1 > r0 ? "down" : "up");
  let at = await truth();
  let print = (await call("take_screenshot", { max_width: 16 })).structuredContent.fingerprint;
  const stats = { regionsExact: 0, labels: 0, labelsRead: 0, labelsPlaced: 0, leftRead: 0, reachedRead: 0 };
  const keyMs = [], settleMs = [], wholeMs = [], regionsMs = [], misses = [];
  let step = snake.findIndex(([c, r]) => c === at.focus.column && r === at.focus.row), way = 1;
  const nextKey = () => {
    if (step + way < 0 || step + way >= snake.length) way = -way;
    step += way;
    return keyTo(snake[step - way], snake[step]);
  };
  for (let position = 0; position < positions; position++) {
    const key = nextKey();
    const [pressed, ms] = await timed(() => call("press_keys", { keys: [key], delay_ms: 0 }));
    const now = await truth();
    keyMs.push(ms);
    settleMs.push(pressed.structuredContent.screen.still_after_ms);
    const regions = pressed.structuredContent.screen.regions.map((r) => r.box);
    const expected = [scaled(at.focus.box, at.width), scaled(now.focus.box, now.width)]
      .sort((a, b) => a.y - b.y || a.x - b.x);
    if (regions.length === 2 && same(regions[0], expected[0]) && same(regions[1], expected[1])) stats.regionsExact++;
    else misses.push(`${key} to ${now.focus.label}: ${JSON.stringify(regions)} for ${JSON.stringify(expected)}`);

    // The regions' text: the label the focus left and the one it reached.
    const [since, sinceMs] = await timed(() => call("read_screen_text", { since: print }));
    regionsMs.push(sinceMs);
    const sinceLines = since.structuredContent.lines.map((l) => l.text);
    if (sinceLines.includes(at.focus.label)) stats.leftRead++;
    if (sinceLines.includes(now.focus.label)) stats.reachedRead++;

    // The whole screen: every label, exactly, where it is drawn.
    const [whole, wholeTook] = await timed(() => call("read_screen_text"));
    wholeMs.push(wholeTook);
    const lines = whole.structuredContent.lines;
    for (const label of now.labels) {
      stats.labels++;
      const read = lines.find((l) => l.text === label.text);
      if (read) stats.labelsRead++;
      else misses.push(`"${label.text}"${label.focused ? " (focused)" : ""} not read`);
      if (read && near(read.box, scaled(label.box, now.width), 2)) stats.labelsPlaced++;
    }
    at = now;
    print = pressed.structuredContent.screen.fingerprint;
  }

  // A key with its text read: what the answer weighs, whole.
  const withText = [], withTextMs = [];
  for (let i = 0; i < 6; i++) {
    const key = nextKey();
    const [answer, ms] = await timed(() => call("press_keys", { keys: [key], delay_ms: 0, read: true }));
    withText.push(JSON.stringify({ content: answer.content, structuredContent: answer.structuredContent }).length);
    withTextMs.push(ms);
  }
  // A key with no wait for the screen: the capture after the key and its regions, no more.
  const unwaitedMs = [];
  for (let i = 0; i < 10; i++) {
    const key = nextKey();
    unwaitedMs.push((await timed(() => call("press_keys", { keys: [key], delay_ms: 0, settle_ms: 0 })))[1]);
  }
  const shot = await call("take_screenshot");
  const pngBytes = Buffer.from(shot.content[1].data, "base64").length;
  const moves = keyMs.length;
  const p50 = (values) => percentile(values, 0.5).toFixed(1);
  console.log("| the screen in words (the stub's 2160x1080 window with its remote, read at 1280 wide) | figure |\n|---|---|");
  console.log(`| regions after one key exactly the tile left and the tile reached | ${stats.regionsExact} of ${moves} |`);
  console.log(`| labels read exactly (the focused one included), over ${moves} focus positions | ${stats.labelsRead} of ${stats.labels} (${(100 * stats.labelsRead / stats.labels).toFixed(1)} %); placed within 2 px: ${stats.labelsPlaced} |`);
  console.log(`| the regions' text names the label the focus left / reached | ${stats.leftRead} / ${stats.reachedRead} of ${moves} |`);
  console.log(`| read_screen_text of the whole picture, p50 / p90 | ${p50(wholeMs)} ms / ${percentile(wholeMs, 0.9).toFixed(1)} ms (the first, loading the engine: ${firstRead.toFixed(0)} ms) |`);
  console.log(`| read_screen_text of the regions one key changed (since), p50 / p90 | ${p50(regionsMs)} ms / ${percentile(regionsMs, 0.9).toFixed(1)} ms |`);
  console.log(`| press_keys, one key with its regions: round trip p50 / the screen's settling in it (reported) p50 | ${p50(keyMs)} ms / ${p50(settleMs)} ms (the rest: ${p50(keyMs.map((ms, i) => ms - settleMs[i]))} ms) |`);
  console.log(`| press_keys, one key with its regions and no wait (settle_ms 0): round trip p50 | ${p50(unwaitedMs)} ms |`);
  console.log(`| press_keys, one key with its regions' text: round trip p50 | ${p50(withTextMs)} ms |`);
  console.log(`| a key's whole answer with its text (content and structuredContent) | ${Math.min(...withText)} to ${Math.max(...withText)} bytes (a ${width}-wide PNG screenshot: ${pngBytes} bytes) |`);
  console.log(`| server memory: standard idle / full idle / after the first read (the engine) | ${standardIdle.toFixed(1)} MB / ${fullIdle.toFixed(1)} MB / +${engineLoaded.toFixed(1)} MB |`);
  if (misses.length) console.log(`\nMisses:\n${misses.slice(0, 20).join("\n")}`);
} finally {
  await agent.close();
  await world.close();
}
