// Attachments on the ticket page in chromium against twdesk: uploads from
// the file picker and a synthetic drop (one at a time, progress texts, the
// ticket page again with the notes and answers in order), drops that are
// ignored, the download button, previews from the stub preview script, and
// the personal server's desktop windows with the attach-files page. Where
// twdesk does not serve POST /api/dropfile, GET /file/N/A or GET
// /api/gai/N/A yet, they go through the stand-ins of support/stand_in.mjs;
// the desktop windows and the attach-files page need twdesk's own
// attachment routes and are skipped, saying so, until it serves them.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import {
  desk_with_browser,
  refuse_uploads_for_room,
  watched_page,
  working_hidden,
} from "./support/desk.mjs";
import { use_stand_ins } from "./support/stand_in.mjs";

const k_photo = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff, 0x0a, 0x41]);

const desk = desk_with_browser({ fill: fill_silo });

// The fixture's tickets, attachments and preview script, made before
// twdesk starts.
async function fill_silo(desk) {
  const t = (...args) => desk.run("tidewell", ...args);
  await t("newticket", "Paint the fence", "task", "Two coats.");
  await t("newticket", "Buy paint", "task", "White.");
  writeFileSync(join(desk.dir, "photo.png"), k_photo);
  writeFileSync(join(desk.dir, "notes.txt"), "first line\nsecond line\n");
  await t("copyfile", "0002", join(desk.dir, "photo.png"), "before");
  await t("copyfile", "0002", join(desk.dir, "notes.txt"), "after");
  // The preview script: the stored file's name as metadata, its size as
  // content.
  desk.set_stub(
    "tw_squish",
    'printf "META %s" "$(basename "$1")" > "$2"; printf "SIZE %s" "$(wc -c < "$1")" > "$3"',
  );
}

async function ticket_page(context, number) {
  const w = await watched_page(context);
  w.stood_in = await use_stand_ins(desk, w.page, ["dropfile", "file", "gai"]);
  await w.page.goto(desk.url("/ticket/" + number));
  await working_hidden(w.page);
  return w;
}

// Keeps every state of element Id (text, a line break as "\n") in the
// tab's session storage under "progress", so that it can be read after the
// page has changed.
function record_progress(page, id) {
  return page.evaluate((id) => {
    const el = document.getElementById(id);
    const text = () =>
      Array.from(el.childNodes)
        .map((n) => (n.nodeName === "BR" ? "\n" : n.textContent))
        .join("");
    new MutationObserver(() => sessionStorage.setItem("progress", text())).observe(el, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  }, id);
}

const messages = (page) =>
  page.$$eval("#messages > div", (rows) => rows.map((r) => r.children[1]?.textContent));

const reloaded = (page) => page.waitForEvent("framenavigated");

test("two files from the file picker and one dropped are uploaded one at a time, attached in order, with progress texts and their answers", async () => {
  const context = await desk.admitted_context();
  const w = await ticket_page(context, "0001");
  const { page } = w;
  const sent = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/dropfile")) sent.push(JSON.parse(r.postData()));
  });
  let busy = 0;
  let overlapped = false;
  page.on("request", (r) => {
    if (r.url().endsWith("/api/dropfile")) overlapped ||= ++busy > 1;
  });
  page.on("requestfinished", (r) => {
    if (r.url().endsWith("/api/dropfile")) busy -= 1;
  });

  assert.equal(await page.$eval("#tt_pick_attachments", (b) => b.disabled), true);
  await page.setInputFiles("#tt_filepicker", [
    { name: "plan a.txt", mimeType: "text/plain", buffer: Buffer.from("A plan\n") },
    { name: "photo.png", mimeType: "image/png", buffer: k_photo },
  ]);
  assert.equal(await page.$eval("#tt_pick_attachments", (b) => b.disabled), false);
  await record_progress(page, "tt_pick_comment");
  let done = reloaded(page);
  await page.click("#tt_pick_attachments");
  await done;
  await working_hidden(page);
  assert.equal(page.url(), desk.url("/ticket/0001"));
  assert.equal(
    await page.evaluate(() => sessionStorage.getItem("progress")),
    "Uploading file plan a.txt\u2026 done\nUploading file photo.png\u2026 done\n" +
      "Reloading ticket\u2026\nNew pathname: /ticket/0001",
  );
  // The stashed notes and answers come first, in upload order.
  const answers = page.answers.dropfile.map((a) => JSON.parse(a).msgs.map((m) => m.text));
  const expected = [
    "Uploading file plan a.txt\u2026",
    ...answers[0],
    "Uploading file photo.png\u2026",
    ...answers[1],
  ];
  assert.deepEqual((await messages(page)).slice(0, expected.length), expected);

  // A synthetic drop of one file.
  await record_progress(page, "tt_drop_comment");
  done = reloaded(page);
  await page.evaluate(() => {
    const files = new DataTransfer();
    files.items.add(new File(["dropped\n"], "c.txt", { type: "text/plain" }));
    const zone = document.getElementById("tt_drop_zone");
    zone.dispatchEvent(new DragEvent("dragenter", { dataTransfer: files, bubbles: true }));
    zone.dispatchEvent(
      new DragEvent("drop", { dataTransfer: files, bubbles: true, cancelable: true }),
    );
  });
  await done;
  await working_hidden(page);
  assert.equal(
    await page.evaluate(() => sessionStorage.getItem("progress")),
    "Uploading file c.txt\u2026 done\nReloading ticket\u2026",
  );

  assert.equal(overlapped, false);
  assert.deepEqual(
    sent.map((u) => [Object.keys(u).join(","), u.ticketnum, u.user_filename]),
    [
      ["ticketnum,user_filename,file_data", "0001", "plan a.txt"],
      ["ticketnum,user_filename,file_data", "0001", "photo.png"],
      ["ticketnum,user_filename,file_data", "0001", "c.txt"],
    ],
  );
  assert.match(sent[1].file_data, /^data:image\/png;base64,/);
  const attachments = desk.ticket("0001").attachments;
  assert.deepEqual(
    attachments.map((a) => a.original_filename),
    ["plan a.txt", "photo.png", "c.txt"],
  );
  const stored = join(desk.silo, "data", "attachments", "0001", attachments[1].stored_basename);
  assert.deepEqual(readFileSync(stored), k_photo);
  assert.deepEqual(
    await page.$$eval("#tt_listing .attachmentEntry .filename", (f) => f.map((x) => x.textContent)),
    ["plan a.txt", "photo.png", "c.txt"],
  );
  w.assert_clean();
  await context.close();
});

