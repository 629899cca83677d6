// Texts that go into request paths and headers, and the page addresses built
// from them. Pure functions: no document, no network.
//
// A user text placed into a path (search key, sort order, date, user name) is
// one segment escaped in two steps (zz_escape_URI), which the request handler
// undoes: backslash codes for the four characters that the server's path
// handling would otherwise take apart, then percent-encoding of everything a
// path segment may not hold. Ticket and attachment numbers go in unchanged.

const k_hex = "0123456789ABCDEF";

// Percent-encodes Text as UTF-8, keeping the ASCII characters of Keep.
function percent_encode(text: string, keep: (code: number) => boolean): string {
  let out = "";
  for (const byte of new TextEncoder().encode(text)) {
    if (byte < 0x80 && keep(byte)) {
      out += String.fromCharCode(byte);
    } else {
      out += "%" + k_hex.charAt(byte >> 4) + k_hex.charAt(byte & 15);
    }
  }
  return out;
}

function is_alphanumeric(code: number): boolean {
  return (
    (code >= 0x30 && code <= 0x39) ||
    (code >= 0x41 && code <= 0x5a) ||
    (code >= 0x61 && code <= 0x7a)
  );
}

const k_segment_keep = "-._~!$&'()*+,;=:@";
const k_address_keep = "!#$&'()*+,-./:;=?@_~";

// Step 1: backslash becomes "\b", "+" "\p", "/" "\s", "." "\f".
export function zz_backslash_encode(text: string): string {
  let out = "";
  for (const c of text) {
    switch (c) {
      case "\\":
        out += "\\b";
        break;
      case "+":
        out += "\\p";
        break;
      case "/":
        out += "\\s";
        break;
      case ".":
        out += "\\f";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One path segment holding Text: "s:*: t:a/b:" gives "s:*:%20t:a%5Csb:".
export function zz_escape_URI(text: string): string {
  return percent_encode(
    zz_backslash_encode(text),
    (code) => is_alphanumeric(code) || k_segment_keep.includes(String.fromCharCode(code)),
  );
}

// A header value by the full-address rule: letters, digits and
// ! # $ & ' ( ) * + , - . / : ; = ? @ _ ~ stay, the rest is percent-encoded
// UTF-8 ("a b" gives "a%20b").
export function zz_encode_header(text: string): string {
  return percent_encode(
    text,
    (code) => is_alphanumeric(code) || k_address_keep.includes(String.fromCharCode(code)),
  );
}

// The escaped segments joined with "/".
export function zz_segments(texts: readonly string[]): string {
  return texts.map(zz_escape_URI).join("/");
}

export type Export_Kind = "csvlist" | "jsonlist" | "jsonlistfull";

// The export address for the list page at Pathname (the location's path,
// still percent-encoded as the browser holds it) under the root prefix
// Twpath: the prefix, "/<kind>/" and the rest of the path after "/list/",
// unchanged; null when the path does not begin with the list route.
export function zz_export_path(pathname: string, twpath: string, kind: Export_Kind): string | null {
  const start = twpath + "/list/";
  if (!pathname.startsWith(start)) return null;
  return twpath + "/" + kind + "/" + pathname.substring(start.length);
}
