// Bundles the browser client into one self-contained script and its source
// map: node build.mjs OUT_DIR writes OUT_DIR/code.js and OUT_DIR/code.js.map.
// The map names each source by its file name alone, so that it resolves
// beside the map's own URL on the server, whatever folder the build ran in;
// the sources' texts are in the map as well. It also writes
// OUT_DIR/client_logic.mjs, an ES module of the client's pure functions
// (paths, records, dates, ticket rules, search and editing rules, password
// checks) bundled from the same sources, which the unit tests import. A file
// is rewritten only when its contents change.

import { build } from "esbuild";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const outDir = process.argv[2];
if (!outDir) {
  console.error("usage: node build.mjs OUT_DIR");
  process.exit(2);
}

const result = await build({
  entryPoints: [join(here, "src", "main.ts")],
  bundle: true,
  format: "iife",
  target: "es2020",
  minify: true,
  sourcemap: "linked",
  sourcesContent: true,
  charset: "utf8",
  legalComments: "none",
  outfile: join(outDir, "code.js"),
  write: false,
  logLevel: "warning",
});

// The pure functions, for the unit tests: an ES module, not minified.
const logic = await build({
  stdin: {
    contents: [
      'export * from "./paths";',
      'export * from "./records";',
      'export * from "./dates";',
      'export * from "./ticket_rules";',
      'export * from "./search_rules";',
      'export * from "./edit_rules";',
      'export { zz_password_problem, zz_password_changed } from "./pin_forms";',
    ].join("\n"),
    resolveDir: join(here, "src"),
    sourcefile: "client_logic.ts",
    loader: "ts",
  },
  bundle: true,
  format: "esm",
  target: "es2020",
  charset: "utf8",
  legalComments: "none",
  outfile: join(outDir, "client_logic.mjs"),
  write: false,
  logLevel: "warning",
});

function writeIfChanged(path, bytes) {
  try {
    if (Buffer.compare(readFileSync(path), bytes) === 0) return;
  } catch {
    // not there yet
  }
  writeFileSync(path, bytes);
}

mkdirSync(outDir, { recursive: true });
for (const file of [...result.outputFiles, ...logic.outputFiles]) {
  let bytes = Buffer.from(file.contents);
  if (file.path.endsWith(".map")) {
    const map = JSON.parse(bytes.toString("utf8"));
    map.sources = map.sources.map((source) => basename(source));
    bytes = Buffer.from(JSON.stringify(map) + "\n", "utf8");
  }
  writeIfChanged(file.path, bytes);
}
