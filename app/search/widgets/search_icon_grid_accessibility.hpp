#pragma once
// What assistive technology sees of the icon grid, whose cells are drawn by hand: the grid is a list
// whose items are the cells. A cell reads as the result's name, with the name and the detail line as
// its description (the hover help); its thumbnail is left out. Its actions are "Rychlý náhled" and
// "Ukázat ve Finderu" (which does nothing while revealing is not possible). Inside a cell are the five
// star buttons ("Hodnocení 2 / 5") and the favourite button, named by its hover help; pressing them
// does what clicking them does.
namespace quillmere {

class SearchIconGrid;

// Makes the grid's interface the one QAccessible gives for every SearchIconGrid; once is enough.
void installSearchIconGridAccessibility();

// The grid's results changed: cells of results that went are dropped from the interface, if there is one.
void searchIconGridResultsChanged(SearchIconGrid& grid);

}  // namespace quillmere
