// What the benchmarks measure of the server's process (Linux /proc) and a client's pings.
import { readFileSync } from "node:fs";
import { execFile } from "node:child_process";

export function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) * 10;  // utime + stime, in ticks of 10 ms
}
export function rssMb(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]) / 1024;
}
export const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(p * values.length))];

// A client in a process of its own that pings the server for a while over one kept-alive HTTP
// connection (node:http, lighter than the SDK's fetch): the latencies, in ms.
export function pingsFrom(url, seconds) {
  const script = `
    import http from "node:http";
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    let session;
    const post = (message) => new Promise((resolve, reject) => {
      const body = JSON.stringify(message);
      const headers = { "Content-Type": "application/json", Accept: "application/json, text/event-stream",
                        "MCP-Protocol-Version": "2025-06-18", "Content-Length": Buffer.byteLength(body) };
      if (session) headers["Mcp-Session-Id"] = session;
      const request = http.request(${JSON.stringify(url)}, { method: "POST", agent, headers }, (response) => {
        session = session || response.headers["mcp-session-id"];
        response.resume();
        response.on("end", resolve);
      });
      request.on("error", reject);
      request.end(body);
    });
    await post({ jsonrpc: "2.0", id: 0, method: "initialize",
                 params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "pinger", version: "1" } } });
    const times = [];
    const end = Date.now() + ${seconds * 1000};
    for (let id = 1; Date.now() < end; id++) {
      const sent = performance.now();
      await post({ jsonrpc: "2.0", id, method: "ping" });
      times.push(performance.now() - sent);
      await new Promise((r) => setTimeout(r, 50));
    }
    console.log(JSON.stringify(times));
    agent.destroy();`;
  return new Promise((resolve, reject) => {
    execFile(process.execPath, ["--input-type=module", "-e", script], (error, stdout) =>
      error ? reject(error) : resolve(JSON.parse(stdout)));
  });
}

