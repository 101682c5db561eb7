// The tool names of the hand-written catalogue document, in catalogue order: what every client
// must list.
import { readFileSync } from "node:fs";

const document = new URL("../unit/data/catalogue.json", import.meta.url);
export const catalogueNames = JSON.parse(readFileSync(document, "utf8")).map((tool) => tool.name);
