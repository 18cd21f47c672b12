/*
 * Holds the expected result for each kind of text an escaper can meet. Printable ASCII and
 * well-formed letters beyond it pass unchanged, while control characters, bytes that form no valid
 * UTF-8 and the invisible characters that reorder or break a line come out byte by byte as \x and
 * two hex digits. A backslash is doubled, so that a name spelling out \x1b in plain characters
 * cannot look the same as a real ESC.
 */
#include "support/ShownCases.h"

const std::vector<TestShownCase>& testShownCases() {
  // Some literals are split in two because a hex escape takes every hex digit that follows:
  // "\xc2\x9b" "2J" written as one would read \x9b2. In the expected column \\x9b is four plain
  // characters, so the three bytes of U+202E become twelve. Rows just outside a range catch an
  // escaper whose bounds are too wide.
  static const std::vector<TestShownCase> cases = {
      {"printable ASCII", "run-unit 1.0 [ok] ^_~{|} /tmp/two units", "run-unit 1.0 [ok] ^_~{|} /tmp/two units"},
      {"ESC and BEL", "a\x1b]0;title\x07z", "a\\x1b]0;title\\x07z"},
      {"a new line, a tab and DEL", "a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
      {"the 8-bit CSI as a lone byte", "\x9b[2J", "\\x9b[2J"},
      {"the 8-bit CSI as a C1 control", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"the last C1 control and the first letter past them", "\xc2\x9f\xc2\xa0", "\\xc2\\x9f\xc2\xa0"},
      {"a byte of no sequence", "a\xff" "b", "a\\xffb"},
      {"a sequence cut short", "\xe2\x80" "A", "\\xe2\\x80A"},
      {"a sequence cut off at the end", "x\xe2\x80", "x\\xe2\\x80"},
      {"a lead byte before ASCII", "\xc3(", "\\xc3("},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"an overlong three-byte form", "\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a backslash", "a\\x1b", "a\\\\x1b"},
      {"letters past ASCII", "J\xc3\xa9r\xc3\xb4me \xe6\x97\xa5 \xf0\x9f\x93\x9e",
       "J\xc3\xa9r\xc3\xb4me \xe6\x97\xa5 \xf0\x9f\x93\x9e"},
      {"a right-to-left override (U+202E)", "evil\xe2\x80\xaetxt.sh", "evil\\xe2\\x80\\xaetxt.sh"},
      {"a left-to-right isolate (U+2066)", "\xe2\x81\xa6" "x", "\\xe2\\x81\\xa6x"},
      {"the line and paragraph separators (U+2028, U+2029)", "a\xe2\x80\xa8" "b\xe2\x80\xa9",
       "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
      {"the ends of the overrides and isolates (U+202A, U+2069)", "\xe2\x80\xaa\xe2\x81\xa9",
       "\\xe2\\x80\\xaa\\xe2\\x81\\xa9"},
      // U+2027, U+202F, U+2065 and U+206A: just outside those ranges.
      {"their neighbours", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"the left-to-right and right-to-left marks (U+200E, U+200F)", "a\xe2\x80\x8e" "b\xe2\x80\x8f" "c",
       "a\\xe2\\x80\\x8eb\\xe2\\x80\\x8fc"},
      {"the Arabic letter mark (U+061C)", "txt\xd8\x9c.sh", "txt\\xd8\\x9c.sh"},
      // U+200D, U+2010, U+061B and U+061D.
      {"the marks' neighbours", "\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d", "\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d"},
  };
  return cases;
}
