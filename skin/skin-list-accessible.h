#pragma once

class CSkinListCtrl;

// What a screen reader is shown of a skinned report list (CSkinListCtrl):
// a list whose children are its rows, one item each, named by the row's
// shown text, selected, focused and ticked as the row is. Qt's own
// interface for a tree view shows a table of every column, the hidden key
// columns too, and answers a question about a cell of the last row (its
// child index counts the header row, hidden or not) by dereferencing a
// missing cell: the program dies. Lists and their rows here answer every
// question about the rows they hold, and nothing (an invalid object) about
// a row deleted since.
//
// Installed once, by the first list made; Qt asks the factory for every
// object it describes and gets an answer for the skinned lists alone.
void installSkinListAccessibility();

// The list's row `row` is its accessible child `row`: what focus and
// selection events say of it.
void notifySkinListFocus(CSkinListCtrl& list, int row);
void notifySkinListSelection(CSkinListCtrl& list, int row, bool selected);
void notifySkinListChecked(CSkinListCtrl& list, int row);
