/*
 * Checks that accelerator text is parsed into a key combination and written back in one normalised
 * spelling, or refused. A table of text and expected pairs drives one parameterised test, which
 * parses each text and compares its normalised form. A second test checks that different spellings
 * of the same keys parse equal, that Command stays apart from Control, and that normalised text
 * parses back to the same value.
 */
#include <gtest/gtest.h>

#include "core/hotkeys/accelerator.h"

namespace quorvo::hotkeys {
namespace {

// One table row: the accelerator text handed to parseAccelerator, and what normalizeAccelerator
// should give back for it.
struct ParseCase {
  const char* text;
  // The normalised form, or nullptr when the text is no accelerator.
  const char* normalized;
};

// Each row listed in Values below runs as its own instance of ReadsOrRefuses, so a failing row is
// reported alone.
class ParseAcceleratorTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAcceleratorTest, ReadsOrRefuses) {
  const ParseCase& c = GetParam();
  auto parsed = parseAccelerator(c.text);
  // A null expectation means the parse must give nullopt; otherwise ASSERT stops the row before
  // the dereference below can touch an empty optional.
  if (c.normalized == nullptr) {
    EXPECT_EQ(parsed, std::nullopt) << c.text;
  } else {
    ASSERT_TRUE(parsed.has_value()) << c.text;
    // For example "shift+ctrl+c" comes back as "Control+Shift+C": modifiers are written in the
    // order Control, Super, Shift, Alt, and the key in its capitalised name.
    EXPECT_EQ(normalizeAccelerator(*parsed), c.normalized) << c.text;
  }
}

// The refused rows cover empty text, an empty part from a leading, trailing or doubled plus,
// modifiers without a key, two keys, an unknown modifier, function numbers outside 1 to 12 or
// zero-padded, and key names or symbols that are not in the table.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseAcceleratorTest,
    ::testing::Values(
        // The settings' defaults and the editor's own spelling.
        ParseCase{"CommandOrControl+Shift+C", "Control+Shift+C"},
        ParseCase{"CommandOrControl+Shift+E", "Control+Shift+E"},
        ParseCase{"Control+Shift+K", "Control+Shift+K"},
        ParseCase{"Ctrl+Shift+K", "Control+Shift+K"},
        // Command and its aliases are Super on this desktop, never Control.
        ParseCase{"Command+K", "Super+K"}, ParseCase{"Cmd+K", "Super+K"},
        ParseCase{"Meta+K", "Super+K"}, ParseCase{"Super+K", "Super+K"},
        ParseCase{"Control+Command+K", "Control+Super+K"}, ParseCase{"Option+Alt+X", "Alt+X"},
        // One order whatever the text's order; case does not matter.
        ParseCase{"Shift+Alt+Control+Super+Z", "Control+Super+Shift+Alt+Z"},
        ParseCase{"shift+ctrl+c", "Control+Shift+C"},
        ParseCase{"Control + Shift + C", "Control+Shift+C"},
        // Every kind of key.
        ParseCase{"Alt+0", "Alt+0"}, ParseCase{"Alt+9", "Alt+9"},
        ParseCase{"Control+F1", "Control+F1"}, ParseCase{"Control+f12", "Control+F12"},
        ParseCase{"Control+space", "Control+Space"}, ParseCase{"Control+Enter", "Control+Enter"},
        ParseCase{"Escape", "Escape"}, ParseCase{"Control+Backspace", "Control+Backspace"},
        ParseCase{"Control+Tab", "Control+Tab"}, ParseCase{"Control+Delete", "Control+Delete"},
        ParseCase{"Control+Home", "Control+Home"}, ParseCase{"Control+End", "Control+End"},
        ParseCase{"Control+PageUp", "Control+PageUp"},
        ParseCase{"Control+pagedown", "Control+PageDown"}, ParseCase{"Alt+Up", "Alt+Up"},
        ParseCase{"Alt+Down", "Alt+Down"}, ParseCase{"Alt+Left", "Alt+Left"},
        ParseCase{"Alt+Right", "Alt+Right"}, ParseCase{"Control+-", "Control+-"},
        ParseCase{"Control+=", "Control+="}, ParseCase{"Control+[", "Control+["},
        ParseCase{"Control+]", "Control+]"}, ParseCase{"Control+\\", "Control+\\"},
        ParseCase{"Control+;", "Control+;"}, ParseCase{"Control+'", "Control+'"},
        ParseCase{"Control+`", "Control+`"}, ParseCase{"Control+,", "Control+,"},
        ParseCase{"Control+.", "Control+."}, ParseCase{"Control+/", "Control+/"},
        // Not accelerators.
        ParseCase{"", nullptr}, ParseCase{"Control+", nullptr}, ParseCase{"+C", nullptr},
        ParseCase{"Control++C", nullptr}, ParseCase{"Control+Shift", nullptr},
        ParseCase{"Control+C+D", nullptr}, ParseCase{"Hyper+C", nullptr},
        ParseCase{"Control+F13", nullptr}, ParseCase{"Control+F0", nullptr},
        ParseCase{"Control+F01", nullptr}, ParseCase{"Control+Insert", nullptr},
        ParseCase{"Control+ArrowUp", nullptr}, ParseCase{"Control+é", nullptr},
        ParseCase{"Control+!", nullptr}));

TEST(NormalizeAcceleratorTest, NamesTheSameKeysEqually) {
  auto a = parseAccelerator("CommandOrControl+Shift+C");
  auto b = parseAccelerator("Shift+Control+c");
  auto c = parseAccelerator("Command+Shift+C");
  ASSERT_TRUE(a && b && c);
  // a and b differ in spelling, case and order, yet parse to equal values and the same text.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(normalizeAccelerator(*a), normalizeAccelerator(*b));
  // Command maps to Super, so c normalises to "Super+Shift+C" and must differ from a's
  // "Control+Shift+C".
  EXPECT_NE(normalizeAccelerator(*a), normalizeAccelerator(*c));
  // Round trip: the normalised text of c parses back to a value equal to c.
  auto again = parseAccelerator(normalizeAccelerator(*c));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c);
}

}  // namespace
}  // namespace quorvo::hotkeys
