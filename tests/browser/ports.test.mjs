// The ports that the browser tests give twdesk (support/ports.mjs): a pair
// whose helper port something else holds is passed over, and twdesk starts
// on the next pair with its helper (start() waits for the PIN link, which
// the helper opens). No browser is needed.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, test } from "node:test";

import { Desk } from "./support/desk.mjs";
import { k_helper_port_offset, reserve_ports } from "./support/ports.mjs";

const desk = new Desk();
let outsider;

after(async () => {
  await desk.stop();
  await new Promise((r) => (outsider ? outsider.close(r) : r()));
});

test("a pair whose helper port is taken is passed over and twdesk starts with its helper", async () => {
  // A pair that is free now, whose helper port a program outside the tests
  // then listens on.
  const probe = await reserve_ports();
  const first = probe.port;
  await probe.close();
  outsider = createServer();
  await new Promise((resolve, reject) => {
    outsider.once("error", reject);
    outsider.listen(first + k_helper_port_offset, "127.0.0.1", resolve);
  });

  await desk.make_silo();
  await desk.start({ first_port: first });
  assert.notEqual(desk.port, first);
  assert.doesNotMatch(desk.output, /ERR820/);
  assert.equal((await fetch(desk.url("/"))).status, 200);
});
