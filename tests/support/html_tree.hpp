// A strict reader of the HTML that the page builders write, for tests: it
// builds the element tree and fails on anything that would let an inserted
// value change the page's structure. Accepted: one root element; start tags
// with attributes that are bare or double-quoted; void elements without an
// end tag; every other element closed by a matching end tag; character
// references &amp; &lt; &gt; &quot; &#39; and numeric ones. Refused, with the
// byte offset: a '<' that starts no tag, a '&' that starts no reference, a
// '<' inside an attribute value, a stray or missing end tag, comments and
// declarations, text outside the root element. Texts and attribute values
// are kept decoded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::test {

struct Html_Element;

// A text run (Element empty) or an element.
struct Html_Node {
  std::string text;
  std::unique_ptr<Html_Element> element;
};

struct Html_Element {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;  // in written order
  std::vector<Html_Node> children;

  // The decoded value of an attribute; nullptr when absent.
  const std::string* attribute(std::string_view name) const;
  bool has(std::string_view name) const { return attribute(name) != nullptr; }
  // The value, or "" when absent.
  std::string attr(std::string_view name) const;
  // The decoded text of every descendant text run, in order.
  std::string text() const;
  // Every element below this one, in document order.
  std::vector<const Html_Element*> descendants() const;
  // The value of "class" split at blanks.
  std::vector<std::string> classes() const;
};

struct Html_Document {
  Html_Element root;
  // The root and every element below it, in document order.
  std::vector<const Html_Element*> elements() const;
  // The first element with the id; nullptr when none.
  const Html_Element* by_id(std::string_view id) const;
  // Every element with the id.
  std::vector<const Html_Element*> all_by_id(std::string_view id) const;
  // The elements of one tag, in document order.
  std::vector<const Html_Element*> by_tag(std::string_view tag) const;
};

// Throws std::runtime_error ("HTML at offset N: what") on the faults above.
Html_Document Parse_Html(std::string_view html);

// Decodes the character references of a text; throws on a bad one.
std::string Decode_Html_Text(std::string_view text);

}  // namespace tw::test
