// Reading API answers into records and writing request bodies.
import assert from "node:assert/strict";
import { test } from "node:test";

import { logic } from "./logic.mjs";

const {
  zz_read_response,
  zz_read_message_list,
  zz_write_request,
  zz_write_file_upload,
  zz_write_change_password,
  zz_write_message_list,
  Unreadable_Answer,
} = logic;

test("an answer reads with absent fields for missing, null and unknown keys", () => {
  const r = zz_read_response('{"result": "thl", "history_length": 5, "msgs": []}');
  assert.deepEqual(r, { result: "thl", history_length: 5, msgs: [] });

  const full = zz_read_response(
    JSON.stringify({
      result: "ticket",
      surprise: { any: [1, "thing"] },
      acl: null,
      ticket: {
        number: "0001",
        title: "T",
        tags: ["a"],
        properties: [{ key: "k", value: "v", extra: 1 }],
        hidden: 3,
      },
      merged_history: [[{ change: "created", num2: null }], []],
      msgs: [{ mtype: "    ", text: "\u201cq\u201d" }],
    }),
  );
  assert.deepEqual(full, {
    result: "ticket",
    ticket: { number: "0001", title: "T", tags: ["a"], properties: [{ key: "k", value: "v" }] },
    merged_history: [[{ change: "created" }], []],
    msgs: [{ mtype: "    ", text: "\u201cq\u201d" }],
  });
});

test("a value of the wrong JSON type anywhere makes the answer unreadable", () => {
  const cases = [
    '{"history_length": 5.5}',
    '{"history_length": "5"}',
    '{"result": 3}',
    '{"merged_history_length": [3, "5"]}',
    '{"msgs": {"mtype": "INFO", "text": "x"}}',
    '{"msgs": [{"mtype": "INFO", "text": 7}]}',
    '{"ticket": {"entries": [{"hidden": "no"}]}}',
    '{"ticket": []}',
    '{"merged_history": [[{"num2": 1.5}]]}',
    '{"selected": [{"t": {"tags": "a"}}]}',
    '{"dated_tickets": [{"selected": [{"e_count": true}]}]}',
    '{"history_length": 9007199254740993}',
    "[]",
    "null",
    '"text"',
    "{not json",
  ];
  for (const body of cases) {
    assert.throws(() => zz_read_response(body), Unreadable_Answer, body);
  }
});

test("the unreadable error names where the wrong value sits", () => {
  assert.throws(
    () => zz_read_response('{"selected": [{"t": {}}, {"t": {"tags": [1]}}]}'),
    /answer\.selected\[1\]\.t\.tags\[0\] is not a text/,
  );
});

test("a request body has all sixteen keys in order, absent ones null, and two line feeds", () => {
  assert.equal(
    zz_write_request({ operation: "addtag", number: "0001", tag: "x y" }),
    '{"operation":"addtag","number":"0001","title":null,"crule":null,"summary":null,' +
      '"status":null,"tag":"x y","comment":null,"file_num":null,"entry_num":null,' +
      '"other_ticket":null,"key":null,"value":null,"old_value":null,"new_value":null,' +
      '"batch_input":null}\n\n',
  );
  // Values go as typed, untrimmed; integers stay numbers.
  assert.equal(
    JSON.parse(zz_write_request({ operation: "removefile", file_num: 2, comment: " a\n" }))
      .file_num,
    2,
  );
  assert.equal(zz_write_request({}), JSON.stringify(JSON.parse(zz_write_request({}))) + "\n\n");
});

test("upload, password and stash bodies keep their key order", () => {
  assert.equal(
    zz_write_file_upload({
      ticketnum: "0001",
      user_filename: "e.txt",
      file_data: "data:text/plain;base64,",
    }),
    '{"ticketnum":"0001","user_filename":"e.txt","file_data":"data:text/plain;base64,"}\n\n',
  );
  assert.equal(
    zz_write_file_upload({}),
    '{"ticketnum":null,"user_filename":null,"file_data":null}\n\n',
  );
  assert.equal(
    zz_write_change_password("old pw", "n\u00e9w"),
    '{"old":"old pw","new":"n\u00e9w"}\n\n',
  );

  const stash = zz_write_message_list({ msgs: [{ text: "t", mtype: "INFO" }, {}] });
  assert.equal(stash, '{"msgs":[{"mtype":"INFO","text":"t"},{"mtype":null,"text":null}]}');
  assert.deepEqual(zz_read_message_list(stash), { msgs: [{ mtype: "INFO", text: "t" }, {}] });
  assert.throws(() => zz_read_message_list('{"msgs": "x"}'), Unreadable_Answer);
});
