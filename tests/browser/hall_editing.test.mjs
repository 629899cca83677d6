// The ticket page in chromium against twhall behind nginx, under the path
// prefix /tw over TLS: an edit and an upload carry the session's
// anti-forgery header and change the ticket, and the ZIP button downloads
// the visible attachments. While twhall does not serve the upload yet it
// goes through the stand-in of support/stand_in.mjs (the header is checked
// on the request either way); the ZIP test waits for GET /zip/N.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import {
  launch_browser,
  refuse_uploads_for_room,
  watched_page,
  working_hidden,
} from "./support/desk.mjs";
import { Hall, hall_context } from "./support/hall.mjs";
import { use_stand_ins } from "./support/stand_in.mjs";

const hall = new Hall();
let browser;
let context;

const k_prefix = "/tw";
const k_user = ["tester", "hall pass 1"];

before(async () => {
  await hall.make_silo();
  await hall.add_user(...k_user);
  const t = (...args) => hall.run("tidewell", ...args);
  await t("newticket", "Paint the fence", "task", "Two coats.");
  writeFileSync(join(hall.dir, "notes.txt"), "first line\n");
  await t("copyfile", "0001", join(hall.dir, "notes.txt"), "before");
  writeFileSync(join(hall.dir, "old.txt"), "gone\n");
  await t("copyfile", "0001", join(hall.dir, "old.txt"), "wrong one");
  await t("removefile", "0001", "2");
  await hall.start();
  browser = await launch_browser();
  // One session for the file, logged in through the login page.
  context = await hall_context(browser);
  const page = await context.newPage();
  await page.goto(hall.url("/"));
  await page.fill("#nl_username", k_user[0]);
  await page.fill("#nl_password", k_user[1]);
  const loaded = page.waitForEvent("load");
  await page.click("#nl_submit");
  await loaded;
  await page.waitForSelector("#htmlroot[data-csrf]");
  await page.close();
});

after(async () => {
  await browser?.close();
  await hall.stop();
});

// What a POST of Word answers from inside the page, with the page's own
// anti-forgery token: whether twhall serves it.
async function serves_from_page(page, word) {
  const text = await page.evaluate(
    async (url) => {
      const token = document.getElementById("htmlroot").getAttribute("data-csrf");
      const answer = await fetch(url, {
        method: "POST",
        headers: { "X-CSRF": token, "Content-Type": "text/plain; charset=utf-8" },
        body: "{}\n\n",
      });
      return answer.text();
    },
    hall.url("/api/" + word),
  );
  return !/ERR050|ERR984/.test(text);
}

async function ticket_page(number) {
  const w = await watched_page(context);
  const { page } = w;
  w.sent = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && r.url().includes("/api/")) {
      w.sent.push({ path: new URL(r.url()).pathname, csrf: r.headers()["x-csrf"] });
    }
  });
  await page.goto(hall.url("/ticket/" + number));
  await working_hidden(page);
  return w;
}

test("an edit and an upload through the proxy carry the anti-forgery header and change the ticket", async () => {
  const w = await ticket_page("0001");
  const { page } = w;
  const token = await page.getAttribute("#htmlroot", "data-csrf");
  assert.ok(token);
  hall.served = { dropfile: await serves_from_page(page, "dropfile") };
  w.sent = [];

  await page.focus("#tt_title_input");
  await page.keyboard.press("End");
  await page.keyboard.type(" twice");
  const answered = page.waitForResponse((r) => r.url().endsWith("/api/update"));
  await page.click("#tt_title_change");
  await answered;
  await working_hidden(page);
  assert.equal(hall.ticket("0001").title, "Paint the fence twice");
  assert.equal(await page.inputValue("#tt_title_input"), "Paint the fence twice");
  assert.equal(await page.title(), "(0001) Paint the fence twice");

  await use_stand_ins(hall, page, ["dropfile"]);
  await page.setInputFiles("#tt_filepicker", [
    { name: "plan.txt", mimeType: "text/plain", buffer: Buffer.from("A plan\n") },
  ]);
  const reloaded = page.waitForEvent("framenavigated");
  await page.click("#tt_pick_attachments");
  await reloaded;
  await working_hidden(page);
  assert.equal(page.url(), hall.url("/ticket/0001"));
  assert.deepEqual(
    hall.ticket("0001").attachments.map((a) => a.original_filename),
    ["notes.txt", "old.txt", "plan.txt"],
  );
  assert.deepEqual(w.sent, [
    { path: k_prefix + "/api/update", csrf: token },
    { path: k_prefix + "/api/dropfile", csrf: token },
  ]);
  w.assert_clean();
  await page.close();
});

test("the ZIP button downloads the visible attachments, and no hidden one", async (t) => {
  const w = await ticket_page("0001");
  const { page } = w;
  const probe = await page.evaluate(
    async (url) => (await fetch(url)).text(),
    hall.url("/zip/ZZZZ"),
  );
  if (/<html|<!doctype/i.test(probe)) {
    await page.close();
    return t.skip("waits for twhall's ZIP download: GET /zip/N is still the not-found page");
  }
  assert.equal(await page.isVisible("#tt_zip_attachments"), true);
  const download = page.waitForEvent("download");
  await page.click("#tt_zip_attachments");
  const file = await download;
  assert.match(file.suggestedFilename(), /^0001__.{6}\.zip$/);
  // Each file's name is in the archive as it is, in its local header.
  const zip = readFileSync(await file.path());
  assert.equal(zip.subarray(0, 4).toString("latin1"), "PK\x03\x04");
  for (const a of hall.ticket("0001").attachments) {
    assert.equal(zip.includes("0001/0001__" + a.stored_basename), !a.hidden, a.stored_basename);
  }
  w.assert_clean();
  await page.close();
});

test("an upload refused for room is sent again after Retry-After; one refused every time is named as not uploaded and stores nothing", async () => {
  const w = await ticket_page("0001");
  const { page } = w;
  const room = { refusals: 2, tries: 0 };
  await refuse_uploads_for_room(page, room);
  const names = () => hall.ticket("0001").attachments.map((a) => a.original_filename);
  const upload = async (name) => {
    await page.setInputFiles("#tt_filepicker", [
      { name, mimeType: "text/plain", buffer: Buffer.from(name + "\n") },
    ]);
    const reloaded = page.waitForEvent("framenavigated");
    await page.click("#tt_pick_attachments");
    await reloaded;
    await working_hidden(page);
  };
  const before = names();
  await upload("late.txt");
  assert.equal(room.tries, 3);
  assert.deepEqual(names(), [...before, "late.txt"]);

  room.refusals = Infinity;
  room.tries = 0;
  await upload("never.txt");
  assert.equal(room.tries, 5);
  const shown = await page.$$eval("#messages > div", (rows) =>
    rows.map((r) => r.children[1]?.textContent),
  );
  assert.ok(
    shown.includes(
      "File never.txt was not uploaded: the server had no room for it, also after five tries (ERR667)",
    ),
    shown.join("\n"),
  );
  assert.deepEqual(names(), [...before, "late.txt"]);
  w.assert_clean();
  await page.close();
});
