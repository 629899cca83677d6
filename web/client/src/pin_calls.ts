// The calls that admit a browser or end its admission: PIN, login, logout and
// password change. Each returns the server's answer record.

import { type Answer, zz_to_answer } from "./records";

// The root prefix under which the server is reached, from the top link bar.
export function zz_root_prefix(doc: Document): string {
  return doc.getElementById("zz_toplink")?.dataset["twroot"] ?? "";
}

// Posts a JSON body to a path under the root prefix and reads the answer.
export async function zz_post_json(doc: Document, path: string, body: unknown): Promise<Answer> {
  const reply = await fetch(zz_root_prefix(doc) + path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  return zz_to_answer(await reply.json());
}
