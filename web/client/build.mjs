// Bundles the browser client into one self-contained script and its source
// map: node build.mjs OUT_DIR writes OUT_DIR/code.js and OUT_DIR/code.js.map.
// The map names each source by its file name alone, so that it resolves
// beside the map's own URL on the server, whatever folder the build ran in;
// the sources' texts are in the map as well. A file is rewritten only when
// its contents change.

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

function writeIfChanged(path, bytes) {
  try {
    if (Buffer.compare(readFileSync(path), bytes) === 0) return;
  } catch {
    // not there yet
  }
  writeFileSync(path, bytes);
}

mkdirSync(outDir, { recursive: true });
for (const file of result.outputFiles) {
  let bytes = Buffer.from(file.contents);
  if (file.path.endsWith(".map")) {
    const map = JSON.parse(bytes.toString("utf8"));
    map.sources = map.sources.map((source) => basename(source));
    bytes = Buffer.from(JSON.stringify(map) + "\n", "utf8");
  }
  writeIfChanged(file.path, bytes);
}
