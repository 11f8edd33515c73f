/*
 * Checks that StoreAndSignal puts a new value into the field before it calls the change callback,
 * and that the default rule skips both steps for a value already held while srAlways does not.
 */
#include <Nuv/NuvStore.h>

#include <gtest/gtest.h>

#include <string>

using namespace nuv;

TEST(NuvStore, CompareRuleSkipsTheValueHeldAlwaysRuleDoesNot) {
  struct Case {
    const char* name;
    bool always;
    std::string held, value;
    bool stored;
  };
  const Case cases[] = {
      {"compare, another value", false, "a", "b", true},
      {"compare, the value held", false, "a", "a", false},
      {"always, another value", true, "a", "b", true},
      {"always, the value held", true, "a", "a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string field = c.held;
    int signals = 0;
    // Runs inside StoreAndSignal, so it sees the field as a listener would at that moment.
    const auto changed = [&] {
      EXPECT_EQ(field, c.value) << "signalled before storing";
      ++signals;
    };
    const bool stored = c.always ? StoreAndSignal<srAlways>(field, c.value, changed)
                                 : StoreAndSignal(field, c.value, changed);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(signals, c.stored ? 1 : 0);
    EXPECT_EQ(field, c.value);
  }
}
