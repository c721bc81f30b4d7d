/*
 * Checks that a Czech key comes back in the plural form that fits a number, and that a key without
 * forms comes back unchanged. The returned texts still hold their %lld and %@ placeholders, so
 * putting in the values is a separate step.
 */
#include "platform/core/localization.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// One item, two to four, decimals, and 0 and 5 or more (21 and 22 included, as Czech counts them) each
// have their form; the key is the last of them.
TEST(LocalizedPluralTest, EachNumberGetsItsCzechForm) {
    const struct {
        // A double, so that the table can hold 1.5: it has the decimal form "Smazáno %lld
        // položky." and is not rounded to the form of 1 or 2.
        double n;
        std::string deleted;
        std::string exported;
        std::string prompt;
    } cases[] = {
        {0, "Smazáno %lld položek.", "Exportováno %lld originálů do %@.", "Smazat %lld vybraných položek?"},
        {1, "Smazána %lld položka.", "Exportován %lld originál do %@.", "Smazat %lld vybranou položku?"},
        {2, "Smazány %lld položky.", "Exportovány %lld originály do %@.", "Smazat %lld vybrané položky?"},
        {4, "Smazány %lld položky.", "Exportovány %lld originály do %@.", "Smazat %lld vybrané položky?"},
        {5, "Smazáno %lld položek.", "Exportováno %lld originálů do %@.", "Smazat %lld vybraných položek?"},
        {21, "Smazáno %lld položek.", "Exportováno %lld originálů do %@.", "Smazat %lld vybraných položek?"},
        {22, "Smazáno %lld položek.", "Exportováno %lld originálů do %@.", "Smazat %lld vybraných položek?"},
        {25, "Smazáno %lld položek.", "Exportováno %lld originálů do %@.", "Smazat %lld vybraných položek?"},
        {1.5, "Smazáno %lld položky.", "Exportováno %lld originálu do %@.", "Smazat %lld vybrané položky?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(platform::localizedPlural("Smazáno %lld položek.", c.n), c.deleted);
        EXPECT_EQ(platform::localizedPlural("Exportováno %lld originálů do %@.", c.n), c.exported);
        EXPECT_EQ(platform::localizedPlural("Smazat %lld vybraných položek?", c.n), c.prompt);
    }
}

TEST(LocalizedPluralTest, AKeyWithoutFormsIsLookedUpAsItIs) {
    // The number 1 would change the wording of a key that has forms; here the text stays the same,
    // with both placeholders in place.
    EXPECT_EQ(platform::localizedPlural("Vybráno %lld z %lld", 1), "Vybráno %lld z %lld");
}

}  // namespace
