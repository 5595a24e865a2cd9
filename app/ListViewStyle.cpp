/*
 * Applies one shared look to a table view, then its column widths.
 */
#include "app/ListViewStyle.h"

#include <QHeaderView>

void StyleListView(QTableView* view, std::initializer_list<int> widths)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(22);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The last column fills the leftover space, whatever width it is given.
    view->horizontalHeader()->setStretchLastSection(true);
    int column = 0;
    // Set the model first: Qt ignores widths for columns that do not exist yet.
    for (int width : widths)
        view->setColumnWidth(column++, width);
}
