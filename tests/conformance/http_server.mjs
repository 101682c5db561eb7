// Starts the built server with --http on a free loopback port and gives its endpoint address.
import { spawn } from "node:child_process";

export async function startHttpServer(server, { env = process.env, cwd, args = [] } = {}) {
  const child = spawn(server, ["--http", "127.0.0.1:0", ...args], { env, cwd, stdio: ["ignore", "ignore", "pipe"] });
  let seen = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address after 60 s: ${seen}`)), 60000);
    child.stderr.on("data", (chunk) => {
      seen += chunk;
      const match = /serving MCP over Streamable HTTP at (\S+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`server ended (${code}): ${seen}`)));
  });
  child.stderr.resume();
  return { url, stop: () => child.kill() };
}
