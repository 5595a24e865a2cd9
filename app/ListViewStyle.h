#pragma once
// The look of the console's lists: grid lines, whole-row selection, no editing, left
// headings, the given column widths.
#include <QTableView>

#include <initializer_list>

void StyleListView(QTableView* view, std::initializer_list<int> widths);
