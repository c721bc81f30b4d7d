/*
 * Turns a symbol name into a pixmap or an icon by looking first in a local table of SVG fragments
 * and passing names it lacks to the application's shared symbol functions. Both icon builders end
 * in searchSymbolPixmap, so that lookup order holds for pixmaps and icons alike. The table is the
 * one piece of shared state; it is constant once built, so no call depends on an earlier one.
 */
#include "app/search/widgets/search_symbols.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include <map>
#include <string>

#include "app/shell/widgets/symbol_icon.hpp"

namespace quillmere {

namespace {

// 24 × 24 drawings; "C" stands for the colour.
const std::map<std::string, std::string, std::less<>>& drawings() {
    // Built on the first call and kept until the program ends; C++ makes this initialization safe
    // when several threads arrive at once. The std::less<> comparator lets find and contains take
    // a string_view without first making a std::string. A name entered twice keeps only its first
    // drawing, with no warning. Each body is a raw string, so a closing parenthesis directly
    // followed by a double quote would end it early. Two drawings, "slider.horizontal.3" and
    // "clock.fill", also have fixed white strokes, which do not follow the requested colour.
    static const std::map<std::string, std::string, std::less<>> table{
        {"chevron.left", R"(<path d="M15 4.5 7.5 12l7.5 7.5" fill="none" stroke="C" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"chevron.right", R"(<path d="M9 4.5 16.5 12 9 19.5" fill="none" stroke="C" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"arrow.up.right", R"(<path d="M7 17 17 7M9 6.5h8.5V15" fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"arrow.left", R"(<path d="M20 12H4.5M10.5 5.5 4 12l6.5 6.5" fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"arrow.counterclockwise", R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5.2 9.5A7.5 7.5 0 1 1 4.5 13"/><path d="M4.6 4.8v4.9h4.9"/></g>)"},
        {"magnifyingglass", R"(<g fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round"><circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5 21 21"/></g>)"},
        {"calendar", R"(<g fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"><rect x="3" y="4.5" width="18" height="16" rx="2.5"/><path d="M3 9.5h18M8 2.8v3.4M16 2.8v3.4" stroke-linecap="round"/></g><g fill="C"><circle cx="8" cy="13.5" r="1.2"/><circle cx="12" cy="13.5" r="1.2"/><circle cx="16" cy="13.5" r="1.2"/><circle cx="8" cy="17" r="1.2"/><circle cx="12" cy="17" r="1.2"/></g>)"},
        {"trash", R"(<g fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 6h17M9 6V3.8h6V6M5.8 6l1 14.2h10.4l1-14.2M10 10v6.5M14 10v6.5"/></g>)"},
        {"map", R"(<path d="M3 6.2 8.6 4l6.8 2.4L21 4.2v13.6L15.4 20l-6.8-2.4L3 19.8z M8.6 4v13.6M15.4 6.4V20" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/>)"},
        {"map.fill", R"(<path d="M2.5 6 8 3.8v14L2.5 20z M9.3 3.8l5.4 2.1v14.3L9.3 18z M16 5.9l5.5-2.1V18L16 20.2z" fill="C"/>)"},
        {"list.bullet", R"(<g fill="C"><circle cx="4.5" cy="6" r="1.6"/><circle cx="4.5" cy="12" r="1.6"/><circle cx="4.5" cy="18" r="1.6"/></g><path d="M9 6h11.5M9 12h11.5M9 18h11.5" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
        {"square.grid.2x2", R"(<g fill="none" stroke="C" stroke-width="1.8"><rect x="3.5" y="3.5" width="7" height="7" rx="1.5"/><rect x="13.5" y="3.5" width="7" height="7" rx="1.5"/><rect x="3.5" y="13.5" width="7" height="7" rx="1.5"/><rect x="13.5" y="13.5" width="7" height="7" rx="1.5"/></g>)"},
        {"minus", R"(<path d="M5 12h14" stroke="C" stroke-width="2.2" stroke-linecap="round"/>)"},
        {"plus", R"(<path d="M5 12h14M12 5v14" stroke="C" stroke-width="2.2" stroke-linecap="round"/>)"},
        {"slider.horizontal.3", R"(<g stroke="C" stroke-width="1.9" stroke-linecap="round"><path d="M3 6h18M3 12h18M3 18h18"/></g><g fill="C" stroke="white" stroke-width="1.2"><circle cx="15" cy="6" r="2.6"/><circle cx="8" cy="12" r="2.6"/><circle cx="13" cy="18" r="2.6"/></g>)"},
        {"photo.on.rectangle", R"(<g fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"><rect x="6" y="3.5" width="15.5" height="12.5" rx="2"/><path d="M3 7.5v11a2 2 0 0 0 2 2h13"/><path d="M6.5 14l4-4 3 3 2-2 5.5 5"/></g><circle cx="16.8" cy="7.8" r="1.5" fill="C"/>)"},
        {"heart.fill", R"(<path d="M12 20.6S2.6 14.9 2.6 8.8A5 5 0 0 1 12 6.4a5 5 0 0 1 9.4 2.4c0 6.1-9.4 11.8-9.4 11.8z" fill="C"/>)"},
        {"star", R"(<path d="M12 2.8l2.8 5.9 6.4.8-4.7 4.4 1.2 6.4L12 17.2l-5.7 3.1 1.2-6.4-4.7-4.4 6.4-.8z" fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"/>)"},
        {"star.fill", R"(<path d="M12 2.3l3 6.1 6.7.9-4.9 4.6 1.2 6.7L12 17.4l-6 3.2 1.2-6.7-4.9-4.6 6.7-.9z" fill="C"/>)"},
        {"heart.slash", R"(<path d="M12 20.2S3.2 14.8 3.2 8.9A4.6 4.6 0 0 1 12 6.6a4.6 4.6 0 0 1 8.8 2.3c0 5.9-8.8 11.3-8.8 11.3z" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/><path d="M3.5 3.5l17 17" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        {"eye", R"(<g fill="none" stroke="C" stroke-width="1.8"><path d="M1.8 12S5.5 5.5 12 5.5 22.2 12 22.2 12 18.5 18.5 12 18.5 1.8 12 1.8 12z" stroke-linejoin="round"/><circle cx="12" cy="12" r="3.3"/></g>)"},
        {"clock.fill", R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M12 6.5V12l3.8 2.6" fill="none" stroke="white" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"film.fill", R"(<path fill="C" fill-rule="evenodd" d="M4.5 3h15A1.5 1.5 0 0 1 21 4.5v15a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 19.5v-15A1.5 1.5 0 0 1 4.5 3zM5 5v2h2V5zm0 4v2h2V9zm0 4v2h2v-2zm0 4v2h2v-2zM17 5v2h2V5zm0 4v2h2V9zm0 4v2h2v-2zm0 4v2h2v-2zM9 5v6h6V5zm0 8v6h6v-6z"/>)"},
        {"photo", R"(<g fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"><rect x="2.5" y="4.5" width="19" height="15" rx="2.2"/><path d="M3 17l5.2-5.2 3.6 3.6 2.6-2.6 6.6 6"/></g><circle cx="16" cy="9" r="1.7" fill="C"/>)"},
        {"film", R"(<g fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"><rect x="3.5" y="3" width="17" height="18" rx="1.8"/><path d="M7.5 3v18M16.5 3v18M3.5 7.5h4M3.5 12h4M3.5 16.5h4M16.5 7.5h4M16.5 12h4M16.5 16.5h4"/></g>)"},
        {"play.fill", R"(<path d="M7 4.2v15.6a.8.8 0 0 0 1.2.7l12.4-7.8a.8.8 0 0 0 0-1.4L8.2 3.5A.8.8 0 0 0 7 4.2z" fill="C"/>)"},
        {"checkmark", R"(<path d="M4.5 12.5l4.8 4.8L19.5 7" fill="none" stroke="C" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"plus.app", R"(<g fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round"><rect x="3.5" y="3.5" width="17" height="17" rx="4"/><path d="M12 8v8M8 12h8"/></g>)"},
        {"macwindow", R"(<g fill="none" stroke="C" stroke-width="1.8"><rect x="2.5" y="4" width="19" height="16" rx="2.5"/><path d="M2.5 8.5h19"/></g><g fill="C"><circle cx="5.5" cy="6.3" r=".9"/><circle cx="8.2" cy="6.3" r=".9"/><circle cx="10.9" cy="6.3" r=".9"/></g>)"},
    };
    // Handing out a reference to the one table matters to searchSymbolPixmap: it calls this
    // function twice and compares an iterator from one call with end() from the other, which is
    // valid only within the same map.
    return table;
}

}  // namespace

// Asks the same two sources as searchSymbolPixmap, local table first, and consults the shared set
// only when the table has no entry. Names must match exactly: "heart.fill" and "heart.slash" are
// in the table, but plain "heart" is not, so the shared set decides the answer for it.
bool hasSearchSymbol(std::string_view symbol) { return drawings().contains(symbol) || hasSymbol(symbol); }

// A name present in both sets gets the local drawing, so adding an entry to the table replaces the
// shared picture in the search widgets without touching other users of the shared set. "trash",
// for example, is found here and goes to drawSymbolBody.
QPixmap searchSymbolPixmap(std::string_view symbol, const QColor& color, int size, qreal devicePixelRatio) {
    auto it = drawings().find(symbol);
    // The fallback receives the same colour, size and ratio, so a caller cannot tell from the
    // arguments which set drew its symbol. Whatever symbolPixmap gives for a name it does not know
    // is returned unchanged.
    if (it == drawings().end()) return symbolPixmap(symbol, color, size, devicePixelRatio);
    return drawSymbolBody(it->second, color, size, devicePixelRatio);
}

// The colour is fixed when the icon is requested; an icon that should follow the palette needs the
// overload that takes a role.
QIcon searchSymbolIcon(std::string_view symbol, const QColor& color) {
    // The lambda holds references to this function's parameters, so it may run only before this
    // function returns. If iconFromPixmaps ever kept it for later drawing, the name and colour
    // would have to be captured by value, as the role overload does with the name. The ratio stays
    // at its default of 1.0 for each size asked for.
    return iconFromPixmaps([&](int size) { return searchSymbolPixmap(symbol, color, size); });
}

QIcon searchSymbolIcon(std::string_view symbol, QPalette::ColorRole role) {
    // The name is copied into a std::string because the callback may run long after this call,
    // when the characters behind the caller's string_view can be gone. The colour is not captured
    // at all: it arrives as an argument each time, which lets one icon be drawn in different
    // colours.
    return paletteIcon([name = std::string(symbol)](const QColor& color, int pixels) {
        return searchSymbolPixmap(name, color, pixels);
    }, role);
}

}  // namespace quillmere
