/*
 * Checks the Czech texts of the search window as plain strings: counts filled into placeholders,
 * and the title, button and message that confirm a deletion.
 */
#include "app/search/search_window_texts.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(SearchWindowTexts, CountsReplaceTheirPlaceholdersInOrder) {
    EXPECT_EQ(countedText("Vybráno %lld z %lld", {3, 10}), "Vybráno 3 z 10");
    EXPECT_EQ(countedText("Smazat (%lld)", {12345}), "Smazat (12345)");
    // A count that reads like a placeholder is not replaced again.
    EXPECT_EQ(countedText("%lld %lld", {1, 2}), "1 2");
    // A text without a placeholder comes back unchanged, and the spare count is dropped.
    EXPECT_EQ(countedText("bez čísla", {4}), "bez čísla");
}

TEST(SearchWindowTexts, DeleteConfirmationForOneAndForMany) {
    // One item has its own wording without a number, 3 takes the few form, and 5 and 0 share the
    // many form.
    struct Case {
        long long n;
        const char* title;
        const char* button;
    } cases[] = {
        {1, "Smazat vybranou položku z Fotek?", "Smazat z Fotek"},
        {3, "Smazat 3 vybrané položky z Fotek?", "Smazat 3 položky"},
        {5, "Smazat 5 vybraných položek z Fotek?", "Smazat 5 položek"},
        {0, "Smazat 0 vybraných položek z Fotek?", "Smazat 0 položek"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(deleteConfirmationTitle(c.n), c.title);
        EXPECT_EQ(deleteConfirmationButtonTitle(c.n), c.button);
    }
    EXPECT_EQ(deleteConfirmationMessage(),
              "Systém si ještě vyžádá potvrzení a přesune položky do alba Nedávno smazané v knihovně Fotky.");
}

}  // namespace
}  // namespace quillmere
