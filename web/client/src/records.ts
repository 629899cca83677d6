// The client's records of the JSON that the server answers: every answer is
// one object, "result" first and "msgs" last, each message a type and a text.

export interface Answer_Message {
  mtype: string;
  text: string;
}

export interface Answer {
  result?: string;
  msgs?: Answer_Message[];
}

// Reads a parsed answer defensively: anything that is not an object gives an
// answer without result or messages.
export function zz_to_answer(value: unknown): Answer {
  if (typeof value !== "object" || value === null) return {};
  const record = value as Record<string, unknown>;
  const answer: Answer = {};
  if (typeof record["result"] === "string") answer.result = record["result"];
  if (Array.isArray(record["msgs"])) {
    answer.msgs = record["msgs"]
      .filter((m): m is Record<string, unknown> => typeof m === "object" && m !== null)
      .map((m) => ({ mtype: String(m["mtype"] ?? ""), text: String(m["text"] ?? "") }));
  }
  return answer;
}
