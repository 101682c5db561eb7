#!/usr/bin/env node
// Starts the native server that the platform package of this machine carries, and stays out of
// its way: standard input, output and error, the environment and the arguments pass through
// unchanged, and the server's exit status (or signal) becomes this process's own.
"use strict";

const { spawn } = require("node:child_process");
const path = require("node:path");

const platformPackage = `kavro-simulator-mcp-${process.platform}-${process.arch}`;
const executable = process.platform === "win32" ? "kavro-simulator-mcp.exe" : "kavro-simulator-mcp";

let binary;
try {
  binary = path.join(path.dirname(require.resolve(`${platformPackage}/package.json`)), "bin", executable);
} catch {
  process.stderr.write(
    `kavro-simulator-mcp: no build for ${process.platform}-${process.arch} is installed ` +
      `(the optional package ${platformPackage} is missing). Builds exist for linux-x64 and win32-x64.\n`);
  process.exit(1);
}

const child = spawn(binary, process.argv.slice(2), { stdio: "inherit", env: process.env, windowsHide: true });

// Signals sent to this process reach the server; it decides how to end.
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP", "SIGBREAK"]) {
  try {
    process.on(signal, () => child.kill(signal));
  } catch {
    // not a signal of this platform
  }
}

child.on("error", (error) => {
  process.stderr.write(`kavro-simulator-mcp: cannot start ${binary}: ${error.message}\n`);
  process.exit(1);
});

child.on("exit", (code, signal) => {
  if (signal) {
    // End the same way, so that whoever started us sees the server's signal.
    process.removeAllListeners(signal);
    process.kill(process.pid, signal);
    return;
  }
  process.exit(code ?? 1);
});
