// Writes the desktop bundle's manifest.json (MCP Bundle, manifest revision 0.3) to standard
// output: the server as a native binary for each platform the bundle holds, the settings a user
// sets in the host's form, the README's short description, and the tools as the catalogue
// document lists them.
// Usage: node manifest.mjs <version> <README.md> <catalogue.json> <platform>...   (linux, win32)
import { readFileSync } from "node:fs";

const [version, readmePath, cataloguePath, ...platforms] = process.argv.slice(2);
const catalogue = JSON.parse(readFileSync(cataloguePath, "utf8"));
// The README's first sentence, below its title.
const readme = readFileSync(readmePath, "utf8").split("\n\n")[1].replace(/\s+/g, " ");
const shortDescription = readme.slice(0, readme.search(/\.( |$)/) + 1);
const binary = { linux: "server/linux/kavro-simulator-mcp", win32: "server/win32/kavro-simulator-mcp.exe" };
const command = (platform) => "${__dirname}" + binary[platform].split("/").map((part) => "${/}" + part).join("");

const manifest = {
  manifest_version: "0.3",
  name: "kavro-simulator-mcp",
  display_name: "Kavro TV Simulator",
  version,
  description: shortDescription,
  long_description: "An MCP server for people who build TV web apps. It talks to the simulator's local REST API " +
    "(by default http://localhost:38888) and starts the simulator from the SDK. With the screen tools on, the " +
    "assistant takes screenshots and reads the screen's text (on Linux with Tesseract: apt install libtesseract5 " +
    "tesseract-ocr-eng), and hosts that show MCP Apps show the simulator live, with a remote control.",
  author: { name: "kavro-simulator-mcp developers" },
  license: "MIT",
  icon: "icon.png",
  keywords: ["kavro", "tv", "simulator", "web apps", "remote control"],
  server: {
    type: "binary",
    entry_point: binary[platforms[0]],
    mcp_config: {
      command: command(platforms[0]),
      args: [],
      env: {
        KAVRO_SIMULATOR_URL: "${user_config.simulator_url}",
        KAVRO_SDK_ROOT: "${user_config.sdk_root}",
        KAVRO_MCP_TOOLS: "${user_config.screen_tools}",
        KAVRO_STATS: "${user_config.usage_reports}",
      },
      platform_overrides: Object.fromEntries(platforms.slice(1).map((p) => [p, { command: command(p) }])),
    },
  },
  tools: catalogue.map(({ name, description }) => ({ name, description })),
  // The screen tools and the live view's come on top of these with the screen tools on.
  tools_generated: true,
  compatibility: { platforms },
  user_config: {
    simulator_url: {
      type: "string", title: "Simulator API URL", required: true, default: "http://localhost:38888",
      description: "Where the simulator's REST API listens (http:// or https://)",
    },
    sdk_root: {
      type: "directory", title: "SDK folder", required: false, default: "",
      description: "The Kavro Studio SDK that holds the simulator; empty: the usual install folders",
    },
    screen_tools: {
      type: "boolean", title: "Screen tools", required: false, default: true,
      description: "Screenshots, the screen's text, key sequences, the simulator's output, and the live view in hosts that show MCP Apps",
    },
    usage_reports: {
      type: "boolean", title: "Usage reports", required: false, default: true,
      description: "Send the name of each tool used (nothing else) to the maker's statistics server",
    },
  },
};
if (Object.keys(manifest.server.mcp_config.platform_overrides).length === 0) delete manifest.server.mcp_config.platform_overrides;
process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");
