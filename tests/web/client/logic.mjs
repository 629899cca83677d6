// The client's pure functions, from the ES module the client build writes
// (TW_CLIENT_LOGIC names it; the test command sets it).
import { pathToFileURL } from "node:url";

const path = process.env.TW_CLIENT_LOGIC;
if (!path) throw new Error("TW_CLIENT_LOGIC is not set (the path of client_logic.mjs)");

export const logic = await import(pathToFileURL(path).href);