test("a drop while the guard is in force or while a call is under way does nothing", async () => {
  const context = await desk.admitted_context();
  const w = await ticket_page(context, "0002");
  const { page } = w;
  let uploads = 0;
  page.on("request", (r) => {
    if (r.url().endsWith("/api/dropfile")) uploads += 1;
  });
  const drop = () =>
    page.evaluate(() => {
      const files = new DataTransfer();
      files.items.add(new File(["x"], "x.txt"));
      document
        .getElementById("tt_drop_zone")
        .dispatchEvent(
          new DragEvent("drop", { dataTransfer: files, bubbles: true, cancelable: true }),
        );
    });

  await page.focus("#tt_title_input");
  await page.keyboard.type("!");
  await drop();
  await page.keyboard.press("Backspace");

  // A reload held back by the test keeps the working indicator up.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/api/ticket/0002", async (route) => {
    await held;
    await route.continue();
  });
  await page.click("#tt_reload");
  await drop();
  release();
  await working_hidden(page);
  await page.waitForTimeout(200);
  assert.equal(uploads, 0);
  assert.equal(page.url(), desk.url("/ticket/0002"));
  w.assert_clean();
  await context.close();
});

test("the download button delivers the stored bytes, and previews from the preview script appear under their attachments", async () => {
  const context = await desk.admitted_context({ acceptDownloads: true });
  const w = await ticket_page(context, "0002");
  const { page } = w;
  await page.waitForFunction(() => document.querySelectorAll(".attmetadata").length === 2);
  const previews = await page.$$eval("#tt_listing .attachmentEntry", (rows) =>
    rows.map((r) => [
      r.querySelector(".filename").textContent,
      r.querySelector(".attmetadata")?.textContent,
      r.querySelector(".attcontent")?.textContent.replace(/\s+/g, " "),
    ]),
  );
  const stored = desk.ticket("0002").attachments.map((a) => a.stored_basename);
  assert.deepEqual(previews, [
    ["photo.png", "META " + stored[0], "SIZE 8"],
    ["notes.txt", "META " + stored[1], "SIZE 23"],
  ]);

  const download = page.waitForEvent("download");
  await page.click("#tt_listing .tt_download_attachment[data-attachmentnum='1']");
  const file = await download;
  assert.equal(file.suggestedFilename(), "0002__" + stored[0]);
  assert.deepEqual(readFileSync(await file.path()), k_photo);
  w.assert_clean();
  await context.close();
});

const k_waits_for_windows =
  "waits for twdesk's attachment routes: GET /files/N is still answered with the not-found page";

test("the view and add windows open the file browser, and the attach-files page attaches what the add folder holds", async (t) => {
  const probe = await fetch(desk.url("/files/ZZZZ"), { headers: { Cookie: desk.cookie() } });
  if (/<html|<!doctype/i.test(await probe.text())) return t.skip(k_waits_for_windows);
  const context = await desk.admitted_context();
  const w = await ticket_page(context, "0002");
  const { page } = w;
  const viewed = page.waitForResponse((r) => r.url().endsWith("/files/0002"));
  await page.click("#tt_view_attachments");
  await viewed;
  assert.equal(await page.$eval("#working", (el) => el.style.display), "none");
  assert.match(await desk.stub_call(/^(nautilus|thunar) .*view-0002$/), /view-0002$/);

  await page.click("#tt_add_attachments");
  await page.waitForURL(desk.url("/attach/0002"));
  await working_hidden(page);
  assert.equal(await page.textContent("#aa_title"), "Buy paint");
  assert.equal(await page.getAttribute("#aa_status", "class"), "aa_status status New");
  const folder = (await desk.stub_call(/^(nautilus|thunar) .*add-0002$/)).replace(/^\S+ /, "");
  assert.match(folder, /add-0002$/);
  writeFileSync(join(folder, "invoice.txt"), "12 tins\n");
  await page.click("#aa_add_files");
  await page.waitForURL(desk.url("/ticket/0002"));
  await working_hidden(page);
  const added = desk.ticket("0002").attachments.at(-1);
  assert.deepEqual([added.original_filename, added.comment], ["invoice.txt", "Added via twdesk"]);
  assert.ok(
    (await page.$$eval("#tt_listing .filename", (f) => f.map((x) => x.textContent))).includes(
      "invoice.txt",
    ),
  );
  w.assert_clean();
  await context.close();
});

// Uploads a one-line file Name through the ticket page's file picker (after
// Before, once the file is picked) and waits for the page it reloads.
async function pick_upload(page, name, before = async () => {}) {
  await page.setInputFiles("#tt_filepicker", [
    { name, mimeType: "text/plain", buffer: Buffer.from(name + "\n") },
  ]);
  await before();
  const done = reloaded(page);
  await page.click("#tt_pick_attachments");
  await done;
  await working_hidden(page);
}

test("an upload refused for room is sent again after Retry-After; one refused every time is named as not uploaded and stores nothing", async () => {
  const context = await desk.admitted_context();
  const w = await ticket_page(context, "0002");
  const { page } = w;
  const room = { refusals: 2, tries: 0 };
  await refuse_uploads_for_room(page, room);
  const upload = async (name) => {
    await pick_upload(page, name, () => record_progress(page, "tt_pick_comment"));
    return page.evaluate(() => sessionStorage.getItem("progress"));
  };
  const names = () => desk.ticket("0002").attachments.map((a) => a.original_filename);
  const before = names();

  assert.equal(
    await upload("late.txt"),
    "Uploading file late.txt\u2026 done\nReloading ticket\u2026\nNew pathname: /ticket/0002",
  );
  assert.equal(room.tries, 3);
  assert.deepEqual(names(), [...before, "late.txt"]);

  room.refusals = Infinity;
  room.tries = 0;
  assert.equal(
    await upload("never.txt"),
    "Uploading file never.txt\u2026 not uploaded\nReloading ticket\u2026\n" +
      "New pathname: /ticket/0002",
  );
  assert.equal(room.tries, 5);
  const shown = await messages(page);
  assert.ok(
    shown.includes(
      "File never.txt was not uploaded: the server had no room for it, also after five tries (ERR667)",
    ),
    shown.join("\n"),
  );
  assert.ok(
    shown.some((m) => m.startsWith("The server had no room for this request")),
    shown.join("\n"),
  );
  assert.deepEqual(names(), [...before, "late.txt"]);
  w.assert_clean();
  await context.close();
});

test("an upload refused as too large, by the server or by a proxy in front of it, is named with the reason", async () => {
  const context = await desk.admitted_context();
  const w = await ticket_page(context, "0002");
  const { page } = w;
  const upload = async (name) => {
    await pick_upload(page, name);
    return messages(page);
  };
  // The server's own refusal says how large a file may be.
  await page.route("**/api/dropfile", (route) =>
    route.fulfill({
      status: 413,
      contentType: "application/json",
      body: JSON.stringify({
        msgs: [
          {
            mtype: "ERR ",
            text: "The request is larger than this server takes: request bodies of up to 4000 bytes, so files of up to about 3000 bytes (ERR678)",
          },
        ],
      }),
    }),
  );
  let shown = await upload("large.txt");
  assert.ok(
    shown.includes("File large.txt was not uploaded: it is larger than the server takes (ERR667)"),
    shown.join("\n"),
  );
  assert.ok(
    shown.some((m) => m.includes("files of up to about 3000 bytes")),
    shown.join("\n"),
  );
  // A proxy's page says nothing the client can read: the page still does.
  await page.unroute("**/api/dropfile");
  await page.route("**/api/dropfile", (route) =>
    route.fulfill({
      status: 413,
      contentType: "text/html",
      body: "<html>413 Request Entity Too Large</html>",
    }),
  );
  shown = await upload("proxied.txt");
  assert.ok(
    shown.includes(
      "File proxied.txt was not uploaded: it is larger than the server takes (ERR667)",
    ),
    shown.join("\n"),
  );
  assert.ok(
    shown.includes(
      "The request is larger than the server takes, so it was not carried out (ERR678)",
    ),
    shown.join("\n"),
  );
  await page.unroute("**/api/dropfile");
  w.assert_clean();
  await context.close();
});
